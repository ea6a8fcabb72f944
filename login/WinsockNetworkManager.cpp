/*
 * Carries one request to the crypto service and brings its answer back over a fresh TCP
 * connection. The exchange runs strictly in order: connect, send the whole package, read the code
 * byte, read the length, read the document. The socket is non-blocking from the connect on, so the
 * helpers wait with poll before they move data. Any failure ends the exchange with false and an
 * error text naming the stage that failed, and the Socket object closes the descriptor on every
 * way out.
 */
#include "login/WinsockNetworkManager.h"

#include "login/RequestsCreatorForCS.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace login {
namespace {

const QString kNoSocket = QStringLiteral("НЕ удалось установить связь с CryptoServise(WSAStartup)");
const QString kNoConnection = QStringLiteral("Winsock НЕ удалось установить связь с CryptoServise");
const QString kSendFailed = QStringLiteral("НЕ удалось передать пакет CryptoServise");
const QString kReceiveFailed = QStringLiteral("НЕ удалось получить пакет от CryptoServise");

class Socket {
public:
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program the process starts.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Not copyable: two owners would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for the socket to become ready; false on time-out or error.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or socket error counts as ready, so the following call on the socket gets to
        // see the failure instead of the wait running out.
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

bool connectWithin(int fd, const sockaddr_in& addr, int timeoutMs) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r < 0 && errno != EINPROGRESS)
        return false;
    // A non-blocking connect normally reports EINPROGRESS; a result of 0 means it is already
    // connected and needs no wait.
    if (r < 0) {
        if (!waitFor(fd, POLLOUT, timeoutMs))
            return false;
        // A refused connection also makes the socket writable, so SO_ERROR has to tell success
        // from failure.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0)
            return false;
    }
    return true; // stays non-blocking: every later step waits with poll and its own time-out
}

// send may accept part of the data, so the loop continues from the count already sent. The
// time-out bounds one wait, not the whole transfer.
bool sendAll(int fd, const QByteArray& data, int timeoutMs) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (!waitFor(fd, POLLOUT, timeoutMs))
            return false;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// TCP keeps no message borders, so one recv may return fewer bytes than asked for; the loop
// gathers them until size is reached.
bool readExactly(int fd, char* out, size_t size, int timeoutMs) {
    size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, timeoutMs))
            return false;
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false; // closed before the end, or an error
        got += size_t(n);
    }
    return true;
}

} // namespace

// Time-outs arrive in seconds and are kept in milliseconds for poll. Zero or less becomes one
// second, since a negative value would make poll wait forever.
TWinsockNetworkManager::TWinsockNetworkManager(QString host, int port, int sendTimeOutSec, int reciveTimeOutSec)
    : host_(std::move(host)), port_(port), sendTimeOutMs_(std::max(1, sendTimeOutSec) * 1000),
      reciveTimeOutMs_(std::max(1, reciveTimeOutSec) * 1000) {}

QByteArray TWinsockNetworkManager::Package(unsigned char code, const QByteArray& xml) {
    QByteArray package;
    package.reserve(5 + xml.size());
    const auto n = std::uint32_t(xml.size());
    package.append(char(code));
    // Lowest byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        package.append(char((n >> shift) & 0xFF));
    package.append(xml);
    return package;
}

bool TWinsockNetworkManager::SendRequstAndReciveResponse(unsigned char expectedCode, const QByteArray& xml,
                                                         QByteArray& response, QString& error) {
    response.clear();
    Socket socket;
    if (socket.fd() < 0) {
        error = kNoSocket;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port_));
    // The range test keeps a port that was cut to 16 bits above from being used: 65537 would
    // become 1. inet_pton takes a dotted IPv4 address, so a host name ends here as a failed
    // connection.
    if (port_ <= 0 || port_ > 65535 || ::inet_pton(AF_INET, host_.toLatin1().constData(), &addr.sin_addr) != 1 ||
        !connectWithin(socket.fd(), addr, sendTimeOutMs_)) {
        error = kNoConnection;
        return false;
    }
    if (!sendAll(socket.fd(), Package(expectedCode, xml), sendTimeOutMs_)) {
        error = kSendFailed;
        return false;
    }
    // Both accepted codes lead to true and the code is not passed on, so the caller must recognise
    // an error answer from the document.
    unsigned char header[5];
    char* h = reinterpret_cast<char*>(header);
    // The code first: a peer that is not the crypto service is told apart before anything else is read.
    if (!readExactly(socket.fd(), h, 1, reciveTimeOutMs_) ||
        (header[0] != expectedCode && header[0] != csErrorResponse) ||
        !readExactly(socket.fd(), h + 1, 4, reciveTimeOutMs_)) {
        error = kReceiveFailed;
        return false;
    }
    // The casts come before the shifts because a byte promoted to int could overflow at << 24.
    // Bytes 2C 01 00 00 give 44 + 256 = 300.
    const std::uint32_t length = std::uint32_t(header[1]) | std::uint32_t(header[2]) << 8 |
                                 std::uint32_t(header[3]) << 16 | std::uint32_t(header[4]) << 24;
    // Checked before the resize, so the peer's number cannot make the buffer larger than
    // kMaxResponseBytes.
    if (length == 0 || length > kMaxResponseBytes) {
        error = kReceiveFailed;
        return false;
    }
    response.resize(qsizetype(length));
    if (!readExactly(socket.fd(), response.data(), length, reciveTimeOutMs_)) {
        // Drops a partly read document, so a failed exchange leaves the response empty.
        response.clear();
        error = kReceiveFailed;
        return false;
    }
    ::shutdown(socket.fd(), SHUT_RD);
    return true;
}

} // namespace login

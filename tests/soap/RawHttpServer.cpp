/*
 * Runs a small HTTP server on the loopback interface whose replies, down to the raw bytes, come
 * from a caller-supplied handler. One thread accepts connections and starts a further thread for
 * each; that thread cuts the incoming bytes into requests, records them and acts on the handler's
 * reply. The request log is shared under a mutex, while the stop flag is polled by the loops,
 * whose short poll timeouts let the destructor end and join the threads.
 */
#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace soaptest {
namespace {

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialising leaves the port at 0, so bind picks a free one; getsockname below reads
    // back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::string RawHttpServer::Request::header(std::string_view name) const {
    // Starting at the first CRLF skips the request line. The head is stored without its closing
    // blank line, so the last header has no CRLF and runs to the end of the string.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && iequals(line.substr(0, colon), name)) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ')
                v.remove_prefix(1);
            // The first match wins. An absent header and one with an empty value both come back as
            // an empty string.
            return std::string(v);
        }
        pos = end;
    }
    return {};
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    // The socket is already listening and port_ set before the thread starts, so url() works as
    // soon as construction ends and early clients wait in the backlog.
    listenFd_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    stop_ = true;
    // The acceptor must be joined first: it is what appends to threads_, so only afterwards can
    // the vector be walked.
    acceptor_.join();
    for (std::thread& t : threads_)
        t.join();
    ::close(listenFd_);
}

std::string RawHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawHttpServer::Request> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string RawHttpServer::answer(int status, std::string_view reason, std::string_view body,
                                  std::string_view extraHeaders) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    s += "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Extra headers must each end in CRLF, because the blank line that closes the head is appended
    // directly after them.
    s.append(extraHeaders).append("\r\n").append(body);
    return s;
}

bool RawHttpServer::Stream::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stop_)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return false;
        // MSG_DONTWAIT keeps a large write from blocking past the stop check; a partial write just
        // shortens the view and loops. MSG_NOSIGNAL turns a broken connection into an error
        // instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        sent_ += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns true only if the whole time passed, false once the server stops or the client is gone.
// MSG_PEEK leaves pending bytes in the socket.
bool RawHttpServer::Stream::pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        if (stop_)
            return false;
        // A client that has gone shows as a readable socket with nothing to read.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char c;
            if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // unread data: wait without spinning
        }
    }
    return true;
}

void RawHttpServer::acceptLoop() {
    int connection = 0;
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Ids count from 0 in accept order, so requests sharing an id came over the same
        // connection.
        const int id = connection++;
        threads_.emplace_back([this, fd, id] { serve(fd, id); });
    }
}

void RawHttpServer::serve(int fd, int connection) {
    std::string buf;
    bool stalled = false;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // After a Stall the socket is still drained but the data dropped, so the client sees an
        // open, silent connection until it hangs up or the server stops.
        if (stalled)
            continue;
        buf.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several requests or part of one. With a 60-byte head and
        // Content-Length 10, 74 bytes are needed; at 70 the loop breaks and waits for more.
        for (;;) {
            const std::size_t headEnd = buf.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                break;
            Request r;
            r.head = buf.substr(0, headEnd);
            r.requestLine = r.head.substr(0, r.head.find("\r\n"));
            r.connection = connection;
            const std::string length = r.header("Content-Length");
            const std::size_t bodyLen = length.empty() ? 0 : std::stoul(length);
            if (buf.size() < headEnd + 4 + bodyLen)
                break;
            r.body = buf.substr(headEnd + 4, bodyLen);
            buf.erase(0, headEnd + 4 + bodyLen);
            {
                // Logged before the handler runs, so a client holding a reply finds its request in
                // requests(). The lock is released first, so handlers on different connections can
                // overlap.
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            const Reply reply = handler_(r);
            if (reply.action == Action::Close) {
                ::close(fd);
                return;
            }
            if (reply.action == Action::Stream) {
                Stream stream(fd, stop_);
                reply.stream(stream);
                ::close(fd);
                return;
            }
            if (reply.action == Action::Stall) {
                stalled = true;
                break;
            }
            ::send(fd, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL);
            if (reply.closeAfter) {
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}

} // namespace soaptest

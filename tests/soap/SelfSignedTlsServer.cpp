/*
 * Answers HTTPS requests on a loopback port, one connection at a time. The constructor prepares
 * the TLS context and the listening socket and starts the accept thread last, so what that thread
 * reads is already set; after that only the stop flag and the counter change on one side and are
 * read on the other. The destructor runs the other way round: stop, join, then release the socket
 * and the context.
 */
#include "SelfSignedTlsServer.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace soaptest {
namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("TLS test server: ") + what);
}

// Key and certificate for 127.0.0.1, issuer = subject.
void useSelfSignedCertificate(SSL_CTX* ctx) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 v3, the version that allows the extension added
    // below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // A client connecting by address looks for it among the IP entries here, so the name matches
    // and only the issuer is left to object to.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    check(san != nullptr, "subject alternative name");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signed last, because the signature covers the fields and the extension set above.
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
    check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "use");
    X509_free(cert);
    EVP_PKEY_free(key);
}

} // namespace

SelfSignedTlsServer::SelfSignedTlsServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    check(ctx_ != nullptr, "context");
    useSelfSignedCertificate(ctx_);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    check(listenFd_ >= 0, "socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listenFd_, 8) == 0,
          "bind/listen");
    // The port was left at 0, so the kernel chose one; getsockname tells which.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
    // The thread notices the flag within one 50 ms poll, or after the connection it is serving;
    // closing before the join would pull the socket from under it.
    stop_ = true;
    acceptor_.join();
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
}

void SelfSignedTlsServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Limits each blocking read or write to five seconds, so a silent client cannot hold the
        // only thread, and the join, forever.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        serve(fd);
        ::close(fd);
    }
}

void SelfSignedTlsServer::serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate fails here, and the counter stays as it was.
    if (SSL_accept(ssl) == 1) {
        // Read the head and as much body as it announces, then answer.
        std::string in;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (want == std::string::npos || in.size() < want) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                break;
            in.append(buf, std::size_t(n));
            const std::size_t headEnd = in.find("\r\n\r\n");
            if (want == std::string::npos && headEnd != std::string::npos) {
                std::size_t length = 0;
                const std::size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < headEnd)
                    length = std::stoul(in.substr(cl + 16));
                // With the blank line found at offset 100 and a Content-Length of 20, want is 100
                // + 4 + 20 = 124 bytes.
                want = headEnd + 4 + length;
            }
        }
        if (want != std::string::npos && in.size() >= want) {
            // Counted before the reply goes out, so a client holding the answer already finds
            // itself in requestsServed.
            ++served_;
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 5\r\n"
                "Connection: close\r\n\r\n<ok/>";
            SSL_write(ssl, reply.data(), int(reply.size()));
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

} // namespace soaptest

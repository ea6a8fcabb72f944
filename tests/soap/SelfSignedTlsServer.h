#pragma once
// A TLS server on 127.0.0.1 whose certificate (for 127.0.0.1) is signed by itself, so no trusted
// authority vouches for it. A request that gets through the handshake is counted and answered with 200.
#include <atomic>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace soaptest {

class SelfSignedTlsServer {
public:
    SelfSignedTlsServer();
    ~SelfSignedTlsServer();
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/soap/ITest"; }
    int requestsServed() const { return served_; }

private:
    void acceptLoop();
    void serve(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread acceptor_;
};

} // namespace soaptest

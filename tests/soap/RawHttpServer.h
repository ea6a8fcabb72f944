#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 written on raw sockets, so that a test decides exactly what the peer
// does: answer, close without answering, or stall; and sees every request as it arrived.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace soaptest {

class RawHttpServer {
public:
    struct Request {
        std::string requestLine;
        std::string head; // request line and header lines
        std::string body;
        int connection = 0; // 0, 1, ... in order of accept
        std::string header(std::string_view name) const; // value of a header, case-insensitive name
    };
    enum class Action { Answer, Close, Stall, Stream };
    // The connection as a Stream reply writes it, piece by piece; both calls give false once the client
    // has gone or the server is stopping, and the stream should end then.
    class Stream {
    public:
        bool send(std::string_view bytes);
        bool pause(std::chrono::milliseconds time);
        std::size_t sent() const { return sent_; }

    private:
        friend class RawHttpServer;
        Stream(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
        int fd_;
        const std::atomic<bool>& stop_;
        std::size_t sent_ = 0;
    };
    struct Reply {
        Action action = Action::Answer;
        std::string raw; // the whole HTTP answer for Answer
        bool closeAfter = false;
        std::function<void(Stream&)> stream; // for Stream; the connection is closed when it returns
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();

    int port() const { return port_; }
    std::string url(std::string_view path = "/soap/ITest") const;
    std::vector<Request> requests() const;

    static std::string answer(int status, std::string_view reason, std::string_view body,
                              std::string_view extraHeaders = {});

private:
    void acceptLoop();
    void serve(int fd, int connection);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace soaptest

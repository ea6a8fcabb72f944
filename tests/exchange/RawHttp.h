#pragma once
// Raw HTTP against the stand-in for transport tests and the transport benchmark: the bytes of a
// GetPeriodState call as the terminal writes them, a reused curl handle that posts them, and a plain
// socket for requests no proper client would send.
#include "server/BrovServerIntf.h"
#include "soap/Codec.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace raw_http {

inline constexpr const char* kPeriodStateAction = "SOAPAction: \"urn:BrovServerIntf-IBrovServer#GetPeriodState\"";

inline std::string periodStateRequest(const TTraderHeader& h) {
    const auto& iface = IBrovServerDesc();
    soap::Message m;
    m.op = iface.find("GetPeriodState");
    for (const auto& p : m.op->params) m.params.push_back(soap::Value::zeroOf(p.kind, p.type));
    m.header = soap::typed::toValue(h);
    return soap::encodeRequest(iface, m);
}

// One easy handle, reused for every post so the connection is kept alive.
class CurlPoster {
public:
    struct Result {
        long status = 0;       // 0: no answer
        long newConnections = 0;
        std::string body;
    };

    explicit CurlPoster(std::string url, const char* soapActionHeader = kPeriodStateAction) : url_(std::move(url)) {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=utf-8");
        if (soapActionHeader) headers_ = curl_slist_append(headers_, soapActionHeader);
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlPoster::collect);
    }
    ~CurlPoster() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }
    CurlPoster(const CurlPoster&) = delete;
    CurlPoster& operator=(const CurlPoster&) = delete;

    Result post(std::string_view body) {
        Result r;
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
        if (curl_easy_perform(curl_) == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
        curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &r.newConnections);
        return r;
    }
    CURL* handle() { return curl_; }

private:
    static size_t collect(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
    std::string url_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

// A TCP connection to 127.0.0.1:port that sends what it is told.
class Socket {
public:
    explicit Socket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the peer has closed or reset the connection.
    bool send(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += std::size_t(n);
        }
        return true;
    }
    // Reads what arrives within timeoutMs; stops early at the end of the stream (closed() is then true).
    std::string receive(int timeoutMs) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) closed_ = true;
            else got.append(buf, std::size_t(n));
        }
        return got;
    }
    // Reads until the answer's headers and Content-Length bytes of body are in, or timeoutMs passes.
    std::string receiveAnswer(int timeoutMs) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_ && std::chrono::steady_clock::now() < until) {
            got += receive(50);
            const auto end = got.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const auto cl = got.find("Content-Length: ");
            const std::size_t length = cl == std::string::npos || cl > end ? 0 : std::stoul(got.substr(cl + 16));
            if (got.size() >= end + 4 + length) break;
        }
        return got;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

} // namespace raw_http

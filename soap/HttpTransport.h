#pragma once
// Blocking HTTP POST over libcurl; one object per thread, never shared.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct curl_slist;

namespace soap {

struct HttpOptions {
    std::string url;
    // host:port or URL, serving every host. Empty: the system's proxy configuration (on Linux the
    // environment's https_proxy/http_proxy/all_proxy with its no_proxy; without one, the resolver's).
    std::string proxy;
    // Hosts reached without any proxy, in no_proxy form ("127.0.0.1,localhost,.example.org"); when set it
    // replaces the environment's no_proxy and applies to a set proxy too.
    std::string noProxyFor;
    std::string proxyUser;
    std::string proxyPassword;
    long connectTimeoutMs = 30000; // the connection with its TLS handshake and proxy tunnel
    // Once connected, no byte either way for this long ends the call with a transport error (checked
    // ten times a second, so it holds to a fraction of a second). 0: no stall limit.
    long stallSeconds = 120;
    // The whole call, connection to last byte, ends after this long even while bytes trickle in: the
    // largest answer allowed (maxResponseBytes) takes about nine minutes at 1 Mbit/s. 0: no deadline.
    long deadlineSeconds = 600;
    // A larger answer ends the call with a transport error: one over it by its Content-Length before its
    // body is read, any other once that many bytes arrived; the receive buffer never grows past it.
    std::size_t maxResponseBytes = 64u << 20;
    std::size_t maxHeaderBytes = 64u << 10; // all header lines of the answer together
    // Set from any thread to end the running call (and every later one) with a transport error soon
    // after; lets an owner abandon a worker without waiting for the transport's time limits.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// The system's proxy where the environment names none (the desktop's settings): host:port or empty, and
// the hosts reached directly in no_proxy form (empty: the environment's no_proxy).
struct SystemProxy {
    std::string proxy;
    std::string noProxy;
};

// Process-wide and thread-safe. Consulted only for a call whose HttpOptions::proxy is empty while the
// environment has no proxy variable; called once, its result kept for every later call (desktop look-ups
// start processes). Installing one (or an empty function: none) drops the kept result.
void setSystemProxyResolver(std::function<SystemProxy()> resolver);

// What the last call received: the answer's bytes kept, and the most memory the receive buffer held
// while the answer arrived. For the log and for tests of the limits.
struct ReceiveFigures {
    std::size_t bodyBytes = 0;
    std::size_t peakBufferBytes = 0;
};

class HttpTransport {
public:
    explicit HttpTransport(HttpOptions options);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    const HttpOptions& options() const { return options_; }
    void setOptions(HttpOptions options);

    // POST text/xml; charset=utf-8 with the SOAPAction header. Returns the body of a 200 answer, and of
    // a 500 answer that carries a SOAP fault (the codec turns it into RemoteError); any other outcome
    // raises TransportError with the HTTP status (0 without an answer). freshConnection: do not reuse a
    // kept-alive connection (for calls that change state on the server).
    std::string post(std::string_view soapAction, std::string_view body, bool freshConnection);

    // A plain JSON POST for the local services that speak JSON; same error rules.
    std::string postJson(std::string_view body);

    ReceiveFigures lastReceive() const;

private:
    // Runs one POST; returns the HTTP status with the body in answer, raises TransportError without one.
    long perform(curl_slist* headers, std::string_view body, bool freshConnection, std::string& answer);
    // Drives the transfer until curl ends it or a limit of ours does; returns curl's result.
    int transfer();
    [[noreturn]] void raiseFailure(int curlCode);

    HttpOptions options_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace soap

#include "soap/HttpTransport.h"

#include "soap/Errors.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace soap {
namespace {

// Same category name as the platform layer's, without linking it (soap sits beside platform).
Q_LOGGING_CATEGORY(lcHttp, "vemlo.transport", QtWarningMsg)

const char* const kNoConnection = "A connection with the server could not be established";
const char* const kReset = "The connection with the server was reset";

std::once_flag curlInitOnce;

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* l = curl_slist_append(list, line.c_str());
        if (!l)
            throw TransportError(0, "Out of memory while preparing the request");
        list = l;
    }
};

std::string reasonOf(const std::string& statusLine, long status) {
    // "HTTP/1.1 407 Proxy Authentication Required": the phrase after the code
    const std::size_t sp1 = statusLine.find(' ');
    if (sp1 != std::string::npos) {
        const std::size_t sp2 = statusLine.find(' ', sp1 + 1);
        if (sp2 != std::string::npos && sp2 + 1 < statusLine.size())
            return statusLine.substr(sp2 + 1);
    }
    switch (status) { // HTTP/2 has no phrase
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "HTTP error";
    }
}

const char* const kCancelled = "The call was cancelled";

int onProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; // non-zero aborts the transfer
}

bool looksLikeSoapFault(const std::string& body) {
    return body.find("Envelope") != std::string::npos && body.find("Fault") != std::string::npos;
}

// The variables curl itself reads for a proxy; any of them leaves the choice to curl.
bool environmentNamesAProxy() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

struct ResolverState {
    std::mutex mutex;
    std::function<SystemProxy()> resolver;
    std::optional<SystemProxy> resolved;
};

ResolverState& resolverState() {
    static ResolverState state;
    return state;
}

SystemProxy resolvedSystemProxy() {
    ResolverState& s = resolverState();
    // Held while resolving, so concurrent first calls wait for the one look-up instead of repeating it.
    std::lock_guard lock(s.mutex);
    if (!s.resolved)
        s.resolved = s.resolver ? s.resolver() : SystemProxy{};
    return *s.resolved;
}

} // namespace

void setSystemProxyResolver(std::function<SystemProxy()> resolver) {
    ResolverState& s = resolverState();
    std::lock_guard lock(s.mutex);
    s.resolver = std::move(resolver);
    s.resolved.reset();
}

struct HttpTransport::Impl {
    CURL* curl = nullptr;
    std::string body;
    std::string statusLine;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        if (self->body.size() + n > self->maxBytes) {
            self->tooLarge = true;
            return 0; // aborts the transfer
        }
        self->body.append(data, n);
        return n;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/") { // the last status line wins (100 Continue, proxy CONNECT)
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.remove_suffix(1);
            self->statusLine.assign(line);
        }
        return n;
    }
};

HttpTransport::HttpTransport(HttpOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->curl = curl_easy_init();
    if (!impl_->curl)
        throw TransportError(0, "The HTTP client could not be initialised");
}

HttpTransport::~HttpTransport() { curl_easy_cleanup(impl_->curl); }

void HttpTransport::setOptions(HttpOptions options) { options_ = std::move(options); }

std::string HttpTransport::post(std::string_view soapAction, std::string_view body, bool freshConnection) {
    HeaderList headers;
    headers.add("Content-Type: text/xml; charset=utf-8");
    headers.add("SOAPAction: \"" + std::string(soapAction) + "\"");
    headers.add("Expect:"); // no 100-continue round trip
    std::string answer;
    const long status = perform(headers.list, body, freshConnection, answer);
    if (status == 200 || (status == 500 && looksLikeSoapFault(answer)))
        return answer;
    throw TransportError(static_cast<int>(status),
                         "(" + std::to_string(status) + ") " + reasonOf(impl_->statusLine, status));
}

std::string HttpTransport::postJson(std::string_view body) {
    HeaderList headers;
    headers.add("Content-Type: application/json; charset=utf-8");
    headers.add("Accept: application/json");
    headers.add("Expect:");
    std::string answer;
    const long status = perform(headers.list, body, false, answer);
    if (status == 200)
        return answer;
    throw TransportError(static_cast<int>(status),
                         "(" + std::to_string(status) + ") " + reasonOf(impl_->statusLine, status));
}

long HttpTransport::perform(curl_slist* headers, std::string_view body, bool freshConnection, std::string& answer) {
    CURL* c = impl_->curl;
    impl_->body.clear();
    impl_->statusLine.clear();
    impl_->tooLarge = false;
    impl_->maxBytes = options_.maxResponseBytes;
    impl_->error[0] = 0;

    curl_easy_setopt(c, CURLOPT_URL, options_.url.c_str());
    // The address comes from the path service: nothing but HTTP(S), and no redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, impl_.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, impl_.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A state-changing call never rides on a reused connection: curl re-sends silently when a reused
    // connection turns out dead, and such a call must not reach the server twice.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, freshConnection ? 1L : 0L);

    // Empty proxy: the system's configuration. The environment's proxy is curl's default when no proxy is
    // set (null restores that default after an earlier call with a proxy); without one the resolver gives
    // the desktop's. A set proxy serves every host unless noProxyFor names exceptions; the environment's
    // no_proxy then does not apply.
    std::string proxy = options_.proxy;
    std::string noProxy = options_.noProxyFor;
    if (proxy.empty() && !environmentNamesAProxy()) {
        SystemProxy system = resolvedSystemProxy();
        proxy = std::move(system.proxy);
        if (noProxy.empty())
            noProxy = std::move(system.noProxy);
    }
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
    if (!noProxy.empty())
        curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    else
        curl_easy_setopt(c, CURLOPT_NOPROXY, options_.proxy.empty() ? nullptr : "");
    // The credentials serve the system's proxy too: a trader who leaves the proxy at the system's and
    // types a user and password means that proxy.
    if (!options_.proxyUser.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options_.proxyUser.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options_.proxyPassword.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, nullptr);
    }

    if (options_.cancel) {
        if (options_.cancel->load())
            throw TransportError(0, kCancelled);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options_.cancel.get()));
    } else {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    }

    qCDebug(lcHttp) << "POST" << options_.url.c_str() << body.size() << "bytes"
                         << (freshConnection ? "on a fresh connection" : "");
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

    if (rc != CURLE_OK) {
        const std::string detail = impl_->error[0] ? impl_->error : curl_easy_strerror(rc);
        qCWarning(lcHttp) << "HTTP call failed:" << detail.c_str();
        switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            throw TransportError(0, kNoConnection);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            throw TransportError(0, kReset);
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
            if (connected == 0)
                throw TransportError(0, kNoConnection);
            throw TransportError(0, "The server did not answer in time");
        }
        case CURLE_ABORTED_BY_CALLBACK:
            throw TransportError(0, kCancelled);
        case CURLE_WRITE_ERROR:
            if (impl_->tooLarge)
                throw TransportError(0, "The server's answer exceeds " + std::to_string(options_.maxResponseBytes) +
                                            " bytes");
            [[fallthrough]];
        default:
            throw TransportError(0, "HTTP error: " + detail);
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer = std::move(impl_->body);
    impl_->body = std::string();
    if (status == 0)
        throw TransportError(0, "The server's answer is not HTTP");
    return status;
}

} // namespace soap

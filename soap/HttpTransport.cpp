#include "soap/HttpTransport.h"

#include "soap/Errors.h"
#include "soap/TransportErrorText.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace soap {
namespace {

// Same category name as the platform layer's, without linking it (soap sits beside platform).
Q_LOGGING_CATEGORY(lcHttp, "vemlo.transport", QtWarningMsg)

using Clock = std::chrono::steady_clock;

// Every text of a failed call is one the trader may see, so all are Russian. The texts of a connection
// that could not be established and of a reset one (kNoConnectionText, kResetText) are those the
// mappings give (TransportErrorText.h).
const char* const kCancelled = "Запрос отменён";
const char* const kNotHttp = "Ответ сервера не является ответом HTTP";

std::once_flag curlInitOnce;

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* l = curl_slist_append(list, line.c_str());
        if (!l)
            throw TransportError(0, "Недостаточно памяти для подготовки запроса");
        list = l;
    }
};

[[noreturn]] void raiseStatus(long status) {
    throw TransportError(static_cast<int>(status),
                         "(" + std::to_string(status) + ") " + HttpReasonText(static_cast<int>(status)).toStdString());
}

// Why the peer's certificate was refused, from OpenSSL's verification result (the numbers of
// X509_V_ERR_*, so soap needs no OpenSSL headers). 0: the chain was fine and the name did not match.
std::string certificateReason(long verifyResult) {
    switch (verifyResult) {
    case 0:  // curl's own host check failed
    case 62: // X509_V_ERR_HOSTNAME_MISMATCH
    case 64: // X509_V_ERR_IP_ADDRESS_MISMATCH
        return "он выдан не на адрес этого сервера";
    case 2:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18: // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19: // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20: // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21: // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 27: // X509_V_ERR_CERT_UNTRUSTED
        return "его не подписал доверенный центр сертификации";
    case 9: // X509_V_ERR_CERT_NOT_YET_VALID
        return "срок его действия ещё не начался";
    case 10: // X509_V_ERR_CERT_HAS_EXPIRED
        return "срок его действия истёк";
    case 23: // X509_V_ERR_CERT_REVOKED
        return "он отозван";
    case 7: // X509_V_ERR_CERT_SIGNATURE_FAILURE
        return "его подпись неверна";
    case 26: // X509_V_ERR_INVALID_PURPOSE
        return "он не предназначен для сервера";
    default:
        return "код проверки " + std::to_string(verifyResult);
    }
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

// The answer arrives into pieces of memory reserved exactly, never more in all than the limit: a string
// that grows by doubling would hold up to twice the limit (and a copy besides) before the answer is
// refused. An answer of known length goes into one piece of that length, handed out without a copy.
class ReceiveBuffer {
public:
    void start(std::size_t limit) {
        pieces_.clear();
        limit_ = limit;
        size_ = 0;
        held_ = 0;
        peak_ = 0;
    }

    std::size_t size() const { return size_; }
    std::size_t peak() const { return peak_; }

    // Sets aside room for the whole answer when its length is known.
    void expect(std::size_t length) {
        if (pieces_.empty() && length > 0 && length <= limit_)
            addPiece(length);
    }

    // False, storing nothing, when the data would take the answer over the limit.
    bool append(const char* data, std::size_t n) {
        if (n > limit_ - size_)
            return false;
        while (n > 0) {
            if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity())
                addPiece(std::min(limit_ - size_, std::clamp(size_, kFirstPiece, kLargestPiece)));
            std::string& piece = pieces_.back();
            const std::size_t take = std::min(n, piece.capacity() - piece.size());
            piece.append(data, take);
            data += take;
            n -= take;
            size_ += take;
        }
        return true;
    }

    // The whole answer; the buffer is empty afterwards. Pieces are freed as they are joined.
    std::string take() {
        std::string whole;
        if (pieces_.size() == 1) {
            whole = std::move(pieces_.front());
        } else if (!pieces_.empty()) {
            whole.reserve(size_);
            for (std::string& piece : pieces_) {
                whole += piece;
                std::string().swap(piece);
            }
        }
        pieces_.clear();
        size_ = held_ = 0;
        return whole;
    }

    void clear() {
        pieces_.clear();
        size_ = held_ = 0;
    }

private:
    static constexpr std::size_t kFirstPiece = 64u << 10;
    static constexpr std::size_t kLargestPiece = 8u << 20;

    void addPiece(std::size_t capacity) {
        std::string piece;
        piece.reserve(capacity); // exact: an empty string's reserve is not rounded up
        held_ += piece.capacity();
        peak_ = std::max(peak_, held_);
        pieces_.push_back(std::move(piece));
    }

    std::vector<std::string> pieces_;
    std::size_t limit_ = 0;
    std::size_t size_ = 0;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
};

struct HttpTransport::Impl {
    enum class Limit { None, Cancelled, Stalled, Deadline };

    CURL* curl = nullptr;
    CURLM* multi = nullptr; // holds the kept-alive connections between calls
    ReceiveBuffer body;
    std::size_t headerBytes = 0;
    std::size_t maxHeaderBytes = 0;
    bool tooLarge = false;
    bool headerTooLarge = false;
    bool bodyStarted = false;
    bool connected = false; // the connection (with its tunnel and TLS handshake) stands
    Limit limit = Limit::None;
    ReceiveFigures last;
    char error[CURL_ERROR_SIZE] = {};

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        if (!self->bodyStarted) {
            self->bodyStarted = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
                self->body.expect(static_cast<std::size_t>(length));
        }
        if (!self->body.append(data, n)) {
            self->tooLarge = true;
            return 0; // aborts the transfer
        }
        return n;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        self->headerBytes += n;
        if (self->headerBytes > self->maxHeaderBytes) {
            self->headerTooLarge = true;
            return 0; // aborts the transfer
        }
        // A new answer (after 100 Continue or an authentication round) starts its body afresh.
        if (std::string_view(data, n).substr(0, 5) == "HTTP/") {
            self->body.clear();
            self->bodyStarted = false;
        }
        return n;
    }

    // Called once the connection stands (new or reused), before the request goes out: from here on the
    // stall limit applies; before, the connect time-out does.
    static int onConnected(void* user, char*, char*, int, int) {
        static_cast<Impl*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }
};

HttpTransport::HttpTransport(HttpOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->curl = curl_easy_init();
    impl_->multi = curl_multi_init();
    if (!impl_->curl || !impl_->multi) {
        curl_multi_cleanup(impl_->multi);
        curl_easy_cleanup(impl_->curl);
        throw TransportError(0, "Не удалось подготовить HTTP-клиент");
    }
}

HttpTransport::~HttpTransport() {
    curl_multi_cleanup(impl_->multi);
    curl_easy_cleanup(impl_->curl);
}

void HttpTransport::setOptions(HttpOptions options) { options_ = std::move(options); }

ReceiveFigures HttpTransport::lastReceive() const { return impl_->last; }

std::string HttpTransport::post(std::string_view soapAction, std::string_view body, bool freshConnection) {
    HeaderList headers;
    headers.add("Content-Type: text/xml; charset=utf-8");
    headers.add("SOAPAction: \"" + std::string(soapAction) + "\"");
    headers.add("Expect:"); // no 100-continue round trip
    std::string answer;
    const long status = perform(headers.list, body, freshConnection, answer);
    // A fault comes with 500, or with 400 when a SOAP 1.2 server blames the sender.
    if (status == 200 || ((status == 500 || status == 400) && looksLikeSoapFault(answer)))
        return answer;
    raiseStatus(status);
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
    raiseStatus(status);
}

long HttpTransport::perform(curl_slist* headers, std::string_view body, bool freshConnection, std::string& answer) {
    if (options_.cancel && options_.cancel->load())
        throw TransportError(0, kCancelled);

    CURL* c = impl_->curl;
    impl_->body.start(options_.maxResponseBytes);
    impl_->headerBytes = 0;
    impl_->maxHeaderBytes = options_.maxHeaderBytes;
    impl_->tooLarge = false;
    impl_->headerTooLarge = false;
    impl_->bodyStarted = false;
    impl_->connected = false;
    impl_->limit = Impl::Limit::None;
    impl_->last = {};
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
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::onConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, impl_.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    // An answer announced larger than the limit is refused on its headers, before its body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxResponseBytes));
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

    qCDebug(lcHttp) << "POST" << options_.url.c_str() << body.size() << "bytes"
                         << (freshConnection ? "on a fresh connection" : "");
    const int rc = transfer();
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    impl_->last = {impl_->body.size(), impl_->body.peak()};
    qCDebug(lcHttp) << "received" << impl_->last.bodyBytes << "bytes, buffer peak" << impl_->last.peakBufferBytes;

    if (rc != CURLE_OK || impl_->limit != Impl::Limit::None) {
        impl_->body.clear();
        raiseFailure(rc);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer = impl_->body.take();
    if (status == 0)
        throw TransportError(0, kNotHttp);
    return status;
}

int HttpTransport::transfer() {
    CURL* c = impl_->curl;
    CURLM* m = impl_->multi;
    if (curl_multi_add_handle(m, c) != CURLM_OK)
        return CURLE_FAILED_INIT;

    // The stall limit counts from the last byte either way, known from curl's counters (body both ways
    // and complete header lines); the deadline from the start of the call. Neither is curl's own: its
    // low-speed check averages over several seconds, so it noticed a stall late and never a trickle.
    const bool stallLimited = options_.stallSeconds > 0;
    const auto stall = std::chrono::seconds(options_.stallSeconds);
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline =
        options_.deadlineSeconds > 0 ? begun + std::chrono::seconds(options_.deadlineSeconds) : Clock::time_point::max();
    Clock::time_point lastByte = begun;
    bool wasConnected = false;
    curl_off_t moved = 0;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;

        const Clock::time_point now = Clock::now();
        curl_off_t up = 0, down = 0;
        long headers = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(c, CURLINFO_HEADER_SIZE, &headers);
        const curl_off_t total = up + down + headers;
        if (total != moved || (impl_->connected && !wasConnected)) {
            moved = total;
            lastByte = now;
        }
        wasConnected = impl_->connected;

        if (options_.cancel && options_.cancel->load())
            impl_->limit = Impl::Limit::Cancelled;
        else if (now >= deadline)
            impl_->limit = Impl::Limit::Deadline;
        else if (stallLimited && impl_->connected && now - lastByte >= stall)
            impl_->limit = Impl::Limit::Stalled;
        if (impl_->limit != Impl::Limit::None)
            break;

        // Wakes at least ten times a second to look at the limits and the cancel flag.
        Clock::time_point next = std::min(now + std::chrono::milliseconds(100), deadline);
        if (stallLimited && impl_->connected)
            next = std::min(next, lastByte + stall);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<long long>(wait, 1)), nullptr);
    }
    // Removing an unfinished transfer closes its connection, so a stalled one is never reused.
    curl_multi_remove_handle(m, c);
    return result;
}

void HttpTransport::raiseFailure(int curlCode) {
    CURL* c = impl_->curl;
    const auto rc = static_cast<CURLcode>(curlCode);
    switch (impl_->limit) {
    case Impl::Limit::Cancelled:
        throw TransportError(0, kCancelled);
    case Impl::Limit::Stalled:
        qCWarning(lcHttp) << "HTTP call stalled for" << options_.stallSeconds << "s";
        throw TransportError(0, "Сервер не отвечает: нет данных дольше " + std::to_string(options_.stallSeconds) +
                                    " с");
    case Impl::Limit::Deadline:
        qCWarning(lcHttp) << "HTTP call ran past its deadline of" << options_.deadlineSeconds << "s";
        throw TransportError(0, "Сервер не передал ответ за " + std::to_string(options_.deadlineSeconds) + " с");
    case Impl::Limit::None:
        break;
    }

    // curl's own words go to the log only: they are English.
    const std::string detail = impl_->error[0] ? impl_->error : curl_easy_strerror(rc);
    qCWarning(lcHttp) << "HTTP call failed:" << detail.c_str();
    const auto tooLarge = [this] {
        return TransportError(0, "Ответ сервера больше допустимых " + std::to_string(options_.maxResponseBytes) +
                                     " байт");
    };
    const auto headersTooLarge = [this] {
        return TransportError(0, "Заголовки ответа сервера больше допустимых " +
                                     std::to_string(options_.maxHeaderBytes) + " байт");
    };

    // The proxy refused the tunnel for an https address: its status, as for a plain http answer.
    long tunnelStatus = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    if (tunnelStatus >= 300)
        raiseStatus(tunnelStatus);

    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = 0;
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        throw TransportError(0, "Сертификат сервера не принят: " + certificateReason(verifyResult));
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Before a connection: an address that is not http(s); after one: an answer that is not HTTP.
        throw TransportError(0, impl_->connected ? kNotHttp : kNoConnectionText);
    case CURLE_WEIRD_SERVER_REPLY:
        throw TransportError(0, kNotHttp);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_URL_MALFORMAT:
    case CURLE_OPERATION_TIMEDOUT: // only the connect time-out is curl's
        throw TransportError(0, kNoConnectionText);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        throw TransportError(0, kResetText);
    case CURLE_FILESIZE_EXCEEDED:
        throw tooLarge();
    case CURLE_WRITE_ERROR:
        if (impl_->tooLarge)
            throw tooLarge();
        if (impl_->headerTooLarge)
            throw headersTooLarge();
        break;
    case CURLE_OUT_OF_MEMORY:
        // curl keeps a header line in a buffer of 100 KB and reports a longer one as out of memory.
        if (!impl_->bodyStarted)
            throw headersTooLarge();
        throw TransportError(0, "Недостаточно памяти для ответа сервера");
    default:
        break;
    }
    throw TransportError(0, "Ошибка обмена с сервером (код " + std::to_string(curlCode) + ")");
}

} // namespace soap

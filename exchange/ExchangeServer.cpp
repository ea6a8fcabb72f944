/*
 * Runs an HTTP server on the loopback address that answers SOAP calls, hands out WSDLs and, when
 * the control option is on, offers JSON routes that steer the clock, injected faults and call
 * records. The libmicrohttpd event thread collects a request, suspends its connection and posts it
 * to a worker pool; a worker fills the reply and resumes the connection, and the event thread then
 * sends it. A separate thread closes connections that miss their deadlines. Endpoints must be
 * added and a port bound before run(), which blocks until stop(); the endpoint and route tables
 * are read without a lock while serving.
 */
#include "exchange/ExchangeServer.h"

#include "exchange/CallContext.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"

#include "soap/Codec.h"
#include "soap/Errors.h"
#include "soap/Wsdl.h"

#include <microhttpd.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace exchange {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One slot per thread, so calls answered by different workers at the same time each see their own
// context. It is null except while answerSoap runs on that thread.
thread_local CallContext* tlsCall = nullptr;

// Bodies held by requests still being received or served, all connections together: what a crowd of
// large requests may cost at most, beyond the per-request limit.
constexpr std::size_t kBufferedBudget = 64u << 20;
// A deadline is noticed only at the next sweep, so a connection can outlive it by roughly this
// much.
constexpr std::chrono::milliseconds kSweepEvery{200};
// Of a request over the limit, at most this much is read (and thrown away) before the connection closes.
constexpr std::size_t kDiscardAtMost = 32u << 20;
// The SOAP-encoding schema the WSDLs import (the only path under /wsdl/ that is not an interface).
constexpr const char* kEncodingSchemaPath = "/wsdl/soap-encoding.xsd";

// Clients usually send the SOAPAction value in quotes. Exactly one surrounding pair is removed; a
// lone quote or a quote at one end only is left as it is.
std::string stripQuotes(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The standard reason phrases; an injected status goes out with its own, as a real server sends it.
const char* reasonPhrase(int status) {
    // Built once on first use; C++ makes that initialisation thread-safe, and the map is only read
    // afterwards, so the event thread and the workers can share it.
    static const std::map<int, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    const auto it = phrases.find(status);
    // A status without an entry, such as 599, still needs some phrase in the status line, so it
    // gets "Error".
    return it == phrases.end() ? "Error" : it->second;
}

std::string defaultHtmlPage(int status) {
    const std::string code = std::to_string(status) + " " + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + code + "</title></head>\n<body><h1>" +
           code + "</h1><p>Сервер временно не может обработать запрос. Повторите попытку позже.</p>"
           "<hr><address>Apache Server at 127.0.0.1</address></body></html>\n";
}

struct HttpRequest {
    std::string method, path, soapAction, body;
};

// The answer as data: workers fill it in, and send() later turns it into bytes on the event
// thread. The end field decides whether MHD sends it, writeRaw does, or nothing goes out at all.
struct HttpReply {
    enum class End {
        Answer,    // the whole answer, the connection stays open
        Close,     // the whole answer, then the connection closes
        Drop,      // no answer: the connection closes at once
        Truncate,  // headers and half of the body, then the connection closes
        Raw,       // the whole answer with a status line of our own, then the connection closes
    };
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    End end = End::Answer;

    void set(int s, std::string b, std::string type) {
        status = s;
        body = std::move(b);
        contentType = std::move(type);
    }
};

void jsonReply(HttpReply& res, const QJsonObject& o, int status = 200) {
    res.set(status, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json; charset=utf-8");
}

void jsonError(HttpReply& res, const QString& text, int status = 400) {
    jsonReply(res, QJsonObject{{"error", text}}, status);
}

// An empty body counts as an empty object, so each route's own defaults and checks decide what a
// missing field means. On nullopt the 400 reply is already set, and the caller must return without
// touching it. A JSON array or a bare value is refused as well as malformed text.
std::optional<QJsonObject> jsonBody(const HttpRequest& req, HttpReply& res) {
    if (req.body.empty()) return QJsonObject{};
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        jsonError(res, "the body is not a JSON object: " + err.errorString());
        return std::nullopt;
    }
    return doc.object();
}

// Uses the same keys that POST /control/faults reads, so "count" here is the remaining field and a
// listed fault can be posted back unchanged.
QJsonObject faultToJson(const Fault& f) {
    return {{"operation", QString::fromStdString(f.operation)}, {"kind", faultKindName(f.kind)},
            {"delayMs", f.delayMs}, {"status", f.status}, {"text", QString::fromStdString(f.text)},
            {"errCode", f.errCode}, {"errMsg", QString::fromStdString(f.errMsg)}, {"count", f.remaining}};
}

// The parameter order decides, not the order of the names: for parameters Id, iErrCode, ErrCode
// and the names ErrCode, iErrCode the result is 1. It is -1 when no parameter matches, so test the
// result before using it as an index.
int paramIndex(const soap::OperationDesc& op, std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < op.params.size(); ++i)
        for (auto n : names)
            if (op.params[i].name == n) return int(i);
    return -1;
}

// A few threads that run jobs when they fall due; a delayed answer waits here without holding a thread.
// At shutdown every job still waiting runs at once as cancelled.
class WorkPool {
public:
    using Job = std::function<void(bool cancelled)>;

    // At least one thread is started even for zero or a negative count, since posted jobs would
    // otherwise never run.
    explicit WorkPool(int threads) {
        for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { loop(); });
    }
    ~WorkPool() { shutdown(); }

    // Once the pool is stopping, the job runs on the caller's own thread as cancelled instead of
    // being queued, so a job is never silently lost. That happens after the lock is released,
    // because a job may itself call post and the mutex is not recursive.
    void post(Job job, SteadyClock::time_point due = SteadyClock::now()) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                // The running number breaks ties between jobs due at the same instant, so they
                // start in the order they were posted.
                queue_.push_back({due, next_++, std::move(job)});
                std::push_heap(queue_.begin(), queue_.end(), later);
                wake_.notify_one();
                return;
            }
        }
        job(true);
    }

    // Returns only when every queued job has run and every thread has ended. It must not be called
    // from a job, which would make a worker join itself. A second call finds nothing joinable, so
    // the destructor may follow an explicit shutdown.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    struct Item {
        SteadyClock::time_point due;
        std::uint64_t order;
        Job job;
    };
    // The standard heap keeps its greatest element in front, so ordering by "later" puts the
    // earliest job there. With jobs due at 3 and 5 the one due at 3 is at the front; of two due at
    // 3, the one with the lower order is.
    static bool later(const Item& a, const Item& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; }

    // Each worker looks at the queue afresh after every wake-up, because another worker may have
    // taken the job or an earlier one may have arrived. The lock is held except while waiting and
    // while a job runs.
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The stop flag ends the thread only when the queue is empty, so shutdown first drains
            // every waiting job.
            if (queue_.empty()) {
                if (stopping_) return;
                wake_.wait(lock);
                continue;
            }
            // While stopping, due times are ignored: an answer delayed by a minute is run, as
            // cancelled, right away.
            if (!stopping_ && queue_.front().due > SteadyClock::now()) {
                wake_.wait_until(lock, queue_.front().due);
                continue;
            }
            std::pop_heap(queue_.begin(), queue_.end(), later);
            // pop_heap has moved the front item to the back of the vector. The job is moved out
            // before the lock is released, since another thread may then change the queue.
            Job job = std::move(queue_.back().job);
            queue_.pop_back();
            // Read under the lock, so that the job is told the state that held when it was taken.
            const bool cancelled = stopping_;
            lock.unlock();
            job(cancelled);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> queue_;
    std::uint64_t next_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One TCP connection, for the deadlines MHD's single inactivity time-out cannot express.
struct Connection {
    enum class Phase {
        AwaitRequest,  // accepted or between requests: the next request line is due
        Receiving,     // a request line came: headers and body are due
        Serving,       // the request is whole; the server is answering
    };
    // Also set to -1 once the sweeper has shut the socket down, so that it is not shut down again
    // on the next pass.
    int fd = -1;
    Phase phase = Phase::AwaitRequest;
    // Until a first request has been served, waiting is measured against the request time-out
    // instead of the idle one.
    bool fresh = true;  // no request yet
    SteadyClock::time_point since = SteadyClock::now();
};

// State of one request from its first line to its completion. It has no lock: the event thread
// owns it while receiving, the worker while the connection is suspended, and the event thread
// again after the resume.
struct Request {
    HttpRequest http;
    HttpReply reply;
    MHD_Connection* connection = nullptr;
    bool headersSeen = false;
    bool tooBig = false;          // over the limit: the rest of the body is read and thrown away
    std::size_t discarded = 0;
    bool ready = false;  // the reply is set and the connection resumed
    std::size_t counted = 0;  // bytes of body charged to the buffered budget
};

} // namespace

CallContext* currentCall() { return tlsCall; }
void setCurrentCall(CallContext* c) { tlsCall = c; }

// Two locks split the shared state: connectionsMutex guards the set and the phases in its entries,
// stateMutex guards stopRequested and running. The counters are atomic, and the tables are
// expected to be complete before the threads start.
struct ExchangeServer::Impl {
    using Route = std::function<void(const HttpRequest&, HttpReply&)>;
    struct Endpoint {
        std::string path;
        // Not owned; it points at the dispatcher given to addEndpoint.
        const soap::Dispatcher* dispatcher;
    };

    explicit Impl(ExchangeServer& owner) : server(owner), options(owner.options_) {}

    ExchangeServer& server;
    const ServerOptions& options;
    std::map<std::pair<std::string, std::string>, Route> routes;  // (method, path)
    std::map<std::string, Endpoint> endpoints;                    // path
    int listenFd = -1;
    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<WorkPool> pool;
    std::atomic<std::size_t> buffered{0};
    std::atomic<std::uint64_t> accepted{0};  // connections since the start

    std::mutex connectionsMutex;
    std::unordered_set<Connection*> connections;
    std::thread sweeper;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool stopRequested = false;
    bool running = false;

    // --- MHD callbacks (all on the event thread) ---

    static void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
        // MHD calls this once when a connection starts and once when it closes. On closing, the
        // entry leaves the set under the lock before it is deleted, so a sweep in progress can
        // never hold a freed pointer.
        auto& self = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* conn = new Connection;
            if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
                conn->fd = info->connect_fd;
            // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
            const int one = 1;
            if (conn->fd >= 0) setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            *socketContext = conn;
            ++self.accepted;
            std::lock_guard lock(self.connectionsMutex);
            self.connections.insert(conn);
        } else if (auto* conn = static_cast<Connection*>(*socketContext)) {
            {
                std::lock_guard lock(self.connectionsMutex);
                self.connections.erase(conn);
            }
            delete conn;
            *socketContext = nullptr;
        }
    }

    static Connection* connectionOf(MHD_Connection* c) {
        const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    // Moves the connection to a new phase and restarts its clock. Body data does not come through
    // here, so the time allowed for a request runs from its request line, and a client cannot
    // extend it by sending a few bytes at a time.
    void enter(MHD_Connection* c, Connection::Phase phase) {
        auto* conn = connectionOf(c);
        if (!conn) return;
        std::lock_guard lock(connectionsMutex);
        conn->phase = phase;
        conn->since = SteadyClock::now();
        if (phase == Connection::Phase::Serving) conn->fresh = false;
    }

    // Called once the request line is read, before the headers.
    static void* onRequestLine(void* cls, const char*, MHD_Connection* c) {
        auto& self = *static_cast<Impl*>(cls);
        self.enter(c, Connection::Phase::Receiving);
        auto* r = new Request;
        r->connection = c;
        return r;
    }

    // MHD calls this however the request ended, including aborted ones, which makes it the one
    // place to free the Request and give its bytes back to the budget. The connection then waits
    // for its next request under the idle limit, if it has served one.
    static void onCompleted(void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode) {
        auto& self = *static_cast<Impl*>(cls);
        if (auto* r = static_cast<Request*>(*reqCls)) {
            self.buffered -= r->counted;
            delete r;
            *reqCls = nullptr;
        }
        self.enter(c, Connection::Phase::AwaitRequest);
    }

    // MHD calls this several times per request: once with the headers, once for each piece of
    // body, once with size 0 when the body is complete, and again after the worker resumes the
    // connection. The fields of Request tell these calls apart.
    static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                const char* data, size_t* size, void** reqCls) {
        auto& self = *static_cast<Impl*>(cls);
        auto* r = static_cast<Request*>(*reqCls);
        if (!r) {
            r = new Request;
            r->connection = c;
            *reqCls = r;
        }
        // Must come first: after a resume the call again has size 0, and without this test the
        // request would be handed to the pool a second time.
        if (r->ready) return self.send(*r);
        if (!r->headersSeen) {
            r->headersSeen = true;
            r->http.method = method;
            r->http.path = url;
            if (const char* a = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "SOAPAction")) r->http.soapAction = a;
            if (const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
                char* end = nullptr;
                errno = 0;
                const unsigned long long n = std::strtoull(cl, &end, 10);
                // Covers a number too large for the type (errno), no digits at all (end == cl) and
                // trailing characters, as in "12abc".
                const bool unreadable = errno != 0 || end == cl || *end != '\0';
                if (unreadable || n > self.options.maxBodyBytes) {
                    // Refused before any of the body is stored. A client that waits for "100 Continue", or
                    // one that declares more than is worth reading, gets the answer at once; one that sends
                    // its body regardless gets it after the body, read and thrown away, since it would
                    // otherwise see a broken pipe instead of the answer.
                    const char* expect = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
                    if (expect || unreadable || n > kDiscardAtMost) return self.refuseTooBig(*r);
                    r->tooBig = true;
                    return MHD_YES;
                }
                // Nothing is set aside for the declared length: a connection that declares a body and
                // holds it back costs nothing until the bytes come.
            }
            return MHD_YES;
        }
        if (*size > 0) {
            // MHD takes the value left in *size as the number of bytes not consumed. Zero means
            // the whole piece was taken; otherwise it would be offered again.
            const std::size_t n = *size;
            *size = 0;
            if (!r->tooBig && r->http.body.size() + n > self.options.maxBodyBytes) {
                // A chunked body stops being kept where it passes the limit.
                r->tooBig = true;
                // The bytes already kept count towards the discard limit, which therefore covers
                // the whole body and not just the part after the switch.
                r->discarded = r->http.body.size();
                // Swapping with an empty string releases the memory at once, whereas clear() would
                // usually keep the capacity. Only then are its bytes given back to the shared
                // budget.
                std::string().swap(r->http.body);
                self.buffered -= r->counted;
                r->counted = 0;
            }
            if (r->tooBig) {
                r->discarded += n;
                // Past the discard limit MHD_NO closes the connection without an answer. Below it
                // the 413 follows when the body has ended.
                return r->discarded > kDiscardAtMost ? MHD_NO : MHD_YES;
            }
            // The bytes are charged before they are stored, so the total across connections cannot
            // pass the budget even for a moment.
            if (r->http.body.size() + n > r->counted && !self.charge(*r, r->http.body.size() + n))
                return self.refuseBusy(*r);
            r->http.body.append(data, n);
            return MHD_YES;
        }
        if (r->tooBig) return self.refuseTooBig(*r);
        // The request is whole, so the deadline for delivering it no longer applies, however long
        // the answer takes.
        self.enter(c, Connection::Phase::Serving);
        // The suspension must come before the post: a worker may finish at once, and its resume
        // would otherwise precede the suspend and leave the connection stuck. After the post this
        // thread must not touch r, which belongs to the worker.
        MHD_suspend_connection(c);
        self.pool->post([&self, r](bool cancelled) { self.serve(*r, cancelled); });
        return MHD_YES;
    }

    // Charges the body's bytes against the shared budget; false when the budget is spent.
    bool charge(Request& r, std::size_t total) {
        if (total <= r.counted) return true;
        const std::size_t more = total - r.counted;
        std::size_t now = buffered.load();
        do {
            // The budget is at least four bodies of the largest permitted size. With a limit of 32
            // MiB it is 128 MiB instead of 64, so a high per-request limit does not leave room for
            // just one or two requests.
            if (now + more > std::max(kBufferedBudget, 4 * options.maxBodyBytes)) return false;
        } while (!buffered.compare_exchange_weak(now, now + more));
        r.counted = total;
        return true;
    }

    // Used both at the headers and after a discarded body. The connection closes because part of
    // the body may still be unread and must not be taken for the next request.
    MHD_Result refuseTooBig(Request& r) {
        r.reply.set(413, "413 Слишком большой запрос (больше " + std::to_string(options.maxBodyBytes) + " байт)",
                    "text/plain; charset=utf-8");
        r.reply.end = HttpReply::End::Close;
        return send(r);
    }

    MHD_Result refuseBusy(Request& r) {
        r.reply.set(503, "503 Сервер перегружен, повторите запрос позже", "text/plain; charset=utf-8");
        r.reply.end = HttpReply::End::Close;
        return send(r);
    }

    // Writes an answer straight to the socket, for what MHD cannot send: a reason phrase of our own, or an
    // answer cut short. The connection closes afterwards.
    static void writeRaw(MHD_Connection* c, const HttpReply& reply) {
        const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        const int fd = info->connect_fd;
        // A truncated answer still declares the full length below but sends half: of a 1001-byte
        // body 500 bytes go out under Content-Length 1001, so the client can tell that the answer
        // was cut short.
        const std::size_t bodyBytes = reply.end == HttpReply::End::Truncate ? reply.body.size() / 2 : reply.body.size();
        const std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
                                  "\r\nContent-Type: " + reply.contentType +
                                  "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + reply.body.substr(0, bodyBytes);
        std::size_t sent = 0;
        // This runs on the event thread, where a peer that does not read would hold up all
        // connections, so the attempt ends after about two seconds.
        const auto giveUp = SteadyClock::now() + std::chrono::seconds(2);
        while (sent < bytes.size() && SteadyClock::now() < giveUp) {
            // A send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // The socket's buffer is full, or a signal interrupted the call. Waiting at most
                // 100 ms at a time lets the loop check its overall limit.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                break;
            }
        }
    }

    // Runs on the event thread. Answer and Close go through MHD; Truncate and Raw are written by
    // hand first, and like Drop they then return MHD_NO to end the connection.
    MHD_Result send(Request& r) {
        HttpReply& reply = r.reply;
        if (reply.end == HttpReply::End::Truncate || reply.end == HttpReply::End::Raw) writeRaw(r.connection, reply);
        if (reply.end != HttpReply::End::Answer && reply.end != HttpReply::End::Close)
            return MHD_NO;  // MHD closes the socket
        MHD_Response* res =
            MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
        if (!res) return MHD_NO;
        MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        if (reply.end == HttpReply::End::Close) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(r.connection, unsigned(reply.status), res);
        // Releases only our reference; a queued response stays alive in MHD until it has been
        // sent.
        MHD_destroy_response(res);
        return queued;
    }

    // --- on the worker threads ---

    void finish(Request& r) {
        r.ready = true;
        MHD_resume_connection(r.connection);
    }

    // Exactly one finish() must follow each suspended request, or its connection would hang. It
    // comes from here, or from the delayed job when route returns false. Exceptions are caught
    // because one that escaped a pool thread would end the process.
    void serve(Request& r, bool cancelled) {
        if (cancelled) {
            r.reply.end = HttpReply::End::Drop;
            return finish(r);
        }
        try {
            // The delayed job may already be running or even done, so r must not be used here any
            // more.
            if (!route(r)) return;  // answered later
        } catch (const std::exception& e) {
            // Drops whatever was half filled in, including the end mode, so the 500 goes out as an
            // ordinary answer.
            r.reply = {};
            r.reply.set(500, std::string("Внутренняя ошибка сервера: ") + e.what(), "text/plain; charset=utf-8");
        } catch (...) {
            r.reply = {};
            r.reply.set(500, "Внутренняя ошибка сервера", "text/plain; charset=utf-8");
        }
        finish(r);
    }

    // Fills the reply and returns true, or false when the answer was scheduled for later.
    bool route(Request& r) {
        const auto& req = r.http;
        if (req.method == "POST") {
            if (auto it = endpoints.find(req.path); it != endpoints.end()) return serveSoap(r, it->second);
        }
        if (req.method == "GET" && req.path == kEncodingSchemaPath) { // the WSDLs' import names it
            r.reply.set(200, std::string(soap::soapEncodingSchema()), "text/xml; charset=utf-8");
            return true;
        }
        if (req.method == "GET" && req.path.rfind("/wsdl/", 0) == 0) {
            // Six is the length of "/wsdl/", so "/wsdl/Abc_1" gives "Abc_1".
            const std::string name = req.path.substr(6);
            const bool wellFormed = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
                return std::isalnum(ch) || ch == '_';
            });
            if (wellFormed) {
                for (const auto& [path, ep] : endpoints) {
                    if (ep.dispatcher->interface().name == name) {
                        // The WSDL is written per request because it carries the address of the
                        // endpoint, which depends on the port that was bound.
                        r.reply.set(200,
                                    soap::writeWsdl(ep.dispatcher->interface(), server.baseUrl() + ep.path,
                                                    server.baseUrl() + kEncodingSchemaPath),
                                    "text/xml; charset=utf-8");
                        return true;
                    }
                }
                r.reply.set(404, "Нет интерфейса " + name, "text/plain; charset=utf-8");
                return true;
            }
        }
        if (auto it = routes.find({req.method, req.path}); it != routes.end()) {
            it->second(req, r.reply);
            return true;
        }
        r.reply.set(404, "404 Not Found", "text/plain; charset=utf-8");
        return true;
    }

    // The operation name is what follows the last '#' of the action: "urn:x#GetTime" with its
    // quotes gives GetTime, and an action without '#' is used whole. Returns false when the answer
    // was put off, in which case the posted job calls finish().
    bool serveSoap(Request& r, const Endpoint& ep) {
        const std::string action = stripQuotes(r.http.soapAction);
        const auto hash = action.rfind('#');
        const std::string opName = hash == std::string::npos ? action : action.substr(hash + 1);
        // Asked once per request, before any delay; the delayed job carries the same fault along
        // instead of asking again.
        auto fault = server.faults_.take(opName);
        if (fault && fault->delayMs > 0) {
            // The delay waits in the pool's queue, holding neither a worker nor the event thread.
            pool->post(
                [this, &r, &ep, action, opName, fault](bool cancelled) {
                    if (cancelled) {
                        r.reply.end = HttpReply::End::Drop;
                        return finish(r);
                    }
                    try {
                        // The job runs outside serve(), so it needs its own handling of exceptions
                        // and its own finish().
                        answerSoap(r, ep, action, opName, fault);
                    } catch (const std::exception& e) {
                        r.reply = {};
                        r.reply.set(500, std::string("Внутренняя ошибка сервера: ") + e.what(),
                                    "text/plain; charset=utf-8");
                    }
                    finish(r);
                },
                SteadyClock::now() + std::chrono::milliseconds(fault->delayMs));
            return false;
        }
        answerSoap(r, ep, action, opName, fault);
        return true;
    }

    void answerSoap(Request& r, const Endpoint& ep, const std::string& action, const std::string& opName,
                    const std::optional<Fault>& fault) {
        const auto& iface = ep.dispatcher->interface();
        const std::string& body = r.http.body;
        HttpReply& res = r.reply;
        // Declared before reset, so it is destroyed after it: the thread's pointer is cleared
        // while the context still exists, also when a handler throws. Workers are reused, and the
        // next job must not find an old pointer.
        CallContext ctx;
        setCurrentCall(&ctx);
        struct Reset {
            ~Reset() { setCurrentCall(nullptr); }
        } reset;

        soap::Limits limits;
        limits.maxBodyBytes = options.maxBodyBytes;
        auto answer = [&](const soap::Dispatcher::HttpReply& reply) {
            res.set(reply.status, reply.body, "text/xml; charset=utf-8");
        };

        // A Delay fault has already had its effect in serveSoap, so from here on the call is
        // answered normally.
        if (!fault || fault->kind == FaultKind::Delay) {
            answer(ep.dispatcher->handle(action, body, limits));
        } else {
            switch (fault->kind) {
            case FaultKind::Delay:
                break;
            case FaultKind::HttpStatus: {
                // A status outside 100 to 599 becomes 500. That includes 0, which the control
                // route stores when no status is given.
                const int status = fault->status >= 100 && fault->status <= 599 ? fault->status : 500;
                res.set(status, std::to_string(status) + " " + reasonPhrase(status), "text/plain; charset=utf-8");
                res.end = HttpReply::End::Raw;
                break;
            }
            case FaultKind::HtmlPage: {
                const int status = fault->status >= 100 && fault->status <= 599 ? fault->status : 500;
                res.set(status, fault->text.empty() ? defaultHtmlPage(status) : fault->text, "text/html; charset=utf-8");
                res.end = HttpReply::End::Raw;
                break;
            }
            case FaultKind::Drop:
                // The dispatcher is not called, so the operation has no effect, unlike CommitDrop
                // below.
                res.end = HttpReply::End::Drop;
                break;
            case FaultKind::CommitDrop:
                // The operation is carried out and its result thrown away: the client loses the
                // connection and cannot tell whether the call took effect.
                ep.dispatcher->handle(action, body, limits);
                res.end = HttpReply::End::Drop;
                break;
            case FaultKind::Truncate:
                // The answer is computed in full; send() then cuts it in half.
                answer(ep.dispatcher->handle(action, body, limits));
                res.end = HttpReply::End::Truncate;
                break;
            case FaultKind::SoapFault:
                res.set(500, soap::encodeFault("SOAP-ENV:Server", fault->text.empty() ? "Ошибка сервера" : fault->text),
                        "text/xml; charset=utf-8");
                break;
            case FaultKind::ErrCode: {
                const int code = fault->errCode;
                const std::string msg = fault->errMsg;
                // A temporary dispatcher for the same interface, whose only handler is the
                // fallback below. The request and answer go through the usual SOAP handling, but
                // the real operation does not run.
                soap::Dispatcher injector(iface);
                injector.setFallback([code, msg](soap::ServerCall& call) {
                    const auto& op = *call.request.op;
                    const int ci = paramIndex(op, {"ErrCode", "iErrCode"});
                    const int mi = paramIndex(op, {"ErrMsg", "strErrMsg"});
                    // An operation without an error code parameter cannot report the code in its
                    // answer, so the error goes out as a SOAP fault. A missing message parameter
                    // is tolerated, and only the code is set.
                    if (ci < 0) throw soap::RemoteError("SOAP-ENV:Server", "ErrCode " + std::to_string(code) + ": " + msg);
                    call.response.params[std::size_t(ci)] = soap::Value::ofInt(code);
                    if (mi >= 0) call.response.params[std::size_t(mi)] = soap::Value::ofString(msg);
                });
                answer(injector.handle(action, body, limits));
                break;
            }
            }
        }
        // Recorded once the reply is decided but before it is sent, so a client that has its
        // answer will find the call in the list. Dropped and injected answers are recorded too;
        // ctx.trader is read last so that it holds what the handling left there.
        server.faults_.record({std::string(iface.name), opName, ctx.trader, server.clock_.read().curTime,
                               QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()});
    }

    // --- deadlines ---

    // Closes connections that hold a request back: a request line or a request not delivered in time, or a
    // kept-alive connection idle for longer than allowed. Serving connections have no deadline here.
    void sweep() {
        const auto now = SteadyClock::now();
        const auto request = std::chrono::seconds(options.requestTimeoutSeconds);
        const auto idle = std::chrono::seconds(options.idleTimeoutSeconds);
        std::lock_guard lock(connectionsMutex);
        for (auto* conn : connections) {
            // A request being served is left alone, and so is a socket that was already shut down.
            if (conn->fd < 0 || conn->phase == Connection::Phase::Serving) continue;
            // The shorter or longer limit is chosen by what the peer owes: a started or first
            // request falls under the request time-out, and a pause between requests under the
            // idle time-out.
            const bool waitingForRequest = conn->phase == Connection::Phase::Receiving || conn->fresh;
            if (now - conn->since <= (waitingForRequest ? request : idle)) continue;
            // MHD sees the end of the stream and closes the connection itself; the descriptor stays valid
            // until its close notice, which takes this same lock.
            ::shutdown(conn->fd, SHUT_RDWR);
            conn->fd = -1;
        }
    }

    void sweepUntilStopped() {
        std::unique_lock lock(stateMutex);
        while (!stopRequested) {
            stateChanged.wait_for(lock, kSweepEvery);
            // The state lock is released during the sweep so that stop() and run() do not wait for
            // it. The flag is read again under the lock afterwards.
            lock.unlock();
            sweep();
            lock.lock();
        }
    }

    // The pool must exist before the daemon, whose event thread may post a request as soon as it
    // starts. On failure the listening socket stays open here, and run() closes it through
    // shutdown().
    bool start() {
        if (listenFd < 0) return false;
        pool = std::make_unique<WorkPool>(options.workers);
        // The options are variadic, so MHD reads each value by the type it expects; the casts to
        // unsigned and std::size_t are needed because the compiler does not convert them. The
        // callback options take two values, the function and its argument.
        daemon = MHD_start_daemon(
            MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &onRequest, this,
            MHD_OPTION_LISTEN_SOCKET, listenFd,
            // MHD's own inactivity limit backs the sweep up.
            MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max(options.idleTimeoutSeconds, options.requestTimeoutSeconds)),
            MHD_OPTION_CONNECTION_LIMIT, options.maxConnections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(64 * 1024),
            MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
            MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, this,
            MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,
            MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,
            MHD_OPTION_END);
        if (!daemon) {
            pool.reset();
            return false;
        }
        sweeper = std::thread([this] { sweepUntilStopped(); });
        return true;
    }

    // Answers what is under way (delayed answers as dropped connections), then stops the event thread.
    void shutdown() {
        {
            std::lock_guard lock(stateMutex);
            stopRequested = true;
        }
        stateChanged.notify_all();
        // The order matters. The sweeper ends first, while the connections still exist. The pool
        // then finishes every job and so resumes every suspended connection, which MHD requires
        // before the daemon stops.
        if (sweeper.joinable()) sweeper.join();
        if (pool) pool->shutdown();
        if (daemon) {
            MHD_stop_daemon(daemon);  // closes the listening socket too
            daemon = nullptr;
            listenFd = -1;
        }
        // Only now, because the event thread could post until it stopped; the stopping pool ran
        // such jobs at once as cancelled. Each step checks its own state, so the destructor can
        // call this again after run().
        pool.reset();
        // Reached with an open socket only when the daemon never took it over, for example when
        // bind() was not followed by a successful start.
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
        }
    }
};

ExchangeServer::ExchangeServer(Store& store, SessionClock& clock, FaultBoard& faults, ServerOptions options)
    : store_(store), clock_(clock), faults_(faults), options_(options), impl_(std::make_unique<Impl>(*this)) {
    // Without the control option the table stays empty, and every /control/ path ends in a 404.
    // The handlers run on worker threads, several at a time.
    if (!options_.control) return;
    auto& h = impl_->routes;
    h[{"GET", "/control/state"}] = [this](const HttpRequest&, HttpReply& res) {
        const auto r = clock_.read();
        // The remaining time is a fraction of a day, turned into seconds and rounded to
        // milliseconds: 0.5 gives 43200 and 0.00001 gives 0.864.
        jsonReply(res, {{"manual", clock_.manual()}, {"stage", r.stage}, {"period", r.periodType},
                        {"state", r.periodState}, {"curTime", r.curTime}, {"timeBegin", r.timeBegin},
                        {"remainingSeconds", std::round(r.timeRemaind * 86400.0 * 1000) / 1000},
                        {"timePause", r.timePause}});
    };
    h[{"POST", "/control/clock/advance"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // A missing or non-numeric value becomes -1 and so fails the range check below.
        const double s = body->value("seconds").toDouble(-1);
        if (!(s >= 0 && s <= 1e7)) return jsonError(res, "seconds must be a number from 0 to 10000000");
        clock_.advance(s);
        jsonReply(res, {{"ok", true}});
    };
    h[{"POST", "/control/stage"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const auto v = body->value("stage");
        // Null and a missing field mean the same, so an empty body also passes nullopt to the
        // clock.
        if (v.isNull() || v.isUndefined()) clock_.setStage(std::nullopt);
        else if (v.isDouble()) clock_.setStage(v.toInt());
        else return jsonError(res, "stage must be a number or null");
        jsonReply(res, {{"ok", true}});
    };
    h[{"POST", "/control/period"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // The defaults 0 and -1 lie outside the permitted ranges, so a missing or non-numeric
        // field is refused rather than taken for a valid value.
        const int period = body->value("period").toInt(0), state = body->value("state").toInt(-1);
        if (period < 1 || period > 4 || state < 0 || state > 4)
            return jsonError(res, "period must be 1 to 4 and state 0 to 4");
        clock_.setPeriodState(period, state);
        jsonReply(res, {{"ok", true}});
    };
    h[{"POST", "/control/faults"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        Fault f;
        f.operation = body->value("operation").toString().toStdString();
        const auto kind = faultKindFromName(body->value("kind").toString().toStdString());
        // Only these two are required; the other fields fall back to 0 or an empty string when
        // they are absent.
        if (f.operation.empty() || !kind) return jsonError(res, "operation and a known kind are needed");
        f.kind = *kind;
        f.delayMs = body->value("delayMs").toInt(0);
        f.status = body->value("status").toInt(0);
        f.text = body->value("text").toString().toStdString();
        f.errCode = body->value("errCode").toInt(0);
        f.errMsg = body->value("errMsg").toString().toStdString();
        f.remaining = body->value("count").toInt(0);
        faults_.add(f);
        jsonReply(res, {{"ok", true}});
    };
    h[{"GET", "/control/faults"}] = [this](const HttpRequest&, HttpReply& res) {
        QJsonArray a;
        for (const auto& f : faults_.list()) a.append(faultToJson(f));
        jsonReply(res, {{"faults", a}});
    };
    h[{"POST", "/control/faults/clear"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        faults_.clear(body->value("operation").toString().toStdString());
        jsonReply(res, {{"ok", true}});
    };
    h[{"GET", "/control/calls"}] = [this](const HttpRequest&, HttpReply& res) {
        QJsonArray a;
        for (const auto& c : faults_.calls())
            a.append(QJsonObject{{"interface", QString::fromStdString(c.interface)},
                                 {"operation", QString::fromStdString(c.operation)}, {"trader", c.trader},
                                 {"time", c.exchangeTime}, {"wallTime", QString::fromStdString(c.wallTime)}});
        jsonReply(res, {{"calls", a}});
    };
    h[{"GET", "/control/connections"}] = [this](const HttpRequest&, HttpReply& res) {
        std::size_t open = 0;
        {
            // The set is changed on the event thread while this runs on a worker, so its size is
            // read under the lock.
            std::lock_guard lock(impl_->connectionsMutex);
            open = impl_->connections.size();
        }
        // JSON numbers are doubles, which hold whole counts exactly up to 2^53.
        jsonReply(res, {{"accepted", double(impl_->accepted.load())}, {"open", double(open)}});
    };
    h[{"POST", "/control/calls/clear"}] = [this](const HttpRequest&, HttpReply& res) {
        faults_.clearCalls();
        jsonReply(res, {{"ok", true}});
    };
    h[{"POST", "/control/version"}] = [this](const HttpRequest& req, HttpReply& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // Without a softwareId the terminal's own is meant. The id is looked up in the store
        // before the version is set, so an unknown one is answered with an error and changes
        // nothing.
        const std::string id = body->value("softwareId").toString(kTerminalSoftwareId).toStdString();
        const std::string version = body->value("version").toString().toStdString();
        if (version.empty() || !store_.software(id)) return jsonError(res, "a known softwareId and a version are needed");
        store_.setCurrentVersion(id, version);
        jsonReply(res, {{"ok", true}});
    };
}

ExchangeServer::~ExchangeServer() { impl_->shutdown(); }

// Keeps a pointer, so the dispatcher must outlive the server. Adding the same path again replaces
// the earlier entry. Call it before run(), because the workers search this table without a lock.
void ExchangeServer::addEndpoint(const std::string& path, const soap::Dispatcher& dispatcher) {
    impl_->endpoints[path] = Impl::Endpoint{path, &dispatcher};
}

// Returns the port in use, or -1 on failure. Port 0 lets the system choose a free one, which
// getsockname then reports. A second call returns the port already bound and ignores its argument.
// Since the socket already listens, clients can connect before run(), and the kernel queues them
// until then.
int ExchangeServer::bind(int port) {
    if (impl_->listenFd >= 0) return port_;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return port_ = -1;
    const int one = 1;
    // Lets a restarted server take the same port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return port_ = -1;
    }
    impl_->listenFd = fd;
    return port_ = ntohs(addr.sin_port);
}

// Blocks the calling thread until stop() and does the whole teardown there. It works once:
// stopRequested is never cleared, so a later call returns at once, as does one made after stop().
void ExchangeServer::run() {
    auto& s = *impl_;
    {
        std::lock_guard lock(s.stateMutex);
        if (s.stopRequested || s.running) return;
        s.running = true;
    }
    if (!s.start()) {
        s.shutdown();
        return;
    }
    {
        std::unique_lock lock(s.stateMutex);
        // The condition is tested before the first wait, so a stop() that arrived during start()
        // is not missed, and spurious wake-ups are ignored.
        s.stateChanged.wait(lock, [&] { return s.stopRequested; });
    }
    s.shutdown();
}

// Only raises the flag and wakes the waiting threads; the joining is left to run(). A handler on a
// worker thread can therefore call it without waiting for itself.
void ExchangeServer::stop() {
    {
        std::lock_guard lock(impl_->stateMutex);
        impl_->stopRequested = true;
    }
    impl_->stateChanged.notify_all();
}

// Meaningful only after a successful bind(), which sets the port. The addresses in the WSDLs are
// built from it.
std::string ExchangeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

} // namespace exchange

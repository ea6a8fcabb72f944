#include "exchange/ExchangeServer.h"

#include "exchange/CallContext.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"

#include "soap/Codec.h"
#include "soap/Errors.h"
#include "soap/Wsdl.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <thread>

namespace exchange {

namespace {

thread_local CallContext* tlsCall = nullptr;

// httplib gives handlers no socket; find the connection by its two ends among our descriptors.
int findConnection(const httplib::Request& req, int localPort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end || fd < 0) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        const auto* l4 = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p4 = reinterpret_cast<const sockaddr_in*>(&peer);
        char addr[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &p4->sin_addr, addr, sizeof addr);
        if (ntohs(l4->sin_port) == localPort && ntohs(p4->sin_port) == req.remote_port && req.remote_addr == addr) {
            found = int(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

// Ends the connection at once; httplib then fails to write its answer and closes the socket itself.
void dropConnection(const httplib::Request& req, int localPort, std::string_view rawBytesFirst = {}) {
    const int fd = findConnection(req, localPort);
    if (fd < 0) return;
    if (!rawBytesFirst.empty()) {
        std::size_t sent = 0;
        while (sent < rawBytesFirst.size()) {
            const ssize_t n = ::send(fd, rawBytesFirst.data() + sent, rawBytesFirst.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}

std::string stripQuotes(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string defaultHtmlPage(int status) {
    const std::string code = std::to_string(status) + " " + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + code + "</title></head>\n<body><h1>" +
           code + "</h1><p>Сервер временно не может обработать запрос. Повторите попытку позже.</p>"
           "<hr><address>Apache Server at 127.0.0.1</address></body></html>\n";
}

void jsonReply(httplib::Response& res, const QJsonObject& o, int status = 200) {
    res.status = status;
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json; charset=utf-8");
}

void jsonError(httplib::Response& res, const QString& text, int status = 400) {
    jsonReply(res, QJsonObject{{"error", text}}, status);
}

std::optional<QJsonObject> jsonBody(const httplib::Request& req, httplib::Response& res) {
    if (req.body.empty()) return QJsonObject{};
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        jsonError(res, "the body is not a JSON object: " + err.errorString());
        return std::nullopt;
    }
    return doc.object();
}

QJsonObject faultToJson(const Fault& f) {
    return {{"operation", QString::fromStdString(f.operation)}, {"kind", faultKindName(f.kind)},
            {"delayMs", f.delayMs}, {"status", f.status}, {"text", QString::fromStdString(f.text)},
            {"errCode", f.errCode}, {"errMsg", QString::fromStdString(f.errMsg)}, {"count", f.remaining}};
}

int paramIndex(const soap::OperationDesc& op, std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < op.params.size(); ++i)
        for (auto n : names)
            if (op.params[i].name == n) return int(i);
    return -1;
}

} // namespace

CallContext* currentCall() { return tlsCall; }
void setCurrentCall(CallContext* c) { tlsCall = c; }

ExchangeServer::ExchangeServer(Store& store, SessionClock& clock, FaultBoard& faults, ServerOptions options)
    : store_(store), clock_(clock), faults_(faults), options_(options), http_(std::make_unique<httplib::Server>()) {
    http_->set_payload_max_length(options_.maxBodyBytes);
    http_->set_read_timeout(30, 0);
    http_->set_write_timeout(30, 0);
    http_->set_keep_alive_timeout(10);
    http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("Внутренняя ошибка сервера: " + what, "text/plain; charset=utf-8");
    });
    http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string text = res.status == 413 ? "Слишком большой запрос" : std::string(reasonPhrase(res.status));
        res.set_content(std::to_string(res.status) + " " + text, "text/plain; charset=utf-8");
    });
    http_->Get("/wsdl/([A-Za-z0-9_]+)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        for (const auto& ep : endpoints_) {
            if (ep->dispatcher->interface().name == name) {
                res.set_content(soap::writeWsdl(ep->dispatcher->interface(), baseUrl() + ep->path),
                                "text/xml; charset=utf-8");
                return;
            }
        }
        res.status = 404;
        res.set_content("Нет интерфейса " + name, "text/plain; charset=utf-8");
    });
    if (options_.control) installControl();
}

ExchangeServer::~ExchangeServer() = default;

void ExchangeServer::addEndpoint(const std::string& path, const soap::Dispatcher& dispatcher) {
    auto ep = std::make_unique<Endpoint>();
    ep->path = path;
    ep->dispatcher = &dispatcher;
    Endpoint* raw = ep.get();
    http_->Post(path, [this, raw](const httplib::Request& req, httplib::Response& res) { serveSoap(*raw, req, res); });
    endpoints_.push_back(std::move(ep));
}

void ExchangeServer::serveSoap(const Endpoint& ep, const httplib::Request& req, httplib::Response& res) {
    const auto& iface = ep.dispatcher->interface();
    const std::string action = stripQuotes(req.get_header_value("SOAPAction"));
    const auto hash = action.rfind('#');
    const std::string opName = hash == std::string::npos ? action : action.substr(hash + 1);

    CallContext ctx;
    setCurrentCall(&ctx);
    struct Reset { ~Reset() { setCurrentCall(nullptr); } } reset;
    auto record = [&] {
        faults_.record({std::string(iface.name), opName, ctx.trader, clock_.read().curTime,
                        QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()});
    };

    soap::Limits limits;
    limits.maxBodyBytes = options_.maxBodyBytes;
    auto answer = [&](const soap::Dispatcher::HttpReply& reply) {
        res.status = reply.status;
        res.set_content(reply.body, "text/xml; charset=utf-8");
    };

    const auto fault = faults_.take(opName);
    if (fault && fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (!fault || fault->kind == FaultKind::Delay) {
        answer(ep.dispatcher->handle(action, req.body, limits));
        record();
        return;
    }
    switch (fault->kind) {
    case FaultKind::Delay:
        break;
    case FaultKind::HttpStatus: {
        const int status = fault->status >= 100 && fault->status <= 599 ? fault->status : 500;
        res.status = status;
        res.set_content(std::to_string(status) + " " + reasonPhrase(status), "text/plain; charset=utf-8");
        break;
    }
    case FaultKind::HtmlPage: {
        const int status = fault->status >= 100 && fault->status <= 599 ? fault->status : 500;
        res.status = status;
        res.set_content(fault->text.empty() ? defaultHtmlPage(status) : fault->text, "text/html; charset=utf-8");
        break;
    }
    case FaultKind::Drop:
        dropConnection(req, port_);
        break;
    case FaultKind::CommitDrop:
        ep.dispatcher->handle(action, req.body, limits);
        dropConnection(req, port_);
        break;
    case FaultKind::Truncate: {
        const auto reply = ep.dispatcher->handle(action, req.body, limits);
        const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
                                 "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        dropConnection(req, port_, head + reply.body.substr(0, reply.body.size() / 2));
        break;
    }
    case FaultKind::SoapFault:
        res.status = 500;
        res.set_content(soap::encodeFault("SOAP-ENV:Server", fault->text.empty() ? "Ошибка сервера" : fault->text),
                        "text/xml; charset=utf-8");
        break;
    case FaultKind::ErrCode: {
        const int code = fault->errCode;
        const std::string msg = fault->errMsg;
        soap::Dispatcher injector(iface);
        injector.setFallback([code, msg](soap::ServerCall& call) {
            const auto& op = *call.request.op;
            const int ci = paramIndex(op, {"ErrCode", "iErrCode"});
            const int mi = paramIndex(op, {"ErrMsg", "strErrMsg"});
            if (ci < 0) throw soap::RemoteError("SOAP-ENV:Server", "ErrCode " + std::to_string(code) + ": " + msg);
            call.response.params[std::size_t(ci)] = soap::Value::ofInt(code);
            if (mi >= 0) call.response.params[std::size_t(mi)] = soap::Value::ofString(msg);
        });
        answer(injector.handle(action, req.body, limits));
        break;
    }
    }
    record();
}

int ExchangeServer::bind(int port) {
    if (port == 0) port_ = http_->bind_to_any_port("127.0.0.1");
    else port_ = http_->bind_to_port("127.0.0.1", port) ? port : -1;
    return port_;
}

void ExchangeServer::run() { http_->listen_after_bind(); }
void ExchangeServer::stop() { http_->stop(); }

std::string ExchangeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ExchangeServer::installControl() {
    auto& h = *http_;
    h.Get("/control/state", [this](const httplib::Request&, httplib::Response& res) {
        const auto r = clock_.read();
        jsonReply(res, {{"manual", clock_.manual()}, {"stage", r.stage}, {"period", r.periodType},
                        {"state", r.periodState}, {"curTime", r.curTime}, {"timeBegin", r.timeBegin},
                        {"remainingSeconds", std::round(r.timeRemaind * 86400.0 * 1000) / 1000},
                        {"timePause", r.timePause}});
    });
    h.Post("/control/clock/advance", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const double s = body->value("seconds").toDouble(-1);
        if (!(s >= 0 && s <= 1e7)) return jsonError(res, "seconds must be a number from 0 to 10000000");
        clock_.advance(s);
        jsonReply(res, {{"ok", true}});
    });
    h.Post("/control/stage", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const auto v = body->value("stage");
        if (v.isNull() || v.isUndefined()) clock_.setStage(std::nullopt);
        else if (v.isDouble()) clock_.setStage(v.toInt());
        else return jsonError(res, "stage must be a number or null");
        jsonReply(res, {{"ok", true}});
    });
    h.Post("/control/period", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const int period = body->value("period").toInt(0), state = body->value("state").toInt(-1);
        if (period < 1 || period > 4 || state < 0 || state > 4)
            return jsonError(res, "period must be 1 to 4 and state 0 to 4");
        clock_.setPeriodState(period, state);
        jsonReply(res, {{"ok", true}});
    });
    h.Post("/control/faults", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        Fault f;
        f.operation = body->value("operation").toString().toStdString();
        const auto kind = faultKindFromName(body->value("kind").toString().toStdString());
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
    });
    h.Get("/control/faults", [this](const httplib::Request&, httplib::Response& res) {
        QJsonArray a;
        for (const auto& f : faults_.list()) a.append(faultToJson(f));
        jsonReply(res, {{"faults", a}});
    });
    h.Post("/control/faults/clear", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        faults_.clear(body->value("operation").toString().toStdString());
        jsonReply(res, {{"ok", true}});
    });
    h.Get("/control/calls", [this](const httplib::Request&, httplib::Response& res) {
        QJsonArray a;
        for (const auto& c : faults_.calls())
            a.append(QJsonObject{{"interface", QString::fromStdString(c.interface)},
                                 {"operation", QString::fromStdString(c.operation)}, {"trader", c.trader},
                                 {"time", c.exchangeTime}, {"wallTime", QString::fromStdString(c.wallTime)}});
        jsonReply(res, {{"calls", a}});
    });
    h.Post("/control/calls/clear", [this](const httplib::Request&, httplib::Response& res) {
        faults_.clearCalls();
        jsonReply(res, {{"ok", true}});
    });
    h.Post("/control/version", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const std::string id = body->value("softwareId").toString(kTerminalSoftwareId).toStdString();
        const std::string version = body->value("version").toString().toStdString();
        if (version.empty() || !store_.software(id)) return jsonError(res, "a known softwareId and a version are needed");
        store_.setCurrentVersion(id, version);
        jsonReply(res, {{"ok", true}});
    });
}

} // namespace exchange

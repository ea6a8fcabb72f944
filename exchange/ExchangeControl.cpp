/*
 * Turns typed calls into JSON requests to the control endpoint on the loopback address and turns
 * the answers back into structs. All traffic goes through post() and get(), which raise an
 * exception unless the status is 200. The methods that change something ignore the answer's body,
 * while state() and calls() pass it through parse(). The port is the object's single field, and
 * each request opens its own connection, so no session has to be set up or closed.
 */
#include "exchange/ExchangeControl.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace exchange {

namespace {
// Malformed text yields a null document, which is not an object either, so one test covers both
// cases. A top-level array is rejected too. The body goes into the message to show what was
// received.
QJsonObject parse(const std::string& body) {
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!doc.isObject()) throw std::runtime_error("control endpoint: not a JSON answer: " + body);
    return doc.object();
}
std::string json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }
} // namespace

ExchangeControl::ExchangeControl(int port) : port_(port) {}

// The result is empty when no HTTP response arrived. "Unreachable" therefore also covers a server
// that accepted the connection but took longer than the 10 seconds to answer; the request may have
// taken effect by then.
std::string ExchangeControl::post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(10, 0);
    auto res = c.Post(path.c_str(), body, "application/json");
    if (!res) throw std::runtime_error("control endpoint unreachable: " + path);
    if (res->status != 200) throw std::runtime_error("control " + path + ": " + std::to_string(res->status) + " " + res->body);
    return res->body;
}

// Same time limits and error rules as post().
std::string ExchangeControl::get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(10, 0);
    auto res = c.Get(path.c_str());
    if (!res) throw std::runtime_error("control endpoint unreachable: " + path);
    if (res->status != 200) throw std::runtime_error("control " + path + ": " + std::to_string(res->status) + " " + res->body);
    return res->body;
}

// A key that is absent or of another type becomes false or 0 without an error. A fraction in one
// of the int fields also reads as 0.
ClockState ExchangeControl::state() {
    const auto o = parse(get("/control/state"));
    ClockState s;
    s.manual = o["manual"].toBool();
    s.stage = o["stage"].toInt();
    s.period = o["period"].toInt();
    s.state = o["state"].toInt();
    s.curTime = o["curTime"].toDouble();
    s.timeBegin = o["timeBegin"].toDouble();
    s.remainingSeconds = o["remainingSeconds"].toDouble();
    s.timePause = o["timePause"].toDouble();
    return s;
}

void ExchangeControl::advance(double seconds) { post("/control/clock/advance", json({{"seconds", seconds}})); }

// Without a value the key is still sent, as {"stage":null}. Both branches are wrapped in
// QJsonValue to give the conditional one common type.
void ExchangeControl::setStage(std::optional<int> stage) {
    post("/control/stage", json({{"stage", stage ? QJsonValue(*stage) : QJsonValue(QJsonValue::Null)}}));
}

void ExchangeControl::setPeriodState(int period, int state) {
    post("/control/period", json({{"period", period}, {"state", state}}));
}

// Sends all the fields whatever the kind, so those the caller left alone go out with the defaults
// of FaultSpec.
void ExchangeControl::inject(const FaultSpec& f) {
    post("/control/faults", json({{"operation", QString::fromStdString(f.operation)},
                                  {"kind", QString::fromStdString(f.kind)},
                                  {"count", f.count},
                                  {"delayMs", f.delayMs},
                                  {"status", f.status},
                                  {"text", QString::fromStdString(f.text)},
                                  {"errCode", f.errCode},
                                  {"errMsg", QString::fromStdString(f.errMsg)}}));
}

void ExchangeControl::clearFaults(const std::string& operation) {
    post("/control/faults/clear", json({{"operation", QString::fromStdString(operation)}}));
}

std::vector<LoggedCall> ExchangeControl::calls() {
    std::vector<LoggedCall> out;
    // An answer without a "calls" array gives an empty list, not an error.
    for (const auto& v : parse(get("/control/calls"))["calls"].toArray()) {
        const auto o = v.toObject();
        out.push_back({o["interface"].toString().toStdString(), o["operation"].toString().toStdString(),
                       o["trader"].toInt(), o["time"].toDouble()});
    }
    return out;
}

void ExchangeControl::clearCalls() { post("/control/calls/clear", "{}"); }

void ExchangeControl::setCurrentVersion(const std::string& version, const std::string& softwareId) {
    QJsonObject o{{"version", QString::fromStdString(version)}};
    // Left out when empty, so the endpoint sees no such key; clearFaults(), by contrast, sends its
    // operation even when empty.
    if (!softwareId.empty()) o["softwareId"] = QString::fromStdString(softwareId);
    post("/control/version", json(o));
}

} // namespace exchange

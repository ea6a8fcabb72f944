/*
 * Wires one exchange together and turns a command line into its options. The StandInExchange
 * constructor builds the store and clock first, hands references to them to the HTTP server and
 * the services, then hangs each service's dispatcher on its SOAP path, so a request goes from the
 * server through a dispatcher to a service and its shared store. An optional market works on the
 * same trading service, store and clock, and runs only while the server serves. Separately,
 * parseArgs checks each option and fills an ExchangeOptions, which the constructor takes as it
 * stands.
 */
#include "exchange/StandInExchange.h"

#include "exchange/localsign/Ossl.h"

#include <QDateTime>
#include <QFile>

#include <stdexcept>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace exchange {

namespace {
// An empty array means that no certificate could be read from the bytes; loadSignatureTrust turns
// that into an error naming the file. The null test keeps x509ToDer from being given a null
// certificate.
QByteArray certificateDerOf(const QByteArray& pemOrDer) {
    localsign::X509Ptr cert = localsign::readCertificate(pemOrDer);
    return cert ? login::x509ToDer(cert.get()) : QByteArray();
}
} // namespace

// The order matters: store and clock come first because everything after them keeps working on
// those two objects. Anything thrown here, such as an unreadable database or certificate file,
// leaves no exchange behind; the destructor body does not run then, only the members built so far
// are released.
StandInExchange::StandInExchange(const ExchangeOptions& options) : options_(options) {
    store_ = std::make_unique<Store>(options_.dbPath);
    clock_ = std::make_unique<SessionClock>(options_.clock);
    ServerOptions so = options_.http;
    so.control = options_.control;
    server_ = std::make_unique<ExchangeServer>(*store_, *clock_, faults_, so);
    // A callback instead of a fixed string: the services ask for the address when they need it,
    // since with port 0 the real port is known only after bind(). It captures this, so the
    // services must not outlive the object.
    auto base = [this] { return server_->baseUrl(); };
    trading_ = std::make_unique<TradingService>(*store_, *clock_);
    paths_ = std::make_unique<PathService>(*store_, base);
    update_ = std::make_unique<UpdateService>(*store_, base);
    login_ = std::make_unique<LoginService>(*store_, *clock_);
    // Needs the store already filled, because the logins of the certificate bindings are looked up
    // in it.
    login_->setSignatureTrust(loadSignatureTrust());
    notices_ = std::make_unique<NoticeService>(*store_);
    server_->addEndpoint(std::string(ServicePaths::pathLoader) + "/soap/IPathLoaderSrv", paths_->dispatcher());
    server_->addEndpoint(std::string(ServicePaths::trading) + "/soap/IBrovServer", trading_->dispatcher());
    server_->addEndpoint(std::string(ServicePaths::update) + "/soap/IUpdateSrv", update_->dispatcher());
    server_->addEndpoint(std::string(ServicePaths::login) + "/soap/ILoginSRV", login_->dispatcher());
    server_->addEndpoint(std::string(ServicePaths::notices) + "/soap/IVESKInfo", notices_->dispatcher());
    // Also at the root, for a path-loader address given without the script path.
    server_->addEndpoint("/soap/IPathLoaderSrv", paths_->dispatcher());
    // Without the option market_ stays null, which is why each use of it below tests the pointer
    // first.
    if (options_.market.enabled)
        market_ = std::make_unique<MarketSim>(*trading_, *store_, *clock_, options_.market);
}

// The market is stopped before any member goes away, as it works on the trading service, store and
// clock. It is declared last in the class, so it is also the first member destroyed.
StandInExchange::~StandInExchange() {
    if (market_) market_->stop();
}

// server_->run() holds the caller until stop() ends the serving, and only then is the market
// stopped. Should run() throw, the destructor stops the market instead; on the ordinary path both
// places call market_->stop(), so it has to bear a second call.
void StandInExchange::run() {
    if (market_) market_->start();
    server_->run();
    if (market_) market_->stop();
}

// The CA file is passed on as read, while each bound certificate is first brought to DER, so PEM
// and DER files of the same certificate give the same bytes. The first bad entry throws and
// nothing is returned.
SignatureTrust StandInExchange::loadSignatureTrust() {
    auto read = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        // A file of exactly 1048576 bytes still passes; one byte more is refused with the same
        // message as a file that cannot be opened.
        if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024)
            throw std::runtime_error("cannot read " + path);
        return f.readAll();
    };
    SignatureTrust trust;
    if (!options_.trustedCaPath.empty()) trust.caCertificate = read(options_.trustedCaPath);
    for (const auto& [login, path] : options_.certificates) {
        // traderByLogin ignores the case of ASCII letters, so the option need not repeat the
        // stored spelling. The binding keeps the trader's id, not the login text.
        const auto trader = store_->traderByLogin(login);
        if (!trader) throw std::runtime_error("--bind-certificate: no trader " + login);
        const QByteArray der = certificateDerOf(read(path));
        if (der.isEmpty()) throw std::runtime_error("--bind-certificate: " + path + " holds no certificate");
        trust.bindings.emplace_back(trader->id, der);
    }
    return trust;
}

int StandInExchange::bind() { return server_->bind(options_.port); }

namespace {

// "1:600,2:600" into the four slots; slots not named keep their value.
bool parsePerPeriod(const std::string& text, std::array<int, 4>& out, int minimum) {
    // Empty items are skipped, so "1:600,,2:300" is accepted and an empty text changes nothing.
    // Slots are written as items are read: a later bad item returns false with the earlier ones
    // already stored, and a period named twice keeps its last value.
    for (const QString& item : QString::fromStdString(text).split(',', Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(':');
        bool ok1 = false, ok2 = false;
        // Exactly one colon is required: "1" splits into one part and "1:600:5" into three, and
        // both are refused.
        if (kv.size() != 2) return false;
        const int period = kv[0].trimmed().toInt(&ok1), seconds = kv[1].trimmed().toInt(&ok2);
        // The minimum is the caller's: 1 for period lengths, 0 for pauses, so "4:0" is a valid
        // pause but not a valid length. The upper limit is one day.
        if (!ok1 || !ok2 || period < 1 || period > 4 || seconds < minimum || seconds > 86400) return false;
        // Periods count from 1 and slots from 0: "3:600" sets out[2].
        out[std::size_t(period - 1)] = seconds;
    }
    return true;
}

// Accepts 0 to 86400, one day, and leaves out untouched on failure. Callers that need at least 1
// test for it themselves.
bool parseSeconds(const std::string& text, int& out) {
    bool ok = false;
    const int v = QString::fromStdString(text).toInt(&ok);
    if (!ok || v < 0 || v > 86400) return false;
    out = v;
    return true;
}

} // namespace

// A plain literal: the defaults and limits it names are not taken from the option structs or
// parseArgs, so a change there has to be repeated here by hand.
std::string helpText() {
    return R"(vemlo-exchange: the stand-in exchange (path, update, login, notice services and the trading
server) on one loopback HTTP port.

Options:
  --port N                 port on 127.0.0.1; 0 picks a free one (default 0). The program prints
                           "listening on 127.0.0.1:<port>" once it accepts connections.
  --db FILE                SQLite store; created and seeded when absent (default: in memory)
  --period-seconds LIST    lengths of the trading periods, e.g. 1:600,2:600,3:600,4:300
  --pause-seconds LIST     pause after each period, e.g. 1:60,2:60,3:60,4:0
  --lead-seconds N         stage 15 before period 1 starts (default 60)
  --closing-seconds N      after period 4 until the session ends with stage 20 (default 120)
  --manual-clock           time moves only when told (control endpoint); starts today at 10:00
  --clock-start TIME       session start, exchange time, yyyy-MM-ddThh:mm:ss
  --control                enable the control endpoint /control/... (off by default)
  --print-logins           print the demo logins before serving
  --trusted-ca FILE        CA certificate (PEM or DER) that signature logins must chain to
  --bind-certificate LOGIN=FILE   the certificate (PEM or DER) that logs in as the trader LOGIN by
                           signature; may be given several times
  --max-request-bytes N    larger requests are refused with 413 (default 1048576)
  --request-timeout S      a request must arrive whole within S seconds of its first line, and a new
                           connection must send one within S seconds, or it is closed (default 5)
  --idle-timeout S         a kept-alive connection may wait S seconds for its next request (default 120)
  --market                 a living market: the seeded participants correct, bid, counter and write
                           messages in the live sessions, by the trading server's own rules
  --market-seed N          the market's choices (default 1): the same seed and clock, the same bids
  --market-pace S          exchange seconds between two steps of the market (default 3)
  --market-spare L1,L2     logins the market never trades as (the people at the terminals)
  --help                   this text

Control endpoint (JSON over HTTP, only with --control):
  GET  /control/state                      clock: stage, period, state, times
  POST /control/clock/advance {"seconds":N}
  POST /control/stage {"stage":N|null}     force the stage of the live sessions (null: the clock's)
  POST /control/period {"period":P,"state":S}  force a period state; state 3 resumes the clock
  POST /control/faults {"operation":"Name"|"*","kind":K,"count":C,...}
       kinds: delay (delayMs), status (status), html (status, text), drop, truncate, commitDrop,
              soapFault (text), errCode (errCode, errMsg); count 0 = until cleared
  GET  /control/faults; POST /control/faults/clear {"operation":"Name"} (no operation: all)
  GET  /control/calls; POST /control/calls/clear
  GET  /control/connections                connections accepted since the start, and open now
  POST /control/version {"softwareId":ID,"version":"1.2.0.0"}   current version of a software
)";
}

// Stops at the first bad option and returns with error set; an empty error means the whole line
// was read. A repeated option overwrites its earlier value, except that --bind-certificate and
// --market-spare add to theirs.
ParsedArgs parseArgs(int argc, const char* const* argv) {
    ParsedArgs p;
    auto& o = p.options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the word after the option and moves i onto it, so the loop does not read it again
        // as an option. It returns false, leaving out alone, when the option was the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            // Only sets the flag and reads on, so the result can carry both wantsHelp and an error
            // from a later option.
            p.wantsHelp = true;
        } else if (a == "--port") {
            int port = 0;
            bool ok = false;
            // ok stays false when the value is missing, so the one test below covers a missing,
            // malformed and out-of-range port.
            if (value(v)) port = QString::fromStdString(v).toInt(&ok);
            // The comma expression sets the error and then yields p as the return value; the other
            // error returns use the same form.
            if (!ok || port < 0 || port > 65535) return p.error = "--port needs a number from 0 to 65535", p;
            o.port = port;
        } else if (a == "--db") {
            if (!value(v) || v.empty()) return p.error = "--db needs a file name", p;
            o.dbPath = v;
        } else if (a == "--period-seconds") {
            if (!value(v) || !parsePerPeriod(v, o.clock.periodSeconds, 1))
                return p.error = "--period-seconds needs a list like 1:600,2:600,3:600,4:300", p;
        } else if (a == "--pause-seconds") {
            if (!value(v) || !parsePerPeriod(v, o.clock.pauseSeconds, 0))
                return p.error = "--pause-seconds needs a list like 1:60,2:60,3:60,4:0", p;
        } else if (a == "--lead-seconds") {
            if (!value(v) || !parseSeconds(v, o.clock.leadSeconds)) return p.error = "--lead-seconds needs seconds", p;
        } else if (a == "--closing-seconds") {
            if (!value(v) || !parseSeconds(v, o.clock.closingSeconds))
                return p.error = "--closing-seconds needs seconds", p;
        } else if (a == "--manual-clock") {
            o.clock.manual = true;
        } else if (a == "--clock-start") {
            const QDateTime t = value(v) ? QDateTime::fromString(QString::fromStdString(v), Qt::ISODate) : QDateTime();
            if (!t.isValid()) return p.error = "--clock-start needs a time like 2024-03-15T10:00:00", p;
            // The date and time are taken as exchange wall time and counted as if they were UTC;
            // an offset written in the text is dropped. "2024-03-15T10:00:00" gives 1710496800.
            const QDateTime wall(t.date(), t.time(), Qt::UTC);
            o.clock.startSeconds = double(wall.toSecsSinceEpoch());
        } else if (a == "--max-request-bytes") {
            bool ok = false;
            const qlonglong n = value(v) ? QString::fromStdString(v).toLongLong(&ok) : 0;
            if (!ok || n < 1024 || n > (qlonglong(1) << 30))
                return p.error = "--max-request-bytes needs a number of bytes from 1024 to 1073741824", p;
            o.http.maxBodyBytes = std::size_t(n);
        } else if (a == "--request-timeout") {
            // parseSeconds lets 0 through and has stored it by the time the last test refuses it,
            // so options returned with an error are not fit for use.
            if (!value(v) || !parseSeconds(v, o.http.requestTimeoutSeconds) || o.http.requestTimeoutSeconds < 1)
                return p.error = "--request-timeout needs seconds from 1", p;
        } else if (a == "--idle-timeout") {
            if (!value(v) || !parseSeconds(v, o.http.idleTimeoutSeconds) || o.http.idleTimeoutSeconds < 1)
                return p.error = "--idle-timeout needs seconds from 1", p;
        } else if (a == "--market") {
            o.market.enabled = true;
        } else if (a == "--market-seed") {
            bool ok = false;
            // Read as 64 bits so that 4294967296 is seen and refused, where the cast to 32 bits
            // would turn it into 0.
            const qulonglong n = value(v) ? QString::fromStdString(v).toULongLong(&ok) : 0;
            if (!ok || n > 0xFFFFFFFFull) return p.error = "--market-seed needs a number from 0 to 4294967295", p;
            o.market.seed = std::uint32_t(n);
        } else if (a == "--market-pace") {
            if (!value(v) || !parseSeconds(v, o.market.paceSeconds) || o.market.paceSeconds < 1)
                return p.error = "--market-pace needs seconds from 1", p;
        } else if (a == "--market-spare") {
            if (!value(v) || v.empty()) return p.error = "--market-spare needs logins separated by commas", p;
            for (const QString& login : QString::fromStdString(v).split(u',', Qt::SkipEmptyParts))
                o.market.spared.insert(login.trimmed().toStdString());
        } else if (a == "--control") {
            o.control = true;
        } else if (a == "--print-logins") {
            o.printLogins = true;
        } else if (a == "--trusted-ca") {
            if (!value(v) || v.empty()) return p.error = "--trusted-ca needs a file name", p;
            o.trustedCaPath = v;
        } else if (a == "--bind-certificate") {
            // The first '=' divides, so the file name may itself contain one: "anna=a=b.pem" gives
            // login "anna" and file "a=b.pem". An empty login or file name is refused. Neither is
            // looked up here; that happens in loadSignatureTrust.
            const auto eq = value(v) ? v.find('=') : std::string::npos;
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                return p.error = "--bind-certificate needs LOGIN=FILE", p;
            o.certificates.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            return p.error = "unknown option " + a + " (see --help)", p;
        }
    }
    return p;
}

} // namespace exchange

/*
 * Runs an exchange server inside the test process, reachable over loopback HTTP, and builds the
 * pricing and submission objects against it on in-memory tables. A request travels from the HTTP
 * server through the SOAP dispatcher into a handler, which logs it and answers from rates,
 * failures and replies scripted beforehand by the test. Handlers run on the server's threads while
 * the test reads the logs from its own, so logs and scripts are guarded by mutex_. The exchange
 * has to exist before a PricingFixture, whose constructor asks for its URL; load() then fills the
 * tables for one lot.
 */
#include "tests/demands_pricing/PricingFixture.h"

#include "base/Globals.h"
#include "demands/DemandTables.h"
#include "soap/Dispatcher.h"
#include "soap/Errors.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include <sys/socket.h>

namespace demands::test {

// The thread is here because listen_after_bind() blocks for as long as the server runs. It must be
// joined before this struct is destroyed, since destroying a joinable std::thread terminates the
// process.
struct FakeExchange::Http {
    soap::Dispatcher dispatcher{IBrovServerDesc()};
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

// The order matters: handlers and socket options are set first, then the port is bound, the queue
// widened and the listening thread started. The constructor returns only once the server reports
// that it is running, so url() can be used at once.
FakeExchange::FakeExchange() : http_(std::make_unique<Http>()) {
    bindIBrovServer(http_->dispatcher, *this);
    // Enough threads that a lot's conversions are all served at once.
    http_->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Small replies go out immediately instead of being held back by Nagle's algorithm, which
    // would distort the measured timings.
    http_->server.set_tcp_nodelay(true);
    http_->server.Post("/soap/IBrovServer", [this](const httplib::Request& req, httplib::Response& res) {
        const soap::Dispatcher::HttpReply reply = http_->dispatcher.handle(req.get_header_value("SOAPAction"), req.body);
        res.status = reply.status;
        res.set_content(reply.body, "text/xml; charset=utf-8");
    });
    // A lot's conversions open their connections at once. The library listens with a queue of 5, and
    // a connection beyond it would be tried again only a second later: the queue is widened by listening
    // on the same socket again.
    int listening = -1;
    // Setting a custom hook replaces the library's own, so the defaults are applied by hand. The
    // hook runs during the bind below, while the captured local is still alive.
    http_->server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    // The system picks a free port, so several exchanges can run side by side without agreeing on
    // numbers.
    http_->port = http_->server.bind_to_any_port("127.0.0.1");
    if (listening >= 0)
        ::listen(listening, 128);
    http_->thread = std::thread([this] { http_->server.listen_after_bind(); });
    // Waiting here also keeps a very short test from reaching stop() in the destructor before the
    // listening loop has begun.
    while (!http_->server.is_running())
        std::this_thread::yield();
}

// stop() makes listen_after_bind() return, which lets the join finish. Both come before the
// members that the handlers use are destroyed.
FakeExchange::~FakeExchange() {
    http_->server.stop();
    if (http_->thread.joinable())
        http_->thread.join();
}

std::string FakeExchange::url() const {
    return "http://127.0.0.1:" + std::to_string(http_->port) + "/soap/IBrovServer";
}

// A rate holds for one direction only: setting USD to BYN leaves BYN to USD without a rate.
// Setting the same pair again replaces the earlier value.
void FakeExchange::setRate(const std::string& from, const std::string& to, double rate) {
    std::lock_guard lock(mutex_);
    rates_[{from, to}] = rate;
}

// Conversions with this percent are refused in a normal reply, with ErrCode 1 and the message. The
// percent is looked up by exact value, so it must equal the number that arrives in the request.
void FakeExchange::failPercent(double percent, std::string message) {
    std::lock_guard lock(mutex_);
    failing_[percent] = std::move(message);
}

// Unlike failPercent(), this makes the conversion end in an exception instead of an error code. If
// a percent is registered in both, the fault wins.
void FakeExchange::faultPercent(double percent, std::string message) {
    std::lock_guard lock(mutex_);
    faulting_[percent] = std::move(message);
}

// Answers are used up in the order queued, one for each submission of whatever kind.
void FakeExchange::queueAnswer(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
}

// Returns a copy made under the lock, as server threads may still be appending while the caller
// looks through it.
std::vector<FakeExchange::Conversion> FakeExchange::conversions() const {
    std::lock_guard lock(mutex_);
    return conversions_;
}

std::vector<FakeExchange::Submission> FakeExchange::submissions() const {
    std::lock_guard lock(mutex_);
    return submissions_;
}

std::vector<std::string> FakeExchange::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<int> FakeExchange::delAlterIds() const {
    std::lock_guard lock(mutex_);
    return delAlterIds_;
}

// Empties only the logs. Rates, scripted failures and answers not yet used stay in force.
void FakeExchange::clearLog() {
    std::lock_guard lock(mutex_);
    conversions_.clear();
    submissions_.clear();
    calls_.clear();
    delAlterIds_.clear();
}

// Counts how many groups of overlapping conversions ran one after another. Sorted by start, a
// conversion opens a new wave when it begins no earlier than the first end in the current wave.
// With intervals 0-10, 1-12 and 10-20, the second joins the first and firstEnd stays 10; the third
// starts at 10, so the result is 2. An empty log gives 0.
int FakeExchange::waves() const {
    std::vector<Conversion> c = conversions();
    std::sort(c.begin(), c.end(), [](const Conversion& a, const Conversion& b) { return a.start < b.start; });
    int waves = 0;
    Clock::time_point firstEnd{};
    for (const Conversion& x : c) {
        if (waves == 0 || x.start >= firstEnd) {
            ++waves;
            firstEnd = x.end;
        } else {
            firstEnd = std::min(firstEnd, x.end);
        }
    }
    return waves;
}

// Takes mutex_ itself, so handlers call it before they lock.
void FakeExchange::note(const char* op) {
    std::lock_guard lock(mutex_);
    calls_.push_back(op);
}

bool FakeExchange::GetConvertCurrencyByCode(Context&, double p_Percent, double p_Summ_From,
                                            const std::string& p_Code_Val_From, const std::string& p_Code_Val_To,
                                            double& p_Summ_To, std::string& ErrMsg, int& ErrCode) {
    // Taken before the delay, so the logged interval covers it and parallel conversions show up as
    // overlapping in waves().
    const Clock::time_point start = Clock::now();
    note("GetConvertCurrencyByCode");
    // Sleeps without holding mutex_; under the lock the conversions would be served one by one.
    if (const int ms = conversionDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard lock(mutex_);
    // Logged before the outcome is decided, so faulted and refused conversions appear as well.
    conversions_.push_back({p_Percent, p_Summ_From, p_Code_Val_From, p_Code_Val_To, start, Clock::now()});
    if (auto f = faulting_.find(p_Percent); f != faulting_.end())
        throw soap::RemoteError("SOAP-ENV:Server", f->second);
    if (auto f = failing_.find(p_Percent); f != failing_.end()) {
        // A refusal still returns true: the error travels in ErrCode and ErrMsg, and p_Summ_To is
        // left untouched.
        ErrCode = 1;
        ErrMsg = f->second;
        return true;
    }
    auto r = rates_.find({p_Code_Val_From, p_Code_Val_To});
    if (r == rates_.end()) {
        ErrCode = 1;
        ErrMsg = "Нет курса " + p_Code_Val_From + " к " + p_Code_Val_To;
        return true;
    }
    // The percent is added on top of the converted sum, then rounded to two decimals whatever the
    // currency. For 10.01 at rate 3.2 and 5 percent: 32.032 becomes 33.6336, then 33.63.
    p_Summ_To = std::round(p_Summ_From * r->second * (1 + p_Percent / 100) * 100) / 100;
    ErrCode = 0;
    ErrMsg.clear();
    return true;
}

bool FakeExchange::GetPeriodState(Context&, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) {
    note("GetPeriodState");
    std::lock_guard lock(mutex_);
    // The state is filled in even when periodAnswer carries an error.
    PeriodData.per_ID_State = 3;
    ErrCode = periodAnswer.errCode;
    ErrMsg = periodAnswer.errMsg;
    return true;
}

// Shared body of the six add and edit handlers below. The payment and delivery pointers are null
// for the opposite demands, whose calls carry no such data, and the log then holds empty optionals
// for them.
bool FakeExchange::submission(const char* op, const Context& ctx, const TDemandInfo& d, const TPaymentCondition* pc,
                              const TDeliveryPeriod* dp, int& idGood, int& idDemand, std::string& msg, int& code) {
    note(op);
    std::lock_guard lock(mutex_);
    // The request header is stored with the demand, so a test can check what the client sent
    // alongside it.
    Submission s{op, d, std::nullopt, std::nullopt, ctx.header};
    if (pc)
        s.payment = *pc;
    if (dp)
        s.delivery = *dp;
    submissions_.push_back(std::move(s));
    // With nothing queued, the reply is a default-constructed Answer.
    Answer a;
    if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
    }
    code = a.errCode;
    msg = a.errMsg;
    idGood = a.idGoodNew;
    idDemand = a.idDemandNew;
    return true;
}

bool FakeExchange::EditEngDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                 const TDeliveryPeriod& dp, int& g, int& d, std::string& m, int& c) {
    return submission("EditEngDemand", ctx, v, &pc, &dp, g, d, m, c);
}
bool FakeExchange::EditEngCombinedDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                         const TDeliveryPeriod& dp, int& g, int& d, std::string& m, int& c) {
    return submission("EditEngCombinedDemand", ctx, v, &pc, &dp, g, d, m, c);
}
bool FakeExchange::AddOppositeDemand(Context& ctx, const TDemandInfo& v, int& g, int& d, std::string& m, int& c) {
    return submission("AddOppositeDemand", ctx, v, nullptr, nullptr, g, d, m, c);
}
bool FakeExchange::AddOppositeCombDemand(Context& ctx, const TDemandInfo& v, int& g, int& d, std::string& m,
                                         int& c) {
    return submission("AddOppositeCombDemand", ctx, v, nullptr, nullptr, g, d, m, c);
}
bool FakeExchange::AddAlterDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                  const TDeliveryPeriod& dp, int& g, int& d, std::string& m, int& c) {
    return submission("AddAlterDemand", ctx, v, &pc, &dp, g, d, m, c);
}
bool FakeExchange::AddAlterCombDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                      const TDeliveryPeriod& dp, int& g, int& d, std::string& m, int& c) {
    return submission("AddAlterCombDemand", ctx, v, &pc, &dp, g, d, m, c);
}

bool FakeExchange::DelAlterDemand(Context&, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) {
    note("DelAlterDemand");
    std::lock_guard lock(mutex_);
    delAlterIds_.push_back(p_ID_Demand);
    ErrCode = delAlterAnswer.errCode;
    ErrMsg = delAlterAnswer.errMsg;
    return true;
}

// --- the fixture ---------------------------------------------------------------------------------------

PricingFixture::PricingFixture(FakeExchange& ex) : exchange(ex) {
    // CurrencyList is global, so the old value is kept for the destructor to put back.
    savedCurrencies_ = CurrencyList;
    // A flat list with four strings per currency; the first two are the same id and code that go
    // into cdsCurrency below.
    CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "0", "392", "JPY", "0", "0", "414", "KWD", "3", "0"};
    settings = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")), [](const QString&) {});
    settings->setAppCaption(QStringLiteral("Vemlodesk 1.0.0.1 - Тест"));
    defineDemandInfo(cdsDemandInfo);
    defineCombinedDemands(cdsCombinedDemands);
    defineCurrency(cdsCurrency);
    defineCountryFirmMade(cdsCountryFirmMade);
    defineDemands(cdsDemands);
    defineAlterDemands(cdsAlterDemands);
    defineAlterCombinedDemands(cdsAlterCombinedDemands);
    // Only the first entry spells out std::pair: it fixes the element type of the list, and the
    // braced entries after it convert to that type.
    for (auto [id, code] : {std::pair{"933", "BYN"}, {"840", "USD"}, {"392", "JPY"}, {"414", "KWD"}}) {
        cdsCurrency.append();
        cdsCurrency.setValue(QStringLiteral("ID"), QString::fromLatin1(id));
        cdsCurrency.setValue(QStringLiteral("Value"), QString::fromLatin1(code));
        cdsCurrency.setValue(QStringLiteral("NAME_VAL"), QString::fromLatin1(code));
        cdsCurrency.post();
    }
    cdsCountryFirmMade.append();
    cdsCountryFirmMade.setValue(QStringLiteral("FirmMade"), QStringLiteral("ОАО «Завод»"));
    cdsCountryFirmMade.setValue(QStringLiteral("Country"), QStringLiteral("112"));
    cdsCountryFirmMade.setValue(QStringLiteral("CountryFirmMade"), QStringLiteral("112 - ОАО «Завод»"));
    cdsCountryFirmMade.post();
    ClearPaymentCondition(paymentCondition);
    paymentCondition.p_P_C_TEXT = "Предоплата 50%";
    ClearDeliveryPeriod(deliveryPeriod);
    deliveryPeriod.p_D_P_TEXT = "В течение 30 дней";

    soap::HttpOptions options;
    options.url = exchange.url();
    server = std::make_unique<IBrovServer>(options);
    // Initialised by position, so the arguments must follow the declaration order of
    // TDemandContext. The lambdas capture this and read sessionType, mode and loading when called,
    // so a test can change those fields at any time, but the fixture must stay at the same
    // address.
    context = std::make_unique<TDemandContext>(TDemandContext{
        *settings, *server, header, periodData, paymentCondition, deliveryPeriod, idNewDemand, idNewGood, dialogs,
        [this] { server->setHeader(header); }, [this] { return sessionType; }, [this] { return mode; },
        [this] { return loading; },
        [this](double, const QString&, const QString&, bool refresh) {
            // Steps, locks, errors and page changes go into one list, which lets a test check
            // their order relative to each other.
            events.push_back(std::string("step ") + (refresh ? "1" : "0"));
        },
        [this](bool lock) { events.push_back(lock ? "lock 1" : "lock 0"); },
        [this](const std::exception& e) { events.push_back(std::string("error ") + e.what()); },
        [this] { events.push_back("page"); }, [this] { events.push_back("alter"); },
        [this] { ++valuesChanged; }});
    TDemandTables tables{cdsDemandInfo, cdsCombinedDemands, cdsCurrency, cdsCountryFirmMade,
                         cdsDemands,    cdsAlterDemands,    cdsAlterCombinedDemands};
    pricing = std::make_unique<TDemandPricing>(tables, *context);
    submission = std::make_unique<TDemandSubmission>(*pricing, tables, *context);
}

PricingFixture::~PricingFixture() {
    CurrencyList = savedCurrencies_;
}

// Replaces the previous lot entirely: one row for the lot, one for each good, and a matching list
// row with BuyCount 0. Afterwards the first good is current.
void PricingFixture::load(const Lot& lot) {
    cdsDemandInfo.clear();
    cdsCombinedDemands.clear();
    cdsDemandInfo.append();
    auto set = [this](const char* f, const QVariant& v) { cdsDemandInfo.setValue(QString::fromLatin1(f), v); };
    set("IdDemand", lot.idDemand);
    set("IdGood", lot.idGood);
    set("NumLot", lot.numLot);
    set("BaseGood", lot.baseGood);
    set("NameGood", QStringLiteral("Арматура А500С"));
    set("Sort", lot.baseGood > 0 ? QStringLiteral("Сборный") : QStringLiteral("12 мм"));
    set("CodeTNVED", QStringLiteral("7214200000"));
    set("PriceStep", lot.priceStep);
    set("MaxCost", lot.maxCost);
    set("PriceOffer", lot.priceOffer);
    // The lot's quantity is the sum over its goods, so goods of 2 and 3 give 5, and a lot without
    // goods gives 0.
    double lotValue = 0;
    for (const Good& g : lot.goods)
        lotValue += g.lotValue;
    set("LotValue", lotValue);
    set("EdIzm", QStringLiteral("т"));
    set("Valuta", lot.valuta);
    set("IdClient", QStringLiteral("4512"));
    set("BranchID", 77);
    set("Fund", 3);
    set("Location", QStringLiteral("Минск, склад 2"));
    set("IdUslPost", QStringLiteral("FCA"));
    set("DeliveryCondition", QStringLiteral("Самовывоз\r\nсо склада"));
    set("DeliveryPeriod", QStringLiteral("30 дней\nпосле оплаты"));
    set("UslOpl", QStringLiteral("Предоплата\n50%"));
    set("AddInformation", QStringLiteral("Сертификат качества"));
    set("ActValue", lot.actValue);
    set("BaseActValue", lot.baseActValue);
    set("Kotirovka", lot.kotirovka);
    set("CODEVALKOTIROVKA", lot.codeValKotirovka);
    set("Premium", QStringLiteral("0"));
    set("CUR_PREMIUM", QStringLiteral("0"));
    cdsDemandInfo.post();
    // Goods are numbered from 1 in the order given, starting afresh on each load.
    int pos = 1;
    for (const Good& g : lot.goods) {
        cdsCombinedDemands.append();
        auto gs = [this](const char* f, const QVariant& v) { cdsCombinedDemands.setValue(QString::fromLatin1(f), v); };
        gs("IdGood", g.idGood);
        gs("NumLot", pos++);
        gs("NameGood", QStringLiteral("Товар %1").arg(g.idGood));
        gs("Premium", g.premium);
        gs("CurPrice", g.curPrice);
        // A negative base price means "same as the current price": 120 with a base of -1 stores
        // 120, while a base of 0 is kept as 0. LotValueBase below follows the same rule.
        gs("CurPriceBase", g.curPriceBase < 0 ? g.curPrice : g.curPriceBase);
        gs("LotValue", g.lotValue);
        gs("LotValueBase", g.lotValueBase < 0 ? g.lotValue : g.lotValueBase);
        gs("PriceOffer", g.priceOffer);
        gs("Price", g.curPrice);
        gs("MaxCurPrice", g.maxCurPrice);
        cdsCombinedDemands.post();
    }
    // Adding rows moves the cursor, so it is brought back to the first good.
    cdsCombinedDemands.first();
    // Makes the lot's currency the current row; lot.valuta should be one of the four codes added
    // by the constructor.
    cdsCurrency.locate(QStringLiteral("Value"), lot.valuta);
    focusListRow(lot.idDemand, lot.baseGood, 0);
}

// Leaves the list with this single row, so a test can change the selected demand or its BuyCount
// without reloading the lot.
void PricingFixture::focusListRow(int idDemand, int baseGood, int buyCount) {
    cdsDemands.clear();
    cdsDemands.append();
    cdsDemands.setValue(QStringLiteral("IdDemand"), idDemand);
    cdsDemands.setValue(QStringLiteral("BaseGood"), baseGood);
    cdsDemands.setValue(QStringLiteral("BuyCount"), buyCount);
    cdsDemands.post();
}

// Reads by zero-based row position, leaving the current good where it is.
double PricingFixture::goodFloat(int pos, const char* field) const {
    return cdsCombinedDemands.rowAt(pos).asFloat(cdsCombinedDemands.fieldIndex(QString::fromLatin1(field)));
}

QString PricingFixture::goodText(int pos, const char* field) const {
    return cdsCombinedDemands.rowAt(pos).asString(cdsCombinedDemands.fieldIndex(QString::fromLatin1(field)));
}

// Writes both tables as name=value text, one line per row, so that two dumps can be compared to
// see whether an operation changed anything. The current good is included because a moved cursor
// is a change too.
std::string PricingFixture::dump() const {
    std::ostringstream out;
    auto table = [&out](const vemlo::MemTable& t) {
        for (int r = 0; r < t.rowCount(); ++r) {
            for (int f = 0; f < t.fieldCount(); ++f)
                out << t.field(f).name.toStdString() << '=' << t.rowAt(r).value(f).toString().toStdString() << ';';
            out << '\n';
        }
    };
    table(cdsDemandInfo);
    table(cdsCombinedDemands);
    out << "current good " << cdsCombinedDemands.recNo() << '\n';
    return out.str();
}

} // namespace demands::test

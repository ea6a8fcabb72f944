#pragma once
// A trading server faked in-process (the IBrovServer skeleton over loopback HTTP) that records the
// conversions and submissions it received, and the demand tables with a pricing unit around them.
#include "base/AppSettings.h"
#include "demands/DemandPricing.h"
#include "demands/DemandSubmission.h"
#include "data/MemTable.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace demands::test {

using Clock = std::chrono::steady_clock;

class FakeExchange : public IBrovServerImpl {
public:
    struct Conversion {
        double percent;
        double sumFrom;
        std::string from;
        std::string to;
        Clock::time_point start;
        Clock::time_point end;
    };
    struct Submission {
        std::string operation;
        TDemandInfo demand;
        std::optional<TPaymentCondition> payment;
        std::optional<TDeliveryPeriod> delivery;
        std::optional<TTraderHeader> header;
    };
    struct Answer {
        int errCode = 0;
        std::string errMsg;
        int idGoodNew = 0;
        int idDemandNew = 0;
    };

    FakeExchange();
    ~FakeExchange() override;
    std::string url() const;

    // Rate of one unit of `from` in `to`; the answer is sum * rate * (1 + percent / 100) to 2 decimals.
    void setRate(const std::string& from, const std::string& to, double rate);
    // A conversion with this percent answers ErrCode 1 and this text.
    void failPercent(double percent, std::string message);
    // A conversion with this percent answers with a SOAP fault of this text.
    void faultPercent(double percent, std::string message);
    std::atomic<int> conversionDelayMs{0};
    // Answers of the submissions in turn (then: ErrCode 0, identifiers 0).
    void queueAnswer(Answer a);
    Answer periodAnswer;   // GetPeriodState
    Answer delAlterAnswer; // DelAlterDemand

    std::vector<Conversion> conversions() const;
    std::vector<Submission> submissions() const;
    std::vector<std::string> calls() const; // every operation, in order
    std::vector<int> delAlterIds() const;
    void clearLog();
    // Round trips: a call that starts after the first end of the calls before it starts a new one.
    int waves() const;

    bool GetConvertCurrencyByCode(Context& ctx, double p_Percent, double p_Summ_From, const std::string& p_Code_Val_From,
                                  const std::string& p_Code_Val_To, double& p_Summ_To, std::string& ErrMsg,
                                  int& ErrCode) override;
    bool GetPeriodState(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) override;
    bool EditEngDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                       const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                       std::string& ErrMsg, int& ErrCode) override;
    bool EditEngCombinedDemand(Context& ctx, const TDemandInfo& v_DemandInfo,
                               const TPaymentCondition& v_PaymentCondition, const TDeliveryPeriod& v_DeliveryPeriod,
                               int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW, std::string& ErrMsg, int& ErrCode) override;
    bool AddOppositeDemand(Context& ctx, const TDemandInfo& v_DemandInfo, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                           std::string& ErrMsg, int& ErrCode) override;
    bool AddOppositeCombDemand(Context& ctx, const TDemandInfo& v_DemandInfo, int& p_ID_GOOD_NEW,
                               int& p_ID_Demand_NEW, std::string& ErrMsg, int& ErrCode) override;
    bool AddAlterDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                        const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                        std::string& ErrMsg, int& ErrCode) override;
    bool AddAlterCombDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                            const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                            std::string& ErrMsg, int& ErrCode) override;
    bool DelAlterDemand(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) override;

private:
    bool submission(const char* op, const Context& ctx, const TDemandInfo& d, const TPaymentCondition* pc,
                    const TDeliveryPeriod* dp, int& idGood, int& idDemand, std::string& msg, int& code);
    void note(const char* op);

    struct Http;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, double> rates_;
    std::map<double, std::string> failing_;
    std::map<double, std::string> faulting_;
    std::deque<Answer> answers_;
    std::vector<Conversion> conversions_;
    std::vector<Submission> submissions_;
    std::vector<std::string> calls_;
    std::vector<int> delAlterIds_;
    std::unique_ptr<Http> http_;
};

class RecordingDialogs : public TDemandDialogs {
public:
    struct Box {
        std::string kind; // "information", "error", "question"
        QString caption;
        QString text;
    };
    std::vector<Box> boxes;
    std::deque<bool> answers; // for questions; No when none is left

    void information(const QString& caption, const QString& text) override {
        boxes.push_back({"information", caption, text});
    }
    void error(const QString& caption, const QString& text) override { boxes.push_back({"error", caption, text}); }
    bool question(const QString& caption, const QString& text) override {
        boxes.push_back({"question", caption, text});
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

// One good of a lot.
struct Good {
    int idGood = 1;
    double curPrice = 0;
    double lotValue = 1;
    QString premium = QStringLiteral("0");
    double priceOffer = 0;
    double maxCurPrice = 0;
    double curPriceBase = -1;   // -1: as curPrice
    double lotValueBase = -1;   // -1: as lotValue
};

// The demand of the panel.
struct Lot {
    int idDemand = 7001;
    int idGood = 501;
    int numLot = 12;
    int baseGood = 0;
    QString valuta = QStringLiteral("BYN");
    QString actValue = QStringLiteral("20");
    QString baseActValue = QStringLiteral("20");
    double priceStep = 0.5;
    double maxCost = 0;
    double priceOffer = 0;
    QString kotirovka;
    QString codeValKotirovka = QStringLiteral("USD");
    std::vector<Good> goods;
};

// The unit over its tables, a fake exchange and recorded callbacks. Currencies: BYN and USD with 2
// decimals, JPY with 0, KWD with 3.
class PricingFixture {
public:
    explicit PricingFixture(FakeExchange& exchange);
    ~PricingFixture();

    void load(const Lot& lot);
    // The focused row of the list page.
    void focusListRow(int idDemand, int baseGood, int buyCount);

    double demandFloat(const char* field) const { return cdsDemandInfo.asFloat(QString::fromLatin1(field)); }
    QString demandText(const char* field) const { return cdsDemandInfo.asString(QString::fromLatin1(field)); }
    double goodFloat(int pos, const char* field) const;
    QString goodText(int pos, const char* field) const;
    // Every field of both tables as text, for comparing two runs.
    std::string dump() const;

    FakeExchange& exchange;
    QTemporaryDir dir;
    std::unique_ptr<TAppSettings> settings;
    vemlo::MemTable cdsDemandInfo, cdsCombinedDemands, cdsCurrency, cdsCountryFirmMade, cdsDemands, cdsAlterDemands,
        cdsAlterCombinedDemands;
    TTraderHeader header{101, 202, 1, 303, 4, 2, "ключ"};
    TPeriodData periodData;
    TPaymentCondition paymentCondition;
    TDeliveryPeriod deliveryPeriod;
    int idNewDemand = 0;
    int idNewGood = 0;
    int sessionType = 0;
    int mode = 2;
    bool loading = false;
    RecordingDialogs dialogs;
    std::unique_ptr<IBrovServer> server;
    std::unique_ptr<TDemandContext> context;
    std::unique_ptr<TDemandPricing> pricing;
    std::unique_ptr<TDemandSubmission> submission;

    // Recorded callbacks.
    std::vector<std::string> events; // "lock 1", "lock 0", "error <text>", "page", "alter", "step <refresh>"
    int valuesChanged = 0;

private:
    QStringList savedCurrencies_;
};

} // namespace demands::test

// The core's workers and data module against the stand-in exchange, with its injected faults.
#include "base/Globals.h"
#include "core/GetPeriodStateThread.h"
#include "core/GlobalDataModule.h"
#include "core/TestClock.h"
#include "exchange/ExchangeProcess.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/support/ExchangeLogin.h"

#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vemlo {
namespace {

using test::pumpUntil;

// Gives each test its own exchange process, logged-in header and fake clock. The worker from
// periodWorker() reports into results, running, errors and statuses and writes into period and
// session, so it must be destroyed before the fixture; the tests keep it in a local variable.
class ExchangeWorkers : public ::testing::Test {
protected:
    static constexpr int kLiveSession = 118;

    // The exchange is started first because the login is a real request to it.
    void SetUp() override {
        ex.start();
        settings = test::makeSettings(dir, ex.tradingEndpoint());
        header = login("kovalev", "Prodavec-1");
    }

    TTraderHeader login(const std::string& name, const std::string& password) {
        soap::HttpOptions o;
        o.url = ex.loginEndpoint();
        return testing_support::traderHeader(testing_support::loginByPassword(o, name, password), kLiveSession);
    }

    int callsOf(const std::string& operation) {
        int n = 0;
        for (const exchange::LoggedCall& c : ex.control().calls())
            n += c.operation == operation;
        return n;
    }

    std::unique_ptr<TGetPeriodStateThread> periodWorker() {
        return std::make_unique<TGetPeriodStateThread>(
            *settings, header, period, session, [this] { ++results; },
            [this](int n) {
                running.push_back(n);
                // Tests that set no hook leave this function empty, and calling an empty
                // std::function would throw.
                if (onRunning)
                    onRunning(n);
            },
            [this](const std::exception& e) {
                errors.push_back(e.what());
                auto* t = dynamic_cast<const soap::TransportError*>(&e);
                // Pushing -1 for other kinds of error keeps statuses as long as errors, so equal
                // indexes describe one failure.
                statuses.push_back(t ? t->status() : -1);
            },
            &clock);
    }

    exchange::ExchangeProcess ex;
    QTemporaryDir dir;
    std::unique_ptr<TAppSettings> settings;
    TTraderHeader header;
    TestClock clock;
    TPeriodData period;
    TSessionData session;
    int results = 0;
    std::vector<int> running;
    std::function<void(int)> onRunning;
    std::vector<std::string> errors;
    std::vector<int> statuses;
};

TEST_F(ExchangeWorkers, PeriodStateArrivesInTheSharedRecords) {
    auto w = periodWorker();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 1; }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(results, 1);
    EXPECT_NE(period.per_ID_Period, 0);
    EXPECT_FALSE(period.per_Name_Type_Period.empty());
    EXPECT_NE(period.per_Cur_Time, 0.0);
    EXPECT_FALSE(session.s_NameSession.empty());
}

TEST_F(ExchangeWorkers, FiveTransportFailuresStaySilentTheSixthIsReportedAndASuccessResets) {
    ex.control().inject({"GetPeriodState", "status", 6, 0, 503});
    auto w = periodWorker();
    w->wake();
    for (int i = 1; i <= 5; ++i) {
        // Both conditions are needed: wait number i has begun and the worker still sits in it, so
        // the advance below ends that wait and not an earlier one.
        ASSERT_TRUE(pumpUntil([&] { return clock.waitsStarted() == i && clock.waiters() == 1; })) << i;
        EXPECT_TRUE(errors.empty()) << "failure " << i << " was reported";
        clock.advance(5s);
    }
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(statuses[0], 503);
    // Five waits for six failures: the sixth is reported without a further retry wait.
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(5, 5s));
    EXPECT_EQ(results, 0);

    w->wake(); // the fault is used up
    // Each of the six failed attempts counts as a cycle, so the success is number 7.
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 7; }));
    EXPECT_EQ(results, 1);
    EXPECT_EQ(w->transportFailures(), 0);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ExchangeWorkers, ErrCode37FromGetSessionStateLeadsToTheFifteenSecondRetry) {
    exchange::FaultSpec busy;
    busy.operation = "GetSessionState";
    busy.kind = "errCode";
    busy.count = 2;
    busy.errCode = trading::ErrCode::PeriodStateBusy;
    busy.errMsg = "Идёт смена периода";
    ex.control().inject(busy);
    auto w = periodWorker();
    w->wake();
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return clock.waitsStarted() == i && clock.waiters() == 1; })) << i;
        clock.advance(15s);
    }
    ASSERT_TRUE(pumpUntil([&] { return results == 1; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(2, 15s));
    EXPECT_EQ(callsOf("GetSessionState"), 3);
}

TEST_F(ExchangeWorkers, TwoWakeUpsDuringOneCycleGiveExactlyOneMoreCycle) {
    auto w = periodWorker();
    bool wokenTwice = false;
    onRunning = [&](int n) {
        // The flag matters in the second cycle, which also starts with n equal to 1: without it,
        // that cycle would wake the worker again and the cycles would not stop at two.
        if (n == 1 && !wokenTwice) { // the first cycle has begun and not yet called the server
            wokenTwice = true;
            w->wake();
            w->wake();
        }
    };
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 2; }));
    EXPECT_FALSE(w->wakePending());
    EXPECT_EQ(results, 2);
    // 1 marks the start of a cycle and 0 its end, so two pairs mean two cycles that did not
    // overlap.
    EXPECT_EQ(running, (std::vector<int>{1, 0, 1, 0}));
    w.reset();
    EXPECT_EQ(callsOf("GetPeriodState"), 2);
}

TEST_F(ExchangeWorkers, TerminatingAWaitingWorkerEndsItWithoutCallbacks) {
    // Straight after creation, and after a finished cycle (when it certainly waits for its event).
    periodWorker().reset();
    // Gives callbacks queued before the destruction a chance to run; the checks below would then
    // see them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(running.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(callsOf("GetPeriodState"), 0);

    auto w = periodWorker();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 1; }));
    ASSERT_EQ(results, 1);
    running.clear();
    w.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(running.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(results, 1);
    EXPECT_EQ(callsOf("GetPeriodState"), 1);
}

struct ModuleAgainstExchange : ExchangeWorkers {
    std::shared_ptr<test::RecordingReactions> ui = std::make_shared<test::RecordingReactions>();
    std::unique_ptr<TGlobalDataModule> dm;

    // The base runs first because it creates the settings and header used here. clearLists() also
    // zeroes CurrentSessionID, so the session is set after it. The settings are moved into the
    // module, so periodWorker(), which dereferences them, cannot be used in these tests.
    void SetUp() override {
        ExchangeWorkers::SetUp();
        clearLists();
        dm = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), std::move(settings), ui);
        dm->SOAPHeader = header;
        CurrentSessionID = kLiveSession;
    }
    void TearDown() override {
        dm.reset();
        clearLists();
    }
    // These lists and the session id are globals that outlive a fixture; content left by one test
    // would reach the next.
    static void clearLists() {
        for (QStringList* l : {&CurrencyList, &PaymentVolumesList, &PaymentMomentsList, &PaymentConditionsList,
                               &DeliveryMethodsList, &DeliveryTermsList})
            l->clear();
        CurrentSessionID = 0;
    }
    // The thread can end while its result is still queued for this thread, so events are processed
    // once more after isFinished(). The ASSERT leaves only this helper, and the calling test goes
    // on after it.
    void runReferencePass() {
        dm->StartGetIncoterms();
        ASSERT_TRUE(pumpUntil([&] { return dm->GetIncotermsThread()->isFinished(); }));
        QCoreApplication::processEvents();
    }
};

TEST_F(ModuleAgainstExchange, ReferenceDataArrivesCompleteInTheTablesAndLists) {
    runReferencePass();
    for (const auto& b : ui->boxes)
        ADD_FAILURE() << b.text.toStdString();
    EXPECT_EQ(ui->terminations, 0);
    for (const MemTable* t : {&dm->cdsUslPost, &dm->cdsFunds, &dm->cdsAct, &dm->cdsPriceStep})
        EXPECT_GT(t->rowCount(), 0);
    EXPECT_TRUE(dm->cdsLocation.isEmpty());
    for (const QStringList* l : {&PaymentVolumesList, &PaymentMomentsList, &PaymentConditionsList,
                                 &DeliveryMethodsList, &DeliveryTermsList})
        EXPECT_FALSE(l->isEmpty());
    // The lists are flat, with several entries per record: 2 for volumes and 4 for terms. A
    // remainder would mean that a record was cut short.
    EXPECT_EQ(PaymentVolumesList.size() % 2, 0);
    EXPECT_EQ(DeliveryTermsList.size() % 4, 0);
}

TEST_F(ModuleAgainstExchange, FailureOfTheLastCallDeliversNothing) {
    exchange::FaultSpec fault;
    // GetTerm comes last in the pass, so the other answers have already arrived when it fails, and
    // still none of them may reach the tables or lists.
    fault.operation = "GetTerm";
    fault.kind = "errCode";
    fault.errCode = 5;
    fault.errMsg = "Сроки поставки недоступны";
    ex.control().inject(fault);
    runReferencePass();
    EXPECT_TRUE(dm->cdsFunds.isEmpty());
    EXPECT_TRUE(dm->cdsAct.isEmpty());
    EXPECT_TRUE(PaymentVolumesList.isEmpty());
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "Сроки поставки недоступны");
    EXPECT_EQ(ui->terminations, 1);
    EXPECT_TRUE(dm->MainWindowCancelled);
}

TEST_F(ModuleAgainstExchange, CurrencyListAndDirectionFromTheExchange) {
    EXPECT_TRUE(dm->LoadCurrencyList());
    ASSERT_GE(CurrencyList.size(), 4);
    EXPECT_EQ(CurrencyList.size() % 4, 0);
    // Four entries form one currency, and the check visits the second of each: indexes 1, 5, 9 and
    // so on.
    for (int i = 1; i < CurrencyList.size(); i += 4)
        EXPECT_EQ(CurrencyList[i], CurrencyList[i].toUpper());
    std::string errMsg;
    ASSERT_EQ(dm->GetDirection(errMsg), 0) << errMsg;
    EXPECT_EQ(dm->SOAPHeader.ID_Naprav, trading::Direction::Seller) << "kovalev sells";
    EXPECT_EQ(dm->SOAPHeader.SessionKey, header.SessionKey);
}

} // namespace
} // namespace vemlo

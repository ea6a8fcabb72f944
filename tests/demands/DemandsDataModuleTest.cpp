// The demands data model and its four workers against a loopback trading server: the list operations
// and their inputs, the page take-over, the selection, the countdown, the details and their repetition
// rules, the counter-demand chain, the direct calls and the callbacks.
#include "demands/DemandsDataModule.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/demands/DemandRows.h"
#include "tests/demands/DemandsFakeServer.h"

#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "core/TestClock.h"
#include "data/DayCount.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

namespace vemlo {
namespace {

using namespace vemlo::test;
// Times are day counts held in a double, where 1 is a whole day.
constexpr double kHour = 1.0 / 24.0;
// Must match DemandRow::idTrader and goes into the header below. A leading bid from this trader is
// its own, one from any other number is a rival's.
constexpr int kTrader = 5;

// Reads every value as text, so numbers are compared with strings such as "100".
QString at(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

// Keeps the table's row order, so a comparison also checks the sorting and the number of rows.
QStringList column(const MemTable& t, const char* field) {
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r)
        out << at(t, r, field);
    return out;
}

// The good's id links the record to the goods answer registered under the same id with setGoods;
// without that answer the details would have no goods to show.
TDemandInfo demandRecord(int idGood, int numLot) {
    TDemandInfo r;
    r.p_ID_GOOD = idGood;
    r.p_NUM_LOT = numLot;
    r.p_NAME_GOOD = "Доска";
    r.p_ACT_Value = "20";
    r.p_ACT_Trader_Value = "20";
    r.p_PRICE = 1200;
    r.p_PRICE_STEP = 5;
    r.p_NAME_ENG = "BYN";
    return r;
}

// Runs the module against a local server with a test clock and a settable current time. Work goes
// through background workers, so a test starts an operation, pumps the event loop until a callback
// has left its mark in the fields below, and only then looks at the tables. The module refers to
// the global data module and its callbacks refer to this fixture, so it has to go before either of
// them.
struct Demands : ::testing::Test {
    DemandsFakeServer server;
    QTemporaryDir dir;
    TestClock clock;
    // Taken when the fixture is constructed, before SetUp replaces the list, so TearDown can put
    // the original back.
    QStringList savedCurrencies = CurrencyList;
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDemandsDataModule> dm;
    // Half an hour after the default posting time of a row. With the two-hour period set in SetUp,
    // a default demand has 01:30:00 left.
    double now = toDayCount(QDateTime(QDate(2026, 12, 20), QTime(10, 30), Qt::UTC));

    // The callbacks only count or record. Tests wait for these values to change and use them to
    // prove that a callback did not come.
    int refreshes = 0, alterCleared = 0, headers = 0;
    std::vector<bool> locks;
    std::vector<std::tuple<double, QString, QString, bool>> priceSteps;
    std::vector<QString> errors;
    std::function<void()> onError; // looks at the tables when the error arrives

    // The program-wide settings and the server's answers are in place before the module is built
    // at the end, so no test starts from values left by an earlier one.
    void SetUp() override {
        CurrencyList = {"933", "BYN", "2", "1"};
        PageRowCount = 2;
        TradeDirection = trading::Direction::Buyer;
        CurrentSessionType = trading::SessionType::Ordinary;
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, server.url()));
        global->SOAPHeader = TTraderHeader{kTrader, 3, trading::Direction::Buyer, 42, 1, 1, "ключ"};
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        global->PeriodData.per_Sound_Time_Begin = 2 * kHour;
        server.setResponse("GetVal", "933\tBYN\n");
        server.setResponse("GetCountryMaker", "Беларусь\tООО Лес\n");
        // Demand 1000 with good 100 is what a default DemandRow names, so the details of a default
        // page can be fetched without further setup.
        server.setDemand(1000, demandRecord(100, 1));
        server.setGoods(100, goodsRow(100, "100", "10"));
        makeModule();
    }
    void TearDown() override {
        // The module goes first, while the settings and the global data module it works with are
        // still as the test had them.
        dm.reset();
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
    }
    // Connects each callback to a recording field and hands over both time sources: the test clock
    // for the waits of the workers, and the lambda for the current time used by the countdown.
    void makeModule() {
        TDemandsCallbacks cb;
        cb.RefreshInterface = [this] { ++refreshes; };
        // Counts the call and passes it on, because the direct calls really need the header to be
        // loaded.
        cb.SendSOAPHeader = [this] {
            ++headers;
            global->SendSOAPHeader();
        };
        cb.LockInterface = [this](bool lock) { locks.push_back(lock); };
        cb.GetAlterDemandInfo = [this] { ++alterCleared; };
        cb.SetPriceStep = [this](double s, const QString& a, const QString& c, bool n) {
            priceSteps.emplace_back(s, a, c, n);
        };
        // The text is recorded before the hook runs, and the hook runs inside the callback. It
        // therefore sees the tables exactly as a screen would at the moment of the error.
        cb.Error = [this](const std::exception& e) {
            errors.push_back(QString::fromUtf8(e.what()));
            if (onError)
                onError();
        };
        // Assigning alone would build the new module while the old one still lives; the reset
        // makes sure that there is never more than one.
        dm.reset();
        dm = std::make_unique<TDemandsDataModule>(*global, cb, TDemandsOptions{&clock, [this] { return now; }});
    }
    // A worker that has been woken but has not begun has nothing running yet, so the pending wake
    // has to be checked too.
    bool idle() {
        return dm->demandsWorker().running() == 0 && !dm->demandsWorker().wakePending() &&
               dm->demandInfoWorker().running() == 0 && !dm->demandInfoWorker().wakePending() &&
               dm->alterDemandsWorker().running() == 0 && !dm->alterDemandsWorker().wakePending() &&
               dm->alterDemandInfoWorker().running() == 0 && !dm->alterDemandInfoWorker().wakePending();
    }
    // Lets every woken worker finish its cycle and hand over.
    void settle() {
        // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
        // as failed but goes on.
        ASSERT_TRUE(pumpUntil([&] { return idle(); }));
        // One worker's result can start another, as when a page that follows a submission asks for
        // the details. The pause lets such queued work begin, and the second wait sees it through.
        QTest::qWait(30);
        ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    }
    // Sends one page through the worker and waits for its refresh. The refresh count is read
    // before the request, so a refresh from an earlier page can't be taken for this one. Not
    // usable for a failing answer, which brings no refresh.
    void page(const std::string& response, int frame = 1) {
        server.setResponse("GetFilterDemands", response);
        const int before = refreshes;
        dm->UpdateDemands(frame);
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before; }));
        settle();
    }
    // Makes a page without server or worker by running the row reader directly on the text. The
    // total read from the rows is then replaced by the given count, so a page of one row can claim
    // to belong to a list of eleven.
    static TDemandsPage pageOf(std::initializer_list<DemandRow> rows, int count) {
        TGetDemandsDataModuleThread d;
        TDemandsPage p;
        d.GetAllDemands(demandsText(rows), kTrader, trading::PeriodState::Active, 2 * kHour, p.DemandsCount);
        p.Demands = d.cdsDemandsThread;
        p.DatePost = d.cdsDatePostThread;
        p.DemandsCount = count;
        return p;
    }
};

// --- the list ----------------------------------------------------------------------------------------------

TEST_F(Demands, ListOperationFollowsTheTradersDirectionAndCarriesEveryInput) {
    // Each case switches direction and session and then asks for own or all demands. A buyer's own
    // demands are asked with the opposite side in an ordinary session (Seller) and with the
    // buyer's side in a reversed one; the other operations are expected to report -1.
    struct Case {
        int idTrader, direction, sessionType;
        const char* operation; // null: no call
        int naprav;
    };
    using namespace trading;
    const Case cases[] = {
        {0, Direction::Buyer, SessionType::Ordinary, "GetFilterDemands", -1},
        {kTrader, Direction::Seller, SessionType::Ordinary, "GetOwnFilterDemands", -1},
        {kTrader, Direction::Buyer, SessionType::Ordinary, "GetOwnBuyFilterDemands", Direction::Seller},
        {kTrader, Direction::Buyer, SessionType::Reversed, "GetOwnBuyFilterDemands", Direction::Buyer},
        {kTrader, 0, SessionType::Ordinary, nullptr, -1},
    };
    const std::string response = DemandRow().text();
    // The same row is given to all three operations, so a wrong choice shows up as a wrong name in
    // the call and not as a missing answer.
    for (const char* op : {"GetFilterDemands", "GetOwnFilterDemands", "GetOwnBuyFilterDemands"})
        server.setResponse(op, response);
    PageRowCount = 17;
    // The filter is set once. The cases below don't repeat it, so every call they make must carry
    // the values remembered from here.
    dm->FiltringData(12, "сосна", "", "склад", "м3", "BYN", 10.5, 99.25, 3);
    ASSERT_TRUE(pumpUntil([&] { return refreshes == 1; }));
    settle();
    for (const Case& c : cases) {
        TradeDirection = c.direction;
        CurrentSessionType = c.sessionType;
        const std::size_t calls = server.listCalls().size();
        const int before = refreshes;
        // The second argument reaches the server only when no trader is given; with a trader, the
        // call carries the trader's number instead.
        dm->FilterOwnDemands(c.idTrader, 2);
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before; })) << c.idTrader << " " << c.direction;
        // The screen is still refreshed, but nothing is sent. The case before left one row, so the
        // empty table shows that the old page was really removed.
        if (!c.operation) {
            EXPECT_EQ(server.listCalls().size(), calls) << "no own demands without a direction";
            EXPECT_EQ(dm->cdsDemands.rowCount(), 0);
            EXPECT_EQ(dm->DemandsCount(), 0);
            continue;
        }
        ASSERT_EQ(server.listCalls().size(), calls + 1);
        const DemandsFakeServer::ListCall call = server.listCalls().back();
        EXPECT_EQ(call.operation, c.operation);
        EXPECT_EQ(call.naprav, c.naprav) << c.operation;
        EXPECT_EQ(call.size, 17);
        EXPECT_EQ(call.frameNum, 1);
        EXPECT_EQ(call.numLot, 12);
        EXPECT_EQ(call.orderBy, 3);
        EXPECT_EQ(call.lotValue, 10.5);
        EXPECT_EQ(call.price, 99.25);
        // Text filters are wrapped in percent signs to match anywhere in the field. An empty
        // filter becomes "%%", which matches any text.
        EXPECT_EQ(call.nameGood, "%сосна%");
        EXPECT_EQ(call.sort, "%%");
        EXPECT_EQ(call.deliveryCondition, "%склад%");
        EXPECT_EQ(call.unit, "%м3%");
        EXPECT_EQ(call.currency, "%BYN%");
        if (c.idTrader == 0) {
            EXPECT_EQ(call.flt, 2) << "the kind of demands goes to the filter";
        } else {
            EXPECT_EQ(call.idTrader, kTrader);
        }
        EXPECT_EQ(dm->cdsDemands.rowCount(), 1);
    }
}

// The page shown may not lie beyond the last one, and an empty list still has page 1. With 10
// demands at 5 per page there are 2 pages, so page 3 becomes 2; with 11 there are 3, so page 3
// stays and page 4 becomes 3.
TEST_F(Demands, PageNumberIsCorrectedWhenDemandsDisappear) {
    struct Case {
        int count, rowsPerPage, frame, expected;
    };
    const Case cases[] = {
        {10, 5, 3, 2}, {10, 5, 2, 2}, {11, 5, 3, 3}, {11, 5, 4, 3}, {0, 5, 3, 1}, {0, 5, 1, 1}, {1, 1, 4, 1},
        {3, 2, 2, 2},  {3, 2, 9, 2},
    };
    for (const Case& c : cases) {
        PageRowCount = c.rowsPerPage;
        // Set by hand and followed by a direct hand-over, so the correction is tested without any
        // request.
        dm->FFilter.FrameNum = c.frame;
        dm->OnGetDemands(pageOf({DemandRow()}, c.count));
        EXPECT_EQ(dm->FrameNum(), c.expected) << c.count << "/" << c.rowsPerPage << " on page " << c.frame;
        EXPECT_EQ(dm->DemandsCount(), c.count);
    }

    // Through the worker: the page on display is not asked again; the next refresh asks the corrected one.
    PageRowCount = 2;
    DemandRow r;
    // Three demands at two per page make two pages, so the requested page 3 does not exist.
    r.count = 3;
    page(r.text(), 3);
    EXPECT_EQ(dm->FrameNum(), 2);
    EXPECT_EQ(server.listCalls().size(), 1u);
    EXPECT_EQ(server.listCalls().back().frameNum, 3);
    page(r.text(), dm->FrameNum());
    EXPECT_EQ(server.listCalls().back().frameNum, 2);
}

TEST_F(Demands, SelectionIsKeptByLotNumberAcrossPages) {
    // Checks the model's signals and indexes during every change and aborts the test at the first
    // breach of the rules of Qt models.
    QAbstractItemModelTester tester(&dm->dsDemands, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel selection(&dm->dsDemands);
    dm->setSelectionModels(&selection, nullptr);
    // Lot number and demand id change together. The rows are joined by hand because demandsText
    // takes an initializer list, which can't be filled in a loop.
    auto lots = [](std::initializer_list<int> numbers) {
        std::vector<DemandRow> rows;
        for (int n : numbers) {
            DemandRow r;
            r.numLot = n;
            r.idDemand = 1000 + n;
            rows.push_back(r);
        }
        std::string text;
        for (const DemandRow& r : rows)
            text += r.text();
        return text;
    };
    page(lots({1, 2, 3}));
    // Rows count from 0, so this is lot 3.
    dm->dsDemands.selectRow(&selection, 2);
    ASSERT_EQ(dm->cdsDemands.asInteger("NumLot"), 3);

    // Lot 0 comes in front and lots 1 and 2 are gone. Keeping the row number would select lot 4;
    // keeping the lot number has to find row 1. The table's current row must follow the selection,
    // since other operations read their lot from it.
    page(lots({0, 3, 4, 5}));
    EXPECT_EQ(selection.currentIndex().row(), 1) << "lot 3 moved up a row and stays selected";
    EXPECT_EQ(dm->cdsDemands.asInteger("NumLot"), 3);
    EXPECT_EQ(dm->GetDemandsCount(), 4);

    page(lots({6, 7}));
    EXPECT_FALSE(selection.currentIndex().isValid()) << "lot 3 left the page";
}

// The same lot arrives four times with a growing number of bids. Without bids the counter-demands
// decide the image (4); after that the leader decides it, 0 for this trader and 2 for another, so
// losing and regaining the lead changes it both ways.
TEST_F(Demands, StateImageTurnsFromQueuedToALeadingBidAsBidsArrive) {
    struct Step {
        int buys, leader, image;
    };
    const Step steps[] = {{0, 0, 4}, {1, kTrader, 0}, {2, 8, 2}, {3, kTrader, 0}};
    for (const Step& s : steps) {
        DemandRow r;
        r.alterDemand = 2;
        r.buyCount = s.buys;
        r.idTraderBuy = s.leader;
        page(r.text());
        EXPECT_EQ(dm->cdsDemands.asInteger("IdImage"), s.image) << s.buys << " bids, leader " << s.leader;
    }
}

TEST_F(Demands, CountdownChangesOnlyTheTimeColumnAndNeverGoesNegative) {
    QAbstractItemModelTester tester(&dm->dsDemands, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel selection(&dm->dsDemands);
    dm->setSelectionModels(&selection, nullptr);
    // Three rows with different prefixes: the part before the slash in the time column is the
    // number of bids, 4 for the first row and 0 for the second.
    DemandRow a, b, c;
    b.numLot = 2;
    c.numLot = 3;
    c.datePost = ""; // not counted down
    a.buyCount = 4;
    page(demandsText({a, b, c}));
    dm->dsDemands.selectRow(&selection, 1);

    // The spies are created after the page has arrived, so its own reset is not counted.
    QSignalSpy resets(&dm->dsDemands, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&dm->dsDemands, &QAbstractItemModel::dataChanged);
    const int timeColumn = dm->dsDemands.columnOfField("Time");
    struct Tick {
        double minutesAfterPosting;
        const char* a;
        const char* b;
    };
    // Time left is posting time plus two hours minus the current time: after 31 minutes 01:29:00,
    // after 119.5 minutes 30 seconds. From 121 minutes on the difference is negative and is shown
    // as zero.
    const Tick ticks[] = {{30, "4/01:30:00", "0/01:30:00"}, {31, "4/01:29:00", "0/01:29:00"},
                          {119.5, "4/00:00:30", "0/00:00:30"}, {121, "4/00:00:00", "0/00:00:00"},
                          {600, "4/00:00:00", "0/00:00:00"}};
    const double posted = toDayCount(QDateTime(QDate(2026, 12, 20), QTime(10, 0), Qt::UTC));
    for (const Tick& t : ticks) {
        // A day has 1440 minutes, which turns the minutes into the day count.
        now = posted + t.minutesAfterPosting / 1440.0;
        dm->UpdateTimeInDemands();
        EXPECT_EQ(column(dm->cdsDemands, "Time"), (QStringList{t.a, t.b, ""})) << t.minutesAfterPosting;
        EXPECT_EQ(selection.currentIndex().row(), 1);
        EXPECT_EQ(dm->cdsDemands.asInteger("NumLot"), 2);
    }
    // A reset would lose the user's selection on every tick. Each of the five ticks sends exactly
    // one change for the whole column, even the last, whose texts equal those of the tick before.
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 5);
    for (const QList<QVariant>& args : changes) {
        EXPECT_EQ(args.at(0).toModelIndex().column(), timeColumn);
        EXPECT_EQ(args.at(1).toModelIndex().column(), timeColumn);
        EXPECT_EQ(args.at(0).toModelIndex().row(), 0);
        EXPECT_EQ(args.at(1).toModelIndex().row(), 2);
    }

    // A paused period keeps its times: the tick changes nothing and says nothing.
    global->PeriodData.per_ID_State = trading::PeriodState::Pause;
    // Ten minutes after posting would read 01:50:00 if the times were still counted, so an
    // unchanged zero proves that the pause is respected.
    now = posted + 10.0 / 1440.0;
    dm->UpdateTimeInDemands();
    EXPECT_EQ(column(dm->cdsDemands, "Time"), (QStringList{"4/00:00:00", "0/00:00:00", ""}));
    EXPECT_EQ(changes.count(), 5);
}

TEST_F(Demands, ListFailureReachesTheScreenAndKeepsThePage) {
    page(DemandRow().text());
    // The fault is used up by one call, so the next request below gets the stored answer again.
    server.setFault("GetFilterDemands", {0, false, 1, "Сессия закрыта", 1});
    dm->UpdateDemands(1);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.back(), "Сессия закрыта");
    EXPECT_EQ(dm->cdsDemands.rowCount(), 1);

    // A malformed answer names its row, column and field and changes nothing.
    std::string shortRow = DemandRow().text();
    // Cuts from the second tab to the end of the row. This removes the newline as well, which is
    // why it is added again below.
    shortRow.erase(shortRow.find('\t', shortRow.find('\t') + 1)); // two fields
    // The first row is good and only the second is short: the answer has to be refused as a whole,
    // not taken over up to the bad row.
    server.setResponse("GetFilterDemands", DemandRow().text() + shortRow + "\n");
    dm->UpdateDemands(1);
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors.back(), "Строка 2, столбец 3, поле «IdStatus»: в строке нет такого столбца (столбцов: 2)");
    EXPECT_EQ(dm->cdsDemands.rowCount(), 1);
    // Only the first page refreshed the screen; a failure is reported through the error callback
    // alone.
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Demands, ListTransportFailureIsRetriedQuietlyByTheMachinery) {
    server.setResponse("GetFilterDemands", DemandRow().text());
    // One failed answer at HTTP level, after which the server replies normally. Unlike a refusal
    // from the server, this is not shown to the user at once.
    server.setFault("GetFilterDemands", {503, false, 0, "", 1});
    dm->UpdateDemands(1);
    ASSERT_TRUE(pumpUntil([&] { return clock.waiters() >= 1; })) << "the five-second wait of the first quiet retry";
    EXPECT_EQ(refreshes, 0);
    // The clock is moved only after a worker is known to be waiting on it. A wait begun after the
    // move would still have its five seconds ahead, and the test would hang until its limit.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(pumpUntil([&] { return refreshes == 1; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(server.count("GetFilterDemands"), 2);
    EXPECT_EQ(dm->cdsDemands.rowCount(), 1);
}

// --- details -----------------------------------------------------------------------------------------------

TEST_F(Demands, DetailsAreAskedOnlyWhenSomethingNewIsWanted) {
    struct Step {
        const char* what;
        std::function<void(TDemandsDataModule&)> act;
        bool asks;      // GetDemandInfo called once more
        bool emptied;   // the details tables are empty afterwards
    };
    namespace ActionMode = trading::ActionMode;
    const Step steps[] = {
        {"nothing wanted, nothing shown", [](auto& m) { m.UpdateDemandInfo(0, ActionMode::Information); }, false, true},
        {"a demand", [](auto& m) { m.UpdateDemandInfo(1000, ActionMode::Information); }, true, false},
        {"the same again", [](auto& m) { m.UpdateDemandInfo(1000, ActionMode::Information); }, false, false},
        {"the same in another mode", [](auto& m) { m.UpdateDemandInfo(1000, ActionMode::PurchaseBid); }, true, false},
        {"the same after a submission",
         [](auto& m) {
             // With demand and mode unchanged, only this mark forces the request. It is cleared
             // again so that the following steps are judged without it.
             m.FIdNewDemand = 1000;
             m.UpdateDemandInfo(1000, ActionMode::PurchaseBid);
             m.FIdNewDemand = 0;
         },
         true, false},
        {"the queue without a counter-demand",
         [](auto& m) { m.UpdateDemandInfo(1000, ActionMode::CounterDemandQueue); }, false, true},
        {"for a button, mode 5", [](auto& m) { m.UpdateDemandInfoForBtn(1000, ActionMode::CounterDemandQueue); },
         true, false},
        {"for a button, mode 5 again: never a repetition",
         [](auto& m) { m.UpdateDemandInfoForBtn(1000, ActionMode::CounterDemandQueue); }, true, false},
        {"for a button, the same in mode 4", [](auto& m) { m.UpdateDemandInfoForBtn(1000, ActionMode::Information); },
         true, false},
        {"for a button, mode 4 again", [](auto& m) { m.UpdateDemandInfoForBtn(1000, ActionMode::Information); },
         false, false},
        {"no demand any more", [](auto& m) { m.UpdateDemandInfo(0, ActionMode::Information); }, false, true},
        {"still none", [](auto& m) { m.UpdateDemandInfoForBtn(0, ActionMode::Information); }, false, true},
        {"only remembered for a new demand", [](auto& m) { m.UpdateDemandInfoForAddDemand(1000); }, false, true},
    };
    for (const Step& s : steps) {
        const int before = server.count("GetDemandInfo");
        s.act(*dm);
        // Waiting for rest, not for a call, gives an unwanted request time to appear; otherwise a
        // step that must not ask would pass too early.
        settle();
        EXPECT_EQ(server.count("GetDemandInfo"), before + (s.asks ? 1 : 0)) << s.what;
        EXPECT_EQ(dm->cdsDemandInfo.isEmpty(), s.emptied) << s.what;
        EXPECT_EQ(dm->cdsCombinedDemands.isEmpty(), s.emptied) << s.what;
    }
    // The last step stored the demand without fetching it, which is why the tables were empty
    // though the id is set.
    EXPECT_EQ(dm->FIdDemand, 1000);
    dm->SetDefaultDemandId();
    EXPECT_EQ(dm->FIdDemand, 0);
    EXPECT_EQ(dm->FBtnID, ActionMode::Information);
}

TEST_F(Demands, DetailsArriveWithTheirCallbacksAndTheBuyersFund) {
    QAbstractItemModelTester tester(&dm->dsCombinedDemands, QAbstractItemModelTester::FailureReportingMode::Fatal);
    server.setFund(7);
    dm->UpdateDemandInfo(1000, trading::ActionMode::Information);
    // The price step callback is used here and in later tests as the sign that the details have
    // arrived.
    ASSERT_TRUE(pumpUntil([&] { return !priceSteps.empty(); }));
    // The step, the act value and the currency come from demandRecord.
    EXPECT_EQ(priceSteps.back(), std::make_tuple(5.0, QString("20"), QString("BYN"), true));
    EXPECT_EQ(dm->cdsDemandInfo.asInteger("Fund"), 7);
    EXPECT_EQ(column(dm->cdsCurrency, "NAME_VAL"), QStringList{"BYN"});
    // The two columns of the answer are joined with " - " into one entry for display.
    EXPECT_EQ(column(dm->cdsCountryFirmMade, "CountryFirmMade"), QStringList{"Беларусь - ООО Лес"});
    EXPECT_EQ(column(dm->cdsCombinedDemands, "IdGood"), QStringList{"100"});
    // The server's text contains the demand number, which shows that the terms belong to this
    // demand.
    EXPECT_EQ(dm->PaymentCondition().p_P_C_TEXT, "Оплата заявки 1000");
    EXPECT_EQ(dm->DeliveryPeriod().p_D_P_TEXT, "Поставка заявки 1000");
    EXPECT_TRUE(locks.empty()) << "not the details of a submission";
    settle();
    EXPECT_EQ(dm->FDemandInfoIsRunning, 0) << "the running counter came back to 0";
    // The full sequence of one fetch; a call added, dropped or moved breaks this check.
    EXPECT_EQ((std::vector<std::string>{"GetDemandInfo", "GetVal", "GetBuyerFund", "GetCountryMaker",
                                        "GetCombDemandInfo"}),
              server.calls());

    // A seller gets fund 1 without asking; a refused country list leaves it empty and the details come.
    global->SOAPHeader.ID_Naprav = trading::Direction::Seller;
    // The last value -1 leaves the fault in force instead of using it up after one call.
    server.setFault("GetCountryMaker", {0, false, 1, "Нет данных", -1});
    // The mode differs from the first request. With the same mode this would count as a repetition
    // and nothing would be asked.
    dm->UpdateDemandInfo(1000, trading::ActionMode::Correction);
    ASSERT_TRUE(pumpUntil([&] { return priceSteps.size() == 2; }));
    EXPECT_EQ(dm->cdsDemandInfo.asInteger("Fund"), 1);
    EXPECT_EQ(server.count("GetBuyerFund"), 1);
    EXPECT_TRUE(errors.empty());
}

// While a submission is marked as new, the arrival of a page starts the details request, and the
// arrival of those details unlocks the screen and clears the marks.
TEST_F(Demands, AfterASubmissionTheDetailsComeWithTheNextPageAndUnlockTheScreen) {
    dm->FIdNewDemand = 1000;
    dm->FIdNewGood = 100;
    // Demand and mode are set as if already shown, so the request below can only come from the
    // submission mark.
    dm->FBtnID = trading::ActionMode::PurchaseBid;
    dm->FIdDemand = 1000;
    EXPECT_EQ(server.count("GetDemandInfo"), 0);
    page(DemandRow().text());
    EXPECT_EQ(server.count("GetDemandInfo"), 1) << "asked once the page arrived, though the same demand";
    // One call, and it unlocks: the module itself never asked for a lock here.
    EXPECT_EQ(locks, std::vector<bool>{false});
    // Cleared marks keep the next page from asking for the details again.
    EXPECT_EQ(dm->FIdNewDemand, 0);
    EXPECT_EQ(dm->FIdNewGood, 0);
}

TEST_F(Demands, DetailsFailureEmptiesTheDetailsBeforeTheScreenHearsOfIt) {
    // The tables are filled first, otherwise finding them empty later would prove nothing.
    dm->UpdateDemandInfo(1000, trading::ActionMode::Information);
    ASSERT_TRUE(pumpUntil([&] { return !priceSteps.empty(); }));
    ASSERT_FALSE(dm->cdsDemandInfo.isEmpty());
    bool emptyAtError = false;
    // Evaluated inside the error callback. A check after the wait could not tell whether the
    // tables were emptied before or after the message.
    onError = [&] { emptyAtError = dm->cdsDemandInfo.isEmpty() && dm->cdsCombinedDemands.isEmpty(); };
    // No such demand is registered with the server, so it answers with a refusal.
    dm->UpdateDemandInfo(4040, trading::ActionMode::Information);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.back(), "Заявка 4040 не найдена");
    EXPECT_TRUE(emptyAtError);
}

// --- counter-demands ------------------------------------------------------------------------------------------

TEST_F(Demands, CounterDemandChainShowsTheListThenItsGoodsThenTheLotInTheQueueMode) {
    QAbstractItemModelTester alterTester(&dm->dsAlterDemands, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester goodsTester(&dm->dsAlterCombinedDemands,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel alterSelection(&dm->dsAlterDemands);
    dm->setSelectionModels(nullptr, &alterSelection);
    // Each counter-demand has its own good, 301 and 302, so the goods table tells which of the two
    // was fetched.
    server.setResponse("GetBuyerDemands", alterRow(2001, 0, "10", "2") + alterRow(2002, 0, "0", "2"));
    server.setDemand(2001, demandRecord(301, 1));
    server.setDemand(2002, demandRecord(302, 1));
    server.setGoods(301, goodsRow(301, "90", "4"));
    server.setGoods(302, goodsRow(302, "80", "4"));
    DemandRow r;
    // The lot has to say that it has counter-demands; with the default 0 the list would not be
    // requested at all.
    r.alterDemand = 2;
    page(r.text());

    dm->UpdateAlterDemands();
    // Two detail requests are expected: one for the counter-demand and one for the lot.
    ASSERT_TRUE(pumpUntil([&] { return server.count("GetDemandInfo") == 2 && !priceSteps.empty(); }));
    settle();
    // The counter-demand needs only its record and goods. Currencies, fund and countries are asked
    // for the lot alone.
    EXPECT_EQ((std::vector<std::string>{"GetFilterDemands", "GetBuyerDemands", "GetDemandInfo", "GetCombDemandInfo",
                                        "GetDemandInfo", "GetVal", "GetBuyerFund", "GetCountryMaker",
                                        "GetCombDemandInfo"}),
              server.calls());
    EXPECT_EQ(dm->FIdGood, 100);
    // Nothing was selected before, so the first counter-demand of the list is taken.
    EXPECT_EQ(dm->FIdAlterDemand, 2001);
    EXPECT_EQ(dm->FBtnID, trading::ActionMode::CounterDemandQueue);
    EXPECT_EQ(dm->FIdDemand, 1000) << "the lot's own details";
    EXPECT_EQ(column(dm->cdsAlterDemands, "NumLot1"), (QStringList{"1/2", "2/2"}));
    EXPECT_EQ(column(dm->cdsAlterCombinedDemands, "IdGood"), QStringList{"301"});
    EXPECT_EQ(column(dm->cdsCombinedDemands, "IdGood"), QStringList{"100"});

    // The second counter-demand chosen stays chosen when the list comes again.
    dm->dsAlterDemands.selectRow(&alterSelection, 1);
    dm->UpdateAlterDemandInfo(2002);
    // Choosing another counter-demand runs both fetches again, which raises the count from 2 to 4;
    // the reloaded list below raises it to 6.
    ASSERT_TRUE(pumpUntil([&] { return server.count("GetDemandInfo") == 4; }));
    settle();
    EXPECT_EQ(column(dm->cdsAlterCombinedDemands, "IdGood"), QStringList{"302"});
    dm->UpdateAlterDemands();
    ASSERT_TRUE(pumpUntil([&] { return server.count("GetBuyerDemands") == 2 && server.count("GetDemandInfo") == 6; }));
    settle();
    // Neither the selection nor the remembered id falls back to the first row when the list is
    // replaced.
    EXPECT_EQ(alterSelection.currentIndex().row(), 1);
    EXPECT_EQ(dm->FIdAlterDemand, 2002);
}

TEST_F(Demands, ALotWithoutCounterDemandsIsNotAskedAndItsTablesAreEmptied) {
    page(DemandRow().text());
    // Fills the details so that their removal can be seen.
    dm->UpdateDemandInfo(1000, trading::ActionMode::Information);
    ASSERT_TRUE(pumpUntil([&] { return !priceSteps.empty(); }));
    dm->UpdateAlterDemands();
    // No callback can be awaited for a request that must not happen, so the workers are given time
    // to come to rest.
    settle();
    EXPECT_EQ(server.count("GetBuyerDemands"), 0);
    EXPECT_EQ(alterCleared, 1);
    EXPECT_TRUE(dm->cdsDemandInfo.isEmpty());
    EXPECT_TRUE(dm->cdsAlterDemands.isEmpty());
    // Zero means no counter-demand. The screen is told at once, without a worker, so no waiting is
    // needed.
    dm->UpdateAlterDemandInfo(0);
    EXPECT_EQ(alterCleared, 2);
    dm->UpdateDemandInfoForAlter();
    EXPECT_TRUE(dm->cdsCombinedDemands.isEmpty());
}

// --- direct calls ----------------------------------------------------------------------------------------------

TEST_F(Demands, DirectCallsFillTheirTablesAndRaiseWhatTheServerRefuses) {
    page(DemandRow().text());
    // The second row has an id that is not a number; it is read as 0 and the row is kept.
    server.setResponse("GetLocationListLot", "1\tСклад Минск\nx\tСклад Гомель\n");
    dm->GetAllLocation(42, 1);
    EXPECT_EQ(headers, 1) << "the screen loads the header before every direct call";
    ASSERT_TRUE(server.lastRequestHeader().has_value());
    EXPECT_EQ(server.lastRequestHeader()->SessionKey, "ключ");
    EXPECT_EQ(column(dm->cdsLocation, "ID"), (QStringList{"1", "0"}));
    EXPECT_EQ(column(dm->cdsLocation, "Name"), (QStringList{"Склад Минск", "Склад Гомель"}));

    // One column where two are needed, so the name is missing.
    server.setResponse("GetLocationListLot", "5\n");
    EXPECT_THROW(dm->GetAllLocation(42, 1), soap::GeneralError);
    EXPECT_EQ(dm->cdsLocation.rowCount(), 2) << "a malformed answer changes nothing";
    server.setFault("GetLocationListLot", {0, false, 1, "Лот не найден", 1});
    try {
        dm->GetAllLocation(42, 99);
        FAIL();
    } catch (const soap::GeneralError& e) {
        EXPECT_STREQ(e.what(), "Лот не найден");
    }

    server.setResponse("GetIncotermDeliveryLink", "Франко-склад\tFCA\nПоставка\tDAP\n");
    dm->GetIncotermDeliveryLink();
    // The columns are stored in swapped order: the second column of the answer goes to IdUslPost,
    // the first to IdEng.
    EXPECT_EQ(column(dm->cdsUslPostLink, "IdUslPost"), (QStringList{"FCA", "DAP"}));
    EXPECT_EQ(column(dm->cdsUslPostLink, "IdEng"), (QStringList{"Франко-склад", "Поставка"}));
    server.setFault("GetIncotermDeliveryLink", {0, false, 3, "Нет условий", 1});
    EXPECT_THROW(dm->GetIncotermDeliveryLink(), soap::GeneralError);
    EXPECT_EQ(dm->cdsUslPostLink.rowCount(), 2);

    // The country request takes its client from the details row, so there has to be one to edit.
    dm->UpdateDemandInfo(1000, trading::ActionMode::Information);
    ASSERT_TRUE(pumpUntil([&] { return !priceSteps.empty(); }));
    dm->cdsDemandInfo.edit();
    dm->cdsDemandInfo.setValue("IdClient", "77");
    dm->cdsDemandInfo.setValue("CountryFirmMade", "прежний выбор");
    dm->cdsDemandInfo.post();
    server.setResponse("GetCountryMaker", "Польша\tSp. z o.o. Drewno\n");
    // Used up by the first of the two calls below; the second one then gets the list set just
    // before.
    server.setFault("GetCountryMaker", {0, false, 1, "не важно", 1}); // the code is ignored
    dm->GetCountryFirmMadeToclient();
    EXPECT_EQ(server.lastCountryClient, 77);
    // The earlier choice is dropped even though the request was refused, since it belonged to the
    // list of another client.
    EXPECT_EQ(dm->cdsDemandInfo.asString("CountryFirmMade"), "");
    EXPECT_TRUE(dm->cdsCountryFirmMade.isEmpty()) << "a refusal comes without a list";
    dm->GetCountryFirmMadeToclient();
    EXPECT_EQ(column(dm->cdsCountryFirmMade, "CountryFirmMade"), QStringList{"Польша - Sp. z o.o. Drewno"});
    // Seven direct calls were made: three for locations, two for delivery terms and two for
    // countries. The failed ones count too, because the header is loaded before the request; the
    // workers' requests don't use this callback.
    EXPECT_EQ(headers, 7);
}

TEST_F(Demands, ClearingEmptiesTheTablesAndRefreshesTheScreen) {
    page(DemandRow().text());
    dm->ClearAllDataSets();
    // One refresh for the page and one for the clearing.
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(dm->cdsDemands.isEmpty());
    EXPECT_TRUE(dm->cdsDatePost.isEmpty());
    EXPECT_EQ(dm->DemandsCount(), 0);
    // The total reported by the server and the number of rows on the page are separate values, and
    // both have to return to zero.
    EXPECT_EQ(dm->GetDemandsCount(), 0);
    EXPECT_EQ(dm->dsDemands.rowCount(), 0);
}

} // namespace
} // namespace vemlo

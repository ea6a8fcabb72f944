// The demands data model against the stand-in exchange: the pages of a 320-lot session, the filters the
// server applies, the details of a combined lot, and the submissions sent through the model (a bid, a
// refused bid, a counter-demand and its withdrawal, a correction, a bid whose answer is lost), each
// checked in the store.
#include "demands/DemandsDataModule.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/exchange/FloorFixture.h"

#include "soap/Errors.h"

#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <set>

namespace vemlo {
namespace {

using namespace vemlo::test;

QString cell(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

// Keeps one data model and counts what its callbacks report. The helpers wait on these counters
// rather than on fixed delays, so a test has to clear errors, and locks where waitUnlocked()
// follows, before it starts a second round.
class DemandsFloor : public TradingFloorTest {
protected:
    QTemporaryDir dir;
    // Copied when the fixture is constructed, before SetUp() replaces the process-wide list, so
    // TearDown() can put the former list back.
    QStringList savedCurrencies = CurrencyList;
    // Declared before dm because dm is built on a reference to it; members go in reverse order, so
    // the model ends first.
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDemandsDataModule> dm;
    int refreshes = 0;
    // Goes up when SetPriceStep reports details = true. showLot() and the queue test take this as
    // the sign that a new set of details is in place.
    int detailsArrived = 0;
    int priceChanges = 0; // SetPriceStep(..., false)
    std::vector<QString> errors;
    int transportErrors = 0;
    // The whole history of lock and unlock calls, not just the last state, so that a test can
    // check the order as well as the outcome.
    std::vector<bool> locks;

    void SetUp() override {
        TradingFloorTest::SetUp();
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "1", "978", "EUR", "2", "1"};
        PageRowCount = 30;
        CurrentSessionType = trading::SessionType::Ordinary;
        become(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    }
    // The model as the trader sees it, with the period active.
    void become(Who who, int direction, int period) {
        // The model refers to the global module, so it has to go first. Tests call become() again
        // to change trader or to start a case with a fresh model, while the exchange and what it
        // has stored stay as they are.
        dm.reset();
        global.reset();
        TradeDirection = direction;
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, ex.tradingEndpoint()));
        global->SOAPHeader = headerOf(login(who.login, who.password));
        global->SOAPHeader.ID_Naprav = direction; // as the session setup learns it
        // The period is set twice: on the exchange, which decides what it accepts, and in
        // PeriodData, which is the model's own view. A test can move one without the other, as the
        // refused bid "in period 1" does.
        ex.control().setPeriodState(period, trading::PeriodState::Active);
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        global->PeriodData.per_ID_Type_Period = period;
        TDemandsCallbacks cb;
        cb.RefreshInterface = [this] { ++refreshes; };
        cb.SendSOAPHeader = [this] { global->SendSOAPHeader(); };
        cb.LockInterface = [this](bool lock) { locks.push_back(lock); };
        cb.GetAlterDemandInfo = [] {};
        // One callback serves two events. With details = true it adds 1 to detailsArrived and 0 to
        // priceChanges, with false the other way round, so the two counters never move together.
        cb.SetPriceStep = [this](double, const QString&, const QString&, bool details) {
            detailsArrived += details;
            priceChanges += !details;
        };
        cb.Error = [this](const std::exception& e) {
            errors.push_back(QString::fromUtf8(e.what()));
            // The pointer form of dynamic_cast gives null for another type instead of throwing. An
            // exchange refusal therefore counts in errors alone, a lost line in both errors and
            // transportErrors.
            transportErrors += dynamic_cast<const soap::TransportError*>(&e) != nullptr;
        };
        dm = std::make_unique<TDemandsDataModule>(*global, cb);
    }
    // The currency list, page size and direction are process-wide and would otherwise carry over
    // into the next test of the same run.
    void TearDown() override {
        dm.reset();
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
    }
    void page(int frame) {
        // Taken before the request, so that an answer to an earlier page is not mistaken for this
        // one. An error also ends the wait, and the assertion below then prints its text instead
        // of a bare timeout.
        const int before = refreshes;
        dm->UpdateDemands(frame);
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    }
    // The page of one lot, and its details in an action mode.
    void showLot(int numLot, int mode) {
        // Sets the filter; the page() call after it sends the request. The filter stays in force,
        // so the page loaded after a submission again holds this one lot, and the tests can read
        // the current row without searching for it.
        dm->FiltringData(numLot, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
        page(1);
        ASSERT_EQ(dm->cdsDemands.rowCount(), 1);
        const int before = detailsArrived;
        dm->UpdateDemandInfo(int(dm->cdsDemands.asInteger(QStringLiteral("IdDemand"))), mode);
        // Both conditions are needed: the counter shows that new details came, the running count
        // that no request for details is still open when the test begins to edit them.
        ASSERT_TRUE(pumpUntil([&] { return (detailsArrived > before && dm->FDemandInfoIsRunning == 0) || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    }
    // A submission is over when the screen is unlocked again (the new details arrived, or none come).
    void waitUnlocked() {
        ASSERT_FALSE(locks.empty());
        // Checks the first entry of the history, so locks must hold nothing but this submission.
        // Tests that submit in a loop clear it before each round.
        EXPECT_TRUE(locks.front()) << "locked first";
        ASSERT_TRUE(pumpUntil([&] { return !locks.back(); }));
        // The unlock can come before the last answers are in. Waiting for both running counts to
        // reach 0 lets the caller read the new page and details at once.
        ASSERT_TRUE(pumpUntil([&] { return dm->FDemandsIsRunning == 0 && dm->FDemandInfoIsRunning == 0; }));
    }
    int callsOf(const std::string& operation) {
        int n = 0;
        for (const auto& call : ex.control().calls())
            n += call.operation == operation;
        return n;
    }
    // The VAT text of the details now shown, which the submit methods take as an argument; it is
    // empty of meaning until showLot() has loaded a lot.
    QString act() const { return dm->cdsDemandInfo.asString(QStringLiteral("ActValue")); }
    // A single lot of kovalev's with nothing but his own demand, not quoted.
    LotPick plainLot() {
        // Excluding lots with a demand of a kind other than 0 makes the later counts absolute: one
        // accepted bid gives exactly 1 in the store, not 1 more than before. The quota condition
        // leaves out lots with a quotation.
        return pick(kLiveSession, "l.combined = 0 AND d.trader_id = 1 AND l.quota IS NULL AND NOT EXISTS("
                                  "SELECT 1 FROM demands x WHERE x.lot_id = l.id AND x.kind <> 0)");
    }
    std::vector<int> lots() const {
        std::vector<int> out;
        for (int r = 0; r < dm->cdsDemands.rowCount(); ++r)
            out.push_back(cell(dm->cdsDemands, r, "NumLot").toInt());
        return out;
    }
};

TEST_F(DemandsFloor, PagesOfTheSessionComeInLotOrderAndTheLastPageHoldsTheRest) {
    page(1);
    EXPECT_EQ(dm->DemandsCount(), 320);
    ASSERT_EQ(dm->cdsDemands.rowCount(), 30);
    const std::vector<int> first = lots();
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    page(11);
    EXPECT_EQ(dm->FrameNum(), 11);
    // 320 lots fill ten pages of 30, which is 300, and leave 20 for page 11. A model that padded
    // or repeated rows on the last page would fail here.
    ASSERT_EQ(dm->cdsDemands.rowCount(), 20) << "320 lots in pages of 30";
    const std::vector<int> last = lots();
    // With the first page ascending, its last number is its largest, so one comparison shows that
    // the last page shares no lot with it.
    EXPECT_GT(last.front(), first.back());
}

TEST_F(DemandsFloor, TheServerFiltersByNameAndTheModelShowsOnlyMatchingLots) {
    dm->FiltringData(0, QStringLiteral("арматура"), QString(), QString(), QString(), QString(), 0, 0, 0);
    page(1);
    // Without this the loop below would pass on an empty page. The count under 320 then shows that
    // the filter reduced the total, not just the rows of this page.
    ASSERT_GT(dm->cdsDemands.rowCount(), 0);
    EXPECT_LT(dm->DemandsCount(), 320);
    for (int r = 0; r < dm->cdsDemands.rowCount(); ++r)
        EXPECT_TRUE(cell(dm->cdsDemands, r, "NameGood").contains(QStringLiteral("рматур"), Qt::CaseInsensitive))
            << cell(dm->cdsDemands, r, "NameGood").toStdString();
}

TEST_F(DemandsFloor, DetailsOfTheThirtyGoodLotBringEveryGood) {
    dm->FiltringData(37, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
    page(1);
    ASSERT_EQ(dm->cdsDemands.rowCount(), 1);
    EXPECT_NE(cell(dm->cdsDemands, 0, "BaseGood").toInt(), 0) << "lot 37 is a combined lot";
    const int idDemand = cell(dm->cdsDemands, 0, "IdDemand").toInt();
    dm->UpdateDemandInfo(idDemand, trading::ActionMode::Information);
    // Waits for rows in the goods table itself, because the goods are what this test reads. The
    // table is empty until then, as no details have been asked for in this test.
    ASSERT_TRUE(pumpUntil([&] { return dm->cdsCombinedDemands.rowCount() > 0 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(dm->cdsCombinedDemands.rowCount(), 30);
    // A set drops repeats: 30 rows and 30 distinct ids together mean that no good is missing
    // behind a duplicate.
    std::set<QString> goods;
    for (int r = 0; r < dm->cdsCombinedDemands.rowCount(); ++r)
        goods.insert(cell(dm->cdsCombinedDemands, r, "IdGood"));
    EXPECT_EQ(goods.size(), 30u) << "each good once";
    EXPECT_EQ(cell(dm->cdsDemandInfo, 0, "NumLot").toInt(), 37);
}

TEST_F(DemandsFloor, APurchaseBidReachesTheStoreOnceAndTheNextPageShowsItLeading) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    showLot(lot.numLot, trading::ActionMode::PurchaseBid);
    // Drops the calls made while the lot was being shown, so the count further down covers the
    // submission and what follows it.
    ex.control().clearCalls();
    EXPECT_EQ(dm->UpdateAddDemand(act()), demands::TSubmitOutcome::Sent);
    waitUnlocked();
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(callsOf("AddOppositeDemand"), 1);
    EXPECT_EQ(bidsOn(lot.lotId), 1);
    ASSERT_EQ(dm->cdsDemands.rowCount(), 1);
    // The page was loaded again as part of the submission, not by the test. With no bids on the
    // lot beforehand, one accepted bid makes the count 1 and its sender the leading trader.
    EXPECT_EQ(dm->cdsDemands.asInteger(QStringLiteral("BuyCount")), 1);
    EXPECT_EQ(dm->cdsDemands.asInteger(QStringLiteral("IdTraderBuy")), global->SOAPHeader.ID_Trader);
    EXPECT_EQ(dm->cdsDemands.asInteger(QStringLiteral("IdImage")), demands::image::OwnBidLeads);
    EXPECT_EQ(dm->cdsDemandInfo.asInteger(QStringLiteral("NumLot")), lot.numLot) << "the details shown again";
}

TEST_F(DemandsFloor, ARefusedBidReachesTheErrorCallbackWithItsTextAndStoresNothing) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    struct Case {
        const char* what;
        // Runs after the details are loaded, so the model still believes the bid is possible and
        // the refusal has to come from the exchange.
        std::function<void()> arrange;
        QString text;
    };
    const Case cases[] = {
        {"below the current value",
         [&] {
             // Writes the premium straight into the details, past the pricing methods. With a
             // premium of 5 and a step of 0.5 the model would send 4.5, below what the lot stands
             // at.
             dm->cdsDemandInfo.edit();
             dm->cdsDemandInfo.setValue(QStringLiteral("CUR_PREMIUM"), ShortestFloatText(lot.premium - lot.step));
             dm->cdsDemandInfo.post();
         },
         QStringLiteral("Цена заявки ниже текущей цены лота")},
        {"in period 1", [&] { ex.control().setPeriodState(trading::PeriodType::First, trading::PeriodState::Active); },
         QStringLiteral("Заявки по лотам принимаются только во втором и четвёртом торговых периодах, пока они активны")},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // Makes period 2 active again after the case that switched the exchange to period 1, and
        // starts with a new model. The lot can be used twice because a refused bid stores nothing.
        become(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
        showLot(lot.numLot, trading::ActionMode::PurchaseBid);
        cs.arrange();
        locks.clear();
        EXPECT_EQ(dm->UpdateAddDemand(act()), demands::TSubmitOutcome::Failed);
        waitUnlocked();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.front(), cs.text);
        EXPECT_EQ(bidsOn(lot.lotId), 0);
        // page() asserts that errors is empty, so an error left over here would fail the next
        // round before it began.
        errors.clear();
    }
}

TEST_F(DemandsFloor, ACounterDemandAndItsWithdrawalEachReachTheStoreOnce) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    auto counterDemands = [&] {
        // Status 0 marks a counter-demand still standing. The last query of this test leaves the
        // status out and still finds one row, so a withdrawal changes the status and keeps the
        // record.
        return count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2 AND status = 0",
                     {std::int64_t(lot.lotId)});
    };
    showLot(lot.numLot, trading::ActionMode::CounterDemand);
    // A smaller quantity than the lot's, typed into the goods grid: a counter-demand that differs from it.
    QSignalSpy goodsValues(&dm->dsCombinedDemands, &QAbstractItemModel::dataChanged);
    const double quantity = dm->cdsCombinedDemands.asFloat(QStringLiteral("LotValue"));
    // A single lot has one good, so lowering the good's quantity from, say, 100 to 99 must lower
    // the lot's quantity to 99 too. The spy is attached before this call because it misses earlier
    // signals.
    dm->pricing().SetGoodLotValue(quantity - 1);
    EXPECT_EQ(priceChanges, 1) << "the screen hears of the price-relevant change";
    EXPECT_GE(goodsValues.count(), 1) << "the goods grid hears of the new values";
    EXPECT_DOUBLE_EQ(dm->cdsDemandInfo.asFloat(QStringLiteral("LotValue")), quantity - 1);
    ex.control().clearCalls();
    EXPECT_EQ(dm->UpdateAddAlterDemand(act()), demands::TSubmitOutcome::Sent);
    waitUnlocked();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(callsOf("AddAlterDemand"), 1);
    EXPECT_EQ(counterDemands(), 1);
    ASSERT_GT(dm->cdsDemands.asInteger(QStringLiteral("AlterDemand")), 0) << "the page counts it";

    const int before = dm->cdsAlterDemands.rowCount();
    dm->UpdateAlterDemands();
    ASSERT_TRUE(pumpUntil([&] { return dm->cdsAlterDemands.rowCount() > before || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(dm->cdsAlterDemands.rowCount(), 1);
    EXPECT_EQ(dm->cdsAlterDemands.asInteger(QStringLiteral("IdTrader")), global->SOAPHeader.ID_Trader);
    ex.control().clearCalls();
    dm->DelAlterDemand();
    // Checked without pumping events: DelAlterDemand() is expected to have finished its call by
    // the time it returns, unlike the submissions above.
    EXPECT_EQ(callsOf("DelAlterDemand"), 1);
    EXPECT_EQ(counterDemands(), 0) << "withdrawn";
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2", {std::int64_t(lot.lotId)}), 1)
        << "one counter-demand ever";
}

TEST_F(DemandsFloor, TheSellersCorrectionInPeriodOneReachesTheStoreOnce) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    // The lot's owner signs in as the seller, since plainLot() picks demands of trader 1 and a
    // correction changes the demand itself rather than adding one.
    become(kKovalev, trading::Direction::Seller, trading::PeriodType::First);
    showLot(lot.numLot, trading::ActionMode::Correction);
    const double quantity = dm->cdsDemandInfo.asFloat(QStringLiteral("LotValue"));
    dm->pricing().SetDemandLotValue(quantity - 1);
    ex.control().clearCalls();
    EXPECT_EQ(dm->UpdateEditDemand(act()), demands::TSubmitOutcome::Sent);
    waitUnlocked();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(callsOf("EditEngDemand"), 1);
    // count() hands back the first column of the first row, so it also reads a single field: here
    // the flag of the original demand, found by its id.
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {std::int64_t(lot.demandId)}), 1);
    EXPECT_DOUBLE_EQ(dm->cdsDemandInfo.asFloat(QStringLiteral("LotValue")), quantity - 1) << "the corrected details";
}

TEST_F(DemandsFloor, ARefusedCorrectionUnlocksTheScreenAtOnceAndChangesNothing) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    become(kKovalev, trading::Direction::Seller, trading::PeriodType::Second);
    showLot(lot.numLot, trading::ActionMode::Correction);
    dm->pricing().SetDemandLotValue(dm->cdsDemandInfo.asFloat(QStringLiteral("LotValue")) - 1);
    EXPECT_EQ(dm->UpdateEditDemand(act()), demands::TSubmitOutcome::Failed);
    // Compares the complete history straight after the call, with no waiting. It also shows that
    // loading the page and the details beforehand took no lock.
    EXPECT_EQ(locks, (std::vector<bool>{true, false})) << "no details of a refused correction will come";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(),
              QStringLiteral("Корректировать лот можно только в первом и третьем торговых периодах, пока они активны"));
    EXPECT_EQ(dm->FIdNewGood, 0);
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {std::int64_t(lot.demandId)}), 0);
}

TEST_F(DemandsFloor, TheCounterDemandQueueLaysTheChosenCounterDemandsPricesBesideTheLots) {
    // Lot 5 starts with two counter-demands and no bid.
    dm->FiltringData(5, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
    page(1);
    ASSERT_EQ(dm->cdsDemands.rowCount(), 1);
    QSignalSpy alterValues(&dm->dsAlterDemands, &QAbstractItemModel::dataChanged);
    const int before = detailsArrived;
    // One call sets off a chain: the queue is loaded, then the details of the chosen
    // counter-demand and of the lot. The wait is therefore on the details, not on the queue's
    // rows.
    dm->UpdateAlterDemands();
    ASSERT_TRUE(pumpUntil([&] { return detailsArrived > before || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(dm->FBtnID, trading::ActionMode::CounterDemandQueue);
    ASSERT_EQ(dm->cdsAlterDemands.rowCount(), 2);
    const MemTable& alterGoods = dm->cdsAlterCombinedDemands;
    const MemTable& goods = dm->cdsCombinedDemands;
    ASSERT_GT(goods.rowCount(), 0);
    for (int r = 0; r < goods.rowCount(); ++r) {
        // Rows are matched by good id because the two tables need not list the goods in the same
        // order.
        const int at = alterGoods.find({alterGoods.fieldIndex(QStringLiteral("IdGood"))},
                                       {goods.rowAt(r).value(goods.fieldIndex(QStringLiteral("IdGood")))});
        ASSERT_GE(at, 0) << "every good of the lot is in the counter-demand";
        // An empty cell reads as 0, so this keeps the equality below from passing when both prices
        // are missing.
        EXPECT_GT(cell(goods, r, "CurPriceAlter").toDouble(), 0);
        EXPECT_DOUBLE_EQ(cell(goods, r, "CurPriceAlter").toDouble(), cell(alterGoods, at, "CurPrice").toDouble());
        EXPECT_DOUBLE_EQ(cell(goods, r, "LotValueAlter").toDouble(), cell(alterGoods, at, "LotValue").toDouble());
    }
    EXPECT_GE(alterValues.count(), 1) << "the counter-demand grid hears of its new prices";
}

TEST_F(DemandsFloor, ABidWhoseLineDropsIsStoredAtMostOnceAndNothingClaimsSuccess) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    struct Case {
        const char* fault;
        int stored; // bids in the store afterwards, as the next page shows them
    };
    // The order matters, since both cases use one lot: the first leaves it without a bid, the
    // second leaves one behind. Swapped, the "drop" case would find 1 where it expects 0.
    const Case cases[] = {
        {"drop", 0},       // before anything was done
        {"commitDrop", 1}, // done, then the answer lost
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.fault);
        become(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
        showLot(lot.numLot, trading::ActionMode::PurchaseBid);
        locks.clear();
        ex.control().clearCalls();
        ex.control().inject({"AddOppositeDemand", cs.fault, 1});
        EXPECT_EQ(dm->UpdateAddDemand(act()), demands::TSubmitOutcome::Failed);
        waitUnlocked();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(transportErrors, 1);
        // After a lost answer the model cannot know whether the bid was stored. Sending it again
        // would make a second bid in the "commitDrop" case, so it reports the failure and lets the
        // next page show what the store holds.
        EXPECT_EQ(callsOf("AddOppositeDemand"), 1) << "sent once, never again";
        EXPECT_EQ(bidsOn(lot.lotId), cs.stored);
        EXPECT_EQ(dm->cdsDemands.asInteger(QStringLiteral("BuyCount")), cs.stored) << "the next page";
        errors.clear();
        transportErrors = 0;
    }
}

} // namespace
} // namespace vemlo

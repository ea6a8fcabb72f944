// The third-period data model against the stand-in exchange: the premium step repricing every good of a
// quoted combined lot (premium, discount, a currency without decimals, no VAT) with its conversions asked
// together and the same result as one by one, the checks that stop a correction before it is sent, a
// buyer's correction refused by the server, a withdrawal, and an accepted counter-demand becoming a deal.
#include "third_period/DemandsThirdPeriodDataModule.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/exchange/FloorFixture.h"
#include "tests/support/DemandPages.h"

#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "demands/DemandTables.h"
#include "exchange/Market.h"
#include "server/TradingCodes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace vemlo {
namespace {

using namespace vemlo::test;
using I = std::int64_t;

class ThirdPeriodFloor : public TradingFloorTest {
protected:
    QTemporaryDir dir;
    // Copied while the fixture is constructed, before SetUp() replaces the list.
    QStringList savedCurrencies = CurrencyList;
    // Declared before dm, which is built on a reference to it, so that dm is destroyed first.
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDemandsThirdPeriodDataModule> dm;
    // These only grow, even when become() is called again, so a wait compares with a value read
    // just before the request.
    int refreshes = 0, detailsArrived = 0, priceChanges = 0, alterShown = 0;
    std::vector<QString> errors;
    // The lock calls in order: true then false means the screen was locked and released again.
    std::vector<bool> locks;

    void SetUp() override {
        TradingFloorTest::SetUp();
        // A flat list in groups of four strings; prepare() relies on the second being the currency
        // code and the third its number of decimals.
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "1", "978", "EUR", "2", "1", "643", "RUB", "2", "1"};
        // The page-number cases below count on 30 rows: 61 lots make three pages.
        PageRowCount = 30;
        CurrentSessionType = trading::SessionType::Ordinary;
    }
    void TearDown() override {
        // The model goes while the data module it refers to still exists.
        dm.reset();
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
    }
    // The model as the trader sees it in period 3, active.
    void become(Who who, int direction, bool prefetch = true) {
        // A test may call this twice, so the old model is dropped before the old data module it
        // refers to.
        dm.reset();
        global.reset();
        TradeDirection = direction;
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, ex.tradingEndpoint()));
        global->SOAPHeader = headerOf(login(who.login, who.password));
        global->SOAPHeader.ID_Naprav = direction;
        // The period is set both in the exchange and in the client's own data, so the two sides
        // agree from the start without a period message.
        ex.control().setPeriodState(trading::PeriodType::Third, trading::PeriodState::Active);
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        global->PeriodData.per_ID_Type_Period = trading::PeriodType::Third;
        TDemandsThirdCallbacks cb;
        cb.RefreshIntarface = [this] { ++refreshes; };
        cb.SendSOAPHeader = [this] { global->SendSOAPHeader(); };
        cb.LockInterface = [this](bool lock) { locks.push_back(lock); };
        cb.GetAlterDemandInfo = [this] { ++alterShown; };
        // One callback serves two events: with details true it counts an arrival of lot details,
        // otherwise a price change.
        cb.SetPriceStep = [this](double, const QString&, const QString&, bool details) {
            detailsArrived += details;
            priceChanges += !details;
        };
        cb.Error = [this](const std::exception& e) { errors.push_back(QString::fromUtf8(e.what())); };
        dm = std::make_unique<TDemandsThirdPeriodDataModule>(*global, cb, TDemandsThirdOptions{nullptr, prefetch});
    }
    void page() {
        // An error ends the wait as well, so a failed request is reported with its text instead of
        // as a timeout. A failed ASSERT leaves only this helper, and the calling test goes on.
        const int before = refreshes;
        dm->UpdateDemandsThird(1);
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    }
    // Four separate loads can be running: the page, the lot's details, the counter-demands and a
    // counter-demand's goods.
    bool idle() const {
        return dm->FDemandsThirdIsRunning == 0 && dm->FDemandThirdInfoIsRunning == 0 &&
               dm->FAlterDemansThirdIsRunning == 0 && dm->FAlterDemandThirdInfoIsRunning == 0;
    }
    // The page of one lot and its details in a mode; the snapshot taken as the screen takes it.
    void showLot(int numLot, int mode) {
        // Filtering by lot number alone gives a page of exactly one row, which is then the current
        // lot for the details request.
        dm->FiltringData(numLot, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
        page();
        ASSERT_EQ(dm->cdsDemandsThird.rowCount(), 1);
        const int before = detailsArrived;
        dm->UpdateDemandThirdInfo(mode);
        // Details alone are not enough: other loads may still be running and could change the
        // tables after the snapshot or under a test's edits.
        ASSERT_TRUE(pumpUntil([&] { return (detailsArrived > before && idle()) || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        // Later checks for a changed lot compare against this snapshot, so it is taken once
        // everything has arrived and before any edit.
        dm->SaveInfoDemand();
    }
    QString act() const { return dm->cdsDemandThirdInfo.asString(QStringLiteral("ActValue")); }
    // Any owner other than sokolova, and also a demand that is not found, gives kovalev.
    Who ownerOf(int demandId) {
        const auto r = db().queryOne("SELECT t.login FROM demands d JOIN traders t ON t.id = d.trader_id WHERE d.id = ?",
                                     {I(demandId)});
        return r && r->text(0) == "sokolova" ? kSokolova : kKovalev;
    }
    // Counts the calls recorded since the last clearCalls(), so tests clear the log just before
    // the action they measure.
    int callsOf(const std::string& operation) {
        int n = 0;
        for (const auto& call : ex.control().calls())
            n += call.operation == operation;
        return n;
    }
};

// --- the premium step ----------------------------------------------------------------------------------

struct StepCase {
    // Names the case and, with spaces replaced, becomes part of the test's name.
    const char* what;
    const char* currency;
    int decimals;
    bool vat; // 20 %, or none
    int d;    // +1 up, -1 down
};

class PremiumStep : public ThirdPeriodFloor, public ::testing::WithParamInterface<StepCase> {
protected:
    static constexpr double kQuota = 137.25; // USD
    LotPick lot;
    std::vector<double> quantities;

    // A combined lot of kovalev's with only its own demand, quoted in USD and priced in the case's currency.
    void prepare(const StepCase& c) {
        // At least three goods guarantee a neighbour on each side of row 1, which step() makes the
        // current one.
        lot = pick(kLiveSession, "l.combined > 0 AND d.trader_id = 1 AND (SELECT COUNT(*) FROM goods g WHERE "
                                 "g.lot_id = l.id) BETWEEN 3 AND 6 AND NOT EXISTS(SELECT 1 FROM demands x WHERE "
                                 "x.lot_id = l.id AND x.kind <> 0)");
        ASSERT_GT(lot.lotId, 0);
        // The two rates are found differently: 20 % by its value, no VAT by its text.
        const auto vat = db().queryOne(c.vat ? "SELECT id FROM vat_rates WHERE value = 20 AND text <> 'Без НДС'"
                                             : "SELECT id FROM vat_rates WHERE text = 'Без НДС'");
        ASSERT_TRUE(vat);
        // The currency is kept on the lot and on the demand; both are changed so that they agree.
        db().exec("UPDATE lots SET quota = ?, quota_currency = 'USD', currency = ? WHERE id = ?",
                  {kQuota, std::string(c.currency), I(lot.lotId)});
        db().exec("UPDATE demands SET currency = ?, vat_id = ? WHERE id = ?",
                  {std::string(c.currency), vat->i64(0), I(lot.demandId)});
        // The decimals are changed in the store and in the client's list, so that both sides round
        // alike.
        db().exec("UPDATE currencies SET decimals = ? WHERE code = ?", {I(c.decimals), std::string(c.currency)});
        // Index 2 is the first group's decimals and index 1 its code. For RUB the match is at i =
        // 14, where element 13 is the code and element 14 becomes "0".
        for (int i = 2; i < CurrencyList.size(); i += 4)
            if (CurrencyList[i - 1] == QLatin1String(c.currency))
                CurrencyList[i] = QString::number(c.decimals);
    }
    // The code must have a row in rates, because the result is read without a check.
    double rate(const char* code) {
        return db().queryOne("SELECT per_unit FROM rates WHERE code = ?", {std::string(code)})->real(0);
    }
    // The Part's arithmetic written out: each good converted at its own premium, VAT and cost per good
    // rounded to the currency, the lot's totals summed from them.
    struct Expected {
        std::vector<double> prices, costs;
        double cost = 0;
    };
    Expected expected(const StepCase& c, double startPremium, int current, double step) {
        // Both rates are per unit against the same base, so their quotient converts USD straight
        // into the case's currency.
        const double r = rate("USD") / rate(c.currency);
        auto round = [&](double x) { return exchange::roundMoney(x, c.decimals); };
        Expected e;
        const int n = dm->cdsCombinedDemandsThird.rowCount();
        for (int i = 0; i < n; ++i) {
            // Only the current good takes the step; the others keep the starting premium. The new
            // premium is rounded to the currency's decimals too, so with none 2 + 0.3 becomes 2.
            const double premium = i == current ? round(step * c.d + startPremium) : startPremium;
            // With a premium of 2.5 and a rate of 3.2, 137.25 becomes 137.25 * 1.025 * 3.2 =
            // 450.18. Ten units then cost 4501.80 net, and 5402.16 with 20 % VAT.
            const double price = round(kQuota * (1 + premium / 100) * r);
            const double qty = dm->cdsCombinedDemandsThird.rowAt(i).asFloat(
                dm->cdsCombinedDemandsThird.fieldIndex(QStringLiteral("LotValue")));
            const double net = round(price * qty);
            const double cost = round(net + (c.vat ? net * 20 / 100 : 0));
            e.prices.push_back(price);
            e.costs.push_back(cost);
            // The total adds costs that are already rounded: two goods at 10.004 give 20.00, while
            // rounding their exact sum of 20.008 would give 20.01.
            e.cost += cost;
        }
        e.cost = round(e.cost);
        return e;
    }
    // Holds copies, because the next step() destroys the model the values were read from.
    struct Outcome {
        std::vector<double> prices;
        std::vector<QString> costTexts, vatTexts;
        double cost = 0, curPrice = 0;
        QString premium, sumAct;
        int waves = 0, calls = 0;
    };
    Outcome step(bool prefetch, const StepCase& c) {
        // A new model and freshly loaded details give each run the same starting point; the
        // correction is never sent, so the first run leaves nothing in the store for the second.
        become(kKovalev, trading::Direction::Seller, prefetch);
        showLot(lot.numLot, trading::ActionMode::Correction);
        MemTable& g = dm->cdsCombinedDemandsThird;
        g.moveTo(1); // a good in the middle is the current one
        // The step finishes before it returns, conversions included, so the tables are read
        // straight afterwards without pumping.
        dm->StepPremium(c.d, act());
        Outcome o;
        for (int i = 0; i < g.rowCount(); ++i) {
            const auto row = g.rowAt(i);
            o.prices.push_back(row.asFloat(g.fieldIndex(QStringLiteral("CurPrice"))));
            o.costTexts.push_back(row.asString(g.fieldIndex(QStringLiteral("CostWithAct"))));
            o.vatTexts.push_back(row.asString(g.fieldIndex(QStringLiteral("SumAct"))));
        }
        const MemTable& d = dm->cdsDemandThirdInfo;
        o.cost = d.asFloat(QStringLiteral("Cost"));
        o.curPrice = d.asFloat(QStringLiteral("CurPrice"));
        o.premium = d.asString(QStringLiteral("CUR_PREMIUM"));
        o.sumAct = d.asString(QStringLiteral("SumAct"));
        o.waves = dm->ConversionWaves();
        o.calls = dm->ConversionCalls();
        return o;
    }
};

TEST_P(PremiumStep, RepricesEveryGoodFromTheQuotationAsOneByOne) {
    const StepCase& c = GetParam();
    prepare(c);
    const Outcome together = step(true, c);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    // The starting premium comes from the picked store row, not from the model, whose premium has
    // already been stepped.
    const double startPremium = lot.premium;
    const double priceStep = dm->cdsDemandThirdInfo.asFloat(QStringLiteral("PriceStep"));
    // Row 1 is the good that step() made current.
    const Expected e = expected(c, startPremium, 1, priceStep);

    // Has to hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(together.prices.size(), e.prices.size());
    for (std::size_t i = 0; i < e.prices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(together.prices[i], e.prices[i]);
        // The grid keeps the cost as formatted text, so it is turned back into a number for the
        // comparison.
        EXPECT_DOUBLE_EQ(demands::TextNumber(together.costTexts[i]), e.costs[i]);
        // Without decimals the text must have no decimal comma and the price must be whole.
        if (c.decimals == 0) {
            EXPECT_FALSE(together.costTexts[i].contains(u',')) << together.costTexts[i].toStdString();
            EXPECT_EQ(e.prices[i], std::round(e.prices[i]));
        }
        // Without VAT the tax column shows a dash rather than a zero sum.
        if (!c.vat) {
            EXPECT_EQ(together.vatTexts[i], QStringLiteral("-"));
        }
    }
    EXPECT_DOUBLE_EQ(together.cost, e.cost);
    EXPECT_DOUBLE_EQ(together.curPrice, e.cost) << "the lot's current cost with VAT";
    EXPECT_DOUBLE_EQ(demands::TextNumber(together.premium), exchange::roundMoney(priceStep * c.d + startPremium, c.decimals));
    if (!c.vat) {
        EXPECT_EQ(together.sumAct, QStringLiteral("-"));
    }
    EXPECT_TRUE(dm->CheckDemandBeforAdd()) << "a stepped lot differs from its snapshot";
    EXPECT_TRUE(dm->CurPriceHandlerAttached()) << "attached once the lot was repriced";
    // Two distinct conversions (the stepped premium and the others'), asked at once.
    EXPECT_EQ(together.waves, 1);
    EXPECT_EQ(together.calls, 2);

    // The same step without prefetching. The two conversions now take a wave each, where together
    // they shared one.
    const Outcome plain = step(false, c);
    // Exact equality of the doubles, with no tolerance: how the conversions are asked must not
    // change even the last digit.
    EXPECT_EQ(plain.prices, together.prices);
    EXPECT_EQ(plain.costTexts, together.costTexts);
    EXPECT_EQ(plain.vatTexts, together.vatTexts);
    EXPECT_DOUBLE_EQ(plain.cost, together.cost);
    EXPECT_EQ(plain.calls, 2) << "one by one, each distinct conversion still once";
    EXPECT_EQ(plain.waves, 2);
}

// The first case is the base; the others change the direction, the currency with its decimals, or
// the VAT.
INSTANTIATE_TEST_SUITE_P(Cases, PremiumStep,
                         ::testing::Values(StepCase{"premium", "BYN", 2, true, +1},
                                           StepCase{"discount", "BYN", 2, true, -1},
                                           StepCase{"no decimals", "RUB", 0, true, +1},
                                           StepCase{"no VAT", "BYN", 2, false, +1}),
                         [](const auto& info) {
                             // GoogleTest does not accept spaces in parameter names, so "no
                             // decimals" becomes "no_decimals".
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

// --- the checks before a correction -----------------------------------------------------------------------

TEST_F(ThirdPeriodFloor, ACorrectionThatBreaksACheckIsStoppedBeforeSendingWithItsText) {
    const LotPick lot = pick(kLiveSession, "l.num_lot = 5");
    ASSERT_GT(lot.lotId, 0);
    struct Case {
        const char* what;
        int periodState;
        // Empty for the case that leaves the lot as it was loaded.
        std::function<void(TDemandsThirdPeriodDataModule&)> change;
        QString text;
    };
    // Returns a closure that holds the field and value by copy, so the cases can be listed before
    // a model exists; the model is passed in when the case runs.
    auto setDemand = [](const char* field, QVariant v) {
        return [=](TDemandsThirdPeriodDataModule& m) {
            m.cdsDemandThirdInfo.edit();
            m.cdsDemandThirdInfo.setValue(QString::fromLatin1(field), v);
            m.cdsDemandThirdInfo.post();
        };
    };
    // Edits the first good, the same row from which the quantity case takes its limit.
    auto setGood = [](const char* field, QVariant v) {
        return [=](TDemandsThirdPeriodDataModule& m) {
            m.cdsCombinedDemandsThird.first();
            m.cdsCombinedDemandsThird.edit();
            m.cdsCombinedDemandsThird.setValue(QString::fromLatin1(field), v);
            m.cdsCombinedDemandsThird.post();
        };
    };
    auto changed = setDemand("PriceStep", 0.25); // any change, so that only the case's own check fails
    const std::vector<Case> cases = {
        {"unchanged", trading::PeriodState::Active, {}, QStringLiteral("Данные не изменились, заявка не принята")},
        {"paused", trading::PeriodState::Pause, changed, QStringLiteral("Период не активен")},
        {"premium 1000", trading::PeriodState::Active, setDemand("CUR_PREMIUM", "1000"),
         QStringLiteral("Значение \"Премия/скидка (%)\" должно быть в пределах от -99,99 до 999,99")},
        {"discount 100", trading::PeriodState::Active, setDemand("CUR_PREMIUM", "-100"),
         QStringLiteral("Значение \"Премия/скидка (%)\" должно быть в пределах от -99,99 до 999,99")},
        {"no quantity", trading::PeriodState::Active, setDemand("LotValue", 0.0),
         QStringLiteral("Объем лота не может быть отрицательным либо нулевым")},
        {"no cost", trading::PeriodState::Active, setDemand("Cost", -1.0),
         QStringLiteral("Стоимость лота не может быть отрицательной либо нулевой")},
        {"no VAT rate", trading::PeriodState::Active,
         [&](TDemandsThirdPeriodDataModule& m) {
             // The harmless change comes first, so the refusal is about the missing rate and not
             // about unchanged data.
             changed(m);
             setDemand("Act", QVariant())(m);
         },
         QStringLiteral("Поля должны быть заполнеными")},
        {"more than received", trading::PeriodState::Active,
         [&](TDemandsThirdPeriodDataModule& m) {
             // The limit is read when the case runs, since the model is built only after this
             // list. With 40 received, 41 is asked for and refused.
             const double lotValue = m.cdsCombinedDemandsThird.rowAt(0).asFloat(
                 m.cdsCombinedDemandsThird.fieldIndex(QStringLiteral("LotValueBase")));
             setGood("LotValue", lotValue + 1)(m);
         },
         QStringLiteral("Количество товара больше допустимого")},
        {"a price of 0", trading::PeriodState::Active, setGood("CurPrice", 0.0),
         QStringLiteral("Текущая цена должна быть больше 0")},
    };
    become(ownerOf(lot.demandId), trading::Direction::Seller);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case loads the details again and takes a new snapshot, so no edit carries over into
        // the next one.
        showLot(5, trading::ActionMode::Correction);
        if (c.change)
            c.change(*dm);
        EXPECT_EQ(dm->CorrectionRefusal(c.periodState), c.text);
        // Forget the edit: the next case starts from the details as they came.
        dm->SetDefaultDemandId();
    }
    // A lot is corrected through one of two operations, so the sum covers both; zero means that
    // every refusal came from the client.
    EXPECT_EQ(callsOf("EditEngDemand") + callsOf("EditEngCombinedDemand"), 0);
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {I(lot.demandId)}), 0);
}

// --- rights and the store ---------------------------------------------------------------------------------

TEST_F(ThirdPeriodFloor, ABuyersCorrectionIsRefusedByTheServerAndUnlocksTheScreen) {
    const LotPick lot = pick(kLiveSession, "l.num_lot = 5");
    ASSERT_GT(lot.lotId, 0);
    become(kPetrov, trading::Direction::Buyer);
    showLot(5, trading::ActionMode::Information);
    // Drops the calls made while loading, so that only the correction is counted below.
    ex.control().clearCalls();
    EXPECT_FALSE(dm->UpdateEditDemand(act()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), QStringLiteral("Корректировать можно только собственный лот"));
    // The whole history of locks: loading did not lock the screen, and the refusal released it as
    // an acceptance would.
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));
    EXPECT_EQ(callsOf("EditEngDemand") + callsOf("EditEngCombinedDemand"), 1) << "sent once, refused there";
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {I(lot.demandId)}), 0);
    // Lets the loads that are still running finish before the fixture destroys the model.
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
}

TEST_F(ThirdPeriodFloor, AWithdrawnLotLeavesThePage) {
    const LotPick lot = pick(kLiveSession, "l.num_lot = 5");
    ASSERT_GT(lot.lotId, 0);
    become(ownerOf(lot.demandId), trading::Direction::Seller);
    dm->FiltringData(5, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
    page();
    ASSERT_EQ(dm->cdsDemandsThird.rowCount(), 1);
    // Read after the first page has arrived, so the wait below ends only with the page asked for
    // by the withdrawal.
    const int before = refreshes;
    dm->DeleteDemand();
    ASSERT_TRUE(pumpUntil([&] { return refreshes > before; }));
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(dm->cdsDemandsThird.rowCount(), 0);
    EXPECT_EQ(dm->FDemandsThirdCount, 0);
    EXPECT_EQ(dm->FrameNum(), 1) << "no demands: page 1";
    // The empty page could come from the filter alone, so the store confirms that the lot was
    // withdrawn.
    EXPECT_EQ(count("SELECT state FROM lots WHERE id = ?", {I(lot.lotId)}), exchange::LotState::Withdrawn);
}

TEST_F(ThirdPeriodFloor, TheSellerAcceptsACounterDemandFromTheQueueAndTheDealIsStored) {
    const LotPick lot = pick(kLiveSession, "l.num_lot = 5");
    ASSERT_GT(lot.lotId, 0);
    become(ownerOf(lot.demandId), trading::Direction::Seller);
    showLot(5, trading::ActionMode::CounterDemandQueue);
    // The queue: the lot's details, its counter-demands, the first one's goods, the prices side by side.
    ASSERT_TRUE(pumpUntil([&] { return dm->cdsAlterCombinedDemandsThird.rowCount() > 0 && idle(); }));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(dm->cdsAlterDemandsThird.rowCount(), 2);
    EXPECT_GT(alterShown, 0);
    EXPECT_EQ(dm->cdsDemandThirdInfo.asInteger(QStringLiteral("Fund")), 0) << "a seller's fund is 0";
    EXPECT_EQ(callsOf("GetBuyerFund"), 0) << "and not asked";
    EXPECT_EQ(callsOf("GetCountryMaker"), 0) << "the third period's details have no makers";
    // The current row of the counter-demand table, whose goods have just been loaded beside the
    // lot's own.
    const int counterId = int(dm->cdsAlterDemandsThird.asInteger(QStringLiteral("IdDemand")));
    const auto stored = db().query("SELECT good_id, price, lot_value FROM demand_goods WHERE demand_id = ?", {I(counterId)});
    ASSERT_FALSE(stored.empty());
    MemTable& g = dm->cdsCombinedDemandsThird;
    for (const auto& r : stored) {
        // Goods are matched by id because the query sets no order; a negative row means that the
        // good is not in the lot.
        const int row = g.find({g.fieldIndex(QStringLiteral("IdGood"))}, {QVariant(r.i32(0))});
        ASSERT_GE(row, 0);
        EXPECT_DOUBLE_EQ(g.rowAt(row).asFloat(g.fieldIndex(QStringLiteral("CurPriceAlter"))), r.real(1));
        EXPECT_DOUBLE_EQ(g.rowAt(row).asFloat(g.fieldIndex(QStringLiteral("LotValueAlter"))), r.real(2));
    }

    // Kept now for the check against the stored deal, as the lot leaves the page once it has been
    // sent.
    const int buyer = int(dm->cdsAlterDemandsThird.asInteger(QStringLiteral("IdTrader")));
    dm->ApplyAlterDemand();
    const MemTable& d = dm->cdsDemandThirdInfo;
    const MemTable& alter = dm->cdsAlterDemandsThird;
    // These terms have the same field name in both tables; the premium is checked separately
    // because it is called CUR_PREMIUM in one and Premium in the other.
    for (const char* f : {"Valuta", "IdUslPost", "UslOpl", "DeliveryPeriod", "ActValue", "Location"})
        EXPECT_EQ(d.asString(QString::fromLatin1(f)), alter.asString(QString::fromLatin1(f))) << f;
    EXPECT_EQ(d.asString(QStringLiteral("CUR_PREMIUM")), alter.asString(QStringLiteral("Premium")));
    EXPECT_TRUE(dm->CurPriceHandlerAttached());
    EXPECT_EQ(dm->CorrectionRefusal(trading::PeriodState::Active), QString()) << "the accepted lot may be sent";

    ex.control().clearCalls();
    ASSERT_TRUE(dm->UpdateEditDemand(act())) << (errors.empty() ? "" : errors.front().toStdString());
    // The unlocking may come after UpdateEditDemand() has returned, so the last recorded lock
    // state is awaited.
    ASSERT_TRUE(pumpUntil([&] { return !locks.empty() && !locks.back(); })) << "unlocked once the lot has gone";
    EXPECT_EQ(callsOf("EditEngDemand") + callsOf("EditEngCombinedDemand"), 1);
    // The deal must name the accepted counter-demand and its trader, not the seller's own demand.
    const auto deal = db().queryOne("SELECT demand_id, buyer_trader_id, period FROM deals WHERE lot_id = ?", {I(lot.lotId)});
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->i32(0), counterId);
    EXPECT_EQ(deal->i32(1), buyer);
    EXPECT_EQ(deal->i32(2), trading::PeriodType::Third);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_EQ(dm->cdsDemandsThird.rowCount(), 0) << "the closed lot left the page";
}

} // namespace
} // namespace vemlo

namespace vemlo {
namespace {

// --- the take-over rules ------------------------------------------------------------------------------------

using testing_support::demandPage;

// With 30 rows to a page, 61 lots fill three pages: frame 2 stays, frame 5 drops to 3, and with no
// lots the number becomes 1.
TEST_F(ThirdPeriodFloor, AnArrivingPageLowersThePageNumberToTheLastPage) {
    become(kPetrov, trading::Direction::Buyer);
    struct Case {
        const char* what;
        int frame, total;
        int expected;
    };
    const Case cases[] = {
        {"within the pages", 2, 61, 2},
        {"beyond the last page", 5, 61, 3},
        {"no demands", 4, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dm->FFilter.FrameNum = c.frame;
        const int before = refreshes;
        // The page is handed straight to the model without a request, so the refresh count rises
        // by exactly one before the call returns.
        dm->OnGetDemandsThird(demandPage(1, std::min(30, c.total), c.total));
        EXPECT_EQ(dm->FrameNum(), c.expected);
        EXPECT_EQ(dm->FDemandsThirdCount, c.total);
        EXPECT_EQ(dm->FGetDemandsThirdCount, std::min(30, c.total));
        EXPECT_EQ(refreshes, before + 1);
    }
    dm->ClearAllDataSets();
    EXPECT_EQ(dm->FrameNum(), 0) << "until the next page arrives";
    EXPECT_EQ(dm->cdsDemandsThird.rowCount(), 0);
}

TEST_F(ThirdPeriodFloor, TheSameDetailsAreNotAskedAgainExceptInTheQueue) {
    become(ownerOf(pick(kLiveSession, "l.num_lot = 5").demandId), trading::Direction::Seller);
    showLot(5, trading::ActionMode::Correction);
    ex.control().clearCalls();
    // No request starts, so the wait ends at once and the log stays empty.
    dm->UpdateDemandThirdInfo(trading::ActionMode::Correction);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_EQ(callsOf("GetDemandInfo"), 0) << "mode 1 again: shown already";
    const int before = detailsArrived;
    dm->UpdateDemandThirdInfo(trading::ActionMode::CounterDemandQueue);
    ASSERT_TRUE(pumpUntil([&] { return detailsArrived > before && idle(); }));
    dm->UpdateDemandThirdInfo(trading::ActionMode::CounterDemandQueue);
    // Compares with before + 1 because the first queue request has already raised the counter;
    // only a second arrival ends the wait.
    ASSERT_TRUE(pumpUntil([&] { return detailsArrived > before + 1 && idle(); })) << "mode 5 is always asked again";
    EXPECT_GE(callsOf("GetBuyerDemands"), 2) << "each queue request loads the counter-demands";
}

TEST_F(ThirdPeriodFloor, APeriodStateArrivalAsksForThePageAgain) {
    become(kPetrov, trading::Direction::Buyer);
    page();
    const int before = refreshes;
    // The page() above has already called GetFilterDemands, and that call must not be counted.
    ex.control().clearCalls();
    dm->PeriodStateArrived();
    ASSERT_TRUE(pumpUntil([&] { return refreshes > before; }));
    EXPECT_EQ(callsOf("GetFilterDemands"), 1);
}

TEST_F(ThirdPeriodFloor, AFailedWithdrawalIsReportedAndThePageIsAskedForAllTheSame) {
    become(kPetrov, trading::Direction::Buyer);
    dm->FiltringData(5, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
    page();
    const int before = refreshes;
    dm->DeleteDemand();
    // The refusal is reported before DeleteDemand() returns, so no pumping is needed here.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), QStringLiteral("Снять можно только собственную заявку"));
    // Waits for the refresh alone: errors is already filled, and a wait that also stopped on
    // errors would end at once.
    ASSERT_TRUE(pumpUntil([&] { return refreshes > before; }));
    EXPECT_EQ(dm->cdsDemandsThird.rowCount(), 1) << "the lot is still there";
}

TEST_F(ThirdPeriodFloor, ATraderOfNoDirectionAsksForHisOwnThroughTheBuyersList) {
    // Unlike periods 1 and 2, a trader who is neither buyer nor seller still gets the call.
    become(kPetrov, 0);
    ex.control().clearCalls();
    dm->FilterOwnDemands(global->SOAPHeader.ID_Trader, 2);
    // Compares with 0 because no page has been loaded in this test yet.
    ASSERT_TRUE(pumpUntil([&] { return refreshes > 0 || !errors.empty(); }));
    EXPECT_EQ(callsOf("GetOwnBuyFilterDemands"), 1);
    EXPECT_EQ(callsOf("GetOwnFilterDemands"), 0);
}

} // namespace
} // namespace vemlo

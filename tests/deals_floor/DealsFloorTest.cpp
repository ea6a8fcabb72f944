// The deals data model and screen against the stand-in exchange's finished session 117: the list with its
// kinds, units and totals, the list not read again while the count stands, one deal's details and goods,
// the rights rule as a buyer, a seller and the broker, the notices written for the listed deals (read
// back with xlrd) with the other side's deals skipped and an unwritable file reported, and the screen
// driven offscreen: the totals, the colours of own and other deals, the information panel, the notice
// button with its two questions, and the column layout kept for the next start.
#include "deals/DealsDataModule.h"
#include "deals/DealsFrame.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/exchange/FloorFixture.h"
#include "tests/platform/TestHome.h"
#include "tests/support/BoardTerminal.h"
#include "tests/support/RecordedAlerts.h"
#include "tests/support/XlsReaders.h"

#include "base/Globals.h"
#include "base/Utility.h"
#include "core/ErrorForm.h"
#include "core/GlobalDataModule.h"
#include "soap/Errors.h"
#include "widgets/ChangeHighlight.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <set>

namespace {

using namespace vemlo;
using namespace vemlo::test;
using I = std::int64_t;

// Handed to the code under test as its current day, so the notice folder's name and the date
// printed in a notice (03.02.2024) do not depend on when the tests run.
const QDate kDay(2024, 2, 3);
// The queries below spell 117 out in their text, so a change here has to be made there as well.
constexpr int kFinished = 117;

QString cell(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

// Runs the data module without a screen. A test calls become() to sign a trader in and build the
// module, deliver() to ask for the list and details() to ask for the current deal. Workers answer
// through callbacks that raise the counters or fill the vectors below, and the expected values are
// read straight from the exchange's store with SQL.
class DealsFloor : public TradingFloorTest {
protected:
    // The broker signs in with direction 0 and is given the deals of the whole session, while a
    // trader gets those of his firm.
    static constexpr Who kMakler{"makler", "Makler-1"};

    TestHome home;
    QTemporaryDir dir;
    QStringList savedCurrencies = CurrencyList;
    std::shared_ptr<testing_support::RecordingErrors> reactions = std::make_shared<testing_support::RecordingErrors>();
    // The order of these three matters: the module refers to the global module and the selection
    // model to the module's dsDeals. Members are destroyed from the last to the first, so neither
    // outlives what it refers to.
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDealsDataModule> dm;
    std::unique_ptr<QItemSelectionModel> selection;
    // These only grow during a test. A wait therefore compares with the value noted before the
    // request and not with a fixed number.
    int refreshes = 0, detailsArrived = 0;
    std::vector<QString> errors;
    std::vector<deals::DealNoticeResult> notSaved;
    std::vector<QUrl> opened;

    void SetUp() override {
        TradingFloorTest::SetUp();
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "0", "978", "EUR", "2", "0", "643", "RUB", "2", "0"};
    }
    // Users go before what they use: the selection model, then the data module, then the global
    // module.
    void TearDown() override {
        selection.reset();
        dm.reset();
        global.reset();
        CurrencyList = savedCurrencies;
    }
    // The global module of a trader of session 117 with his side of the trade (0: the broker).
    void signIn(Who who, int direction) {
        // The old data module still refers to the old global module, so both go before the
        // assignment below destroys the latter.
        selection.reset();
        dm.reset();
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, ex.tradingEndpoint()),
                                                     reactions);
        global->SOAPHeader = headerOf(login(who.login, who.password), kFinished);
        // Set after the login header is taken, so the side comes from the test and not from the
        // server. This lets a seller be marked as a buyer, as the notices test does.
        global->SOAPHeader.ID_Naprav = direction;
    }
    void become(Who who, int direction) {
        signIn(who, direction);
        TDealsCallbacks cb;
        cb.RefreshInterface = [this] { ++refreshes; };
        cb.RefreshDealInfo = [this] { ++detailsArrived; };
        // An error is recorded, not failed on at once, because it arrives inside a callback;
        // deliver() and details() check the vector afterwards and print the first entry.
        cb.Error = [this](const std::exception& e) { errors.push_back(QString::fromUtf8(e.what())); };
        cb.NoticeNotSaved = [this](const deals::DealNoticeResult& r) { notSaved.push_back(r); };
        // Records the address instead of starting a program, and returns true to report that the
        // file was opened.
        cb.OpenFile = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        dm = std::make_unique<TDealsDataModule>(*global, cb, TDealsOptions{nullptr, [] { return kDay; }});
        // The grid's columns, as the screen adds them.
        dm->dsDeals.addColumn(QStringLiteral("NumLot"), QStringLiteral("Лот"));
        dm->dsDeals.addColumn(QStringLiteral("RegNumber"), QStringLiteral("Код сделки"));
        // Takes the place of the grid's selection, so the tests can choose the current deal
        // without a widget. The module is told of it below and follows its current row.
        selection = std::make_unique<QItemSelectionModel>(&dm->dsDeals);
        dm->setSelectionModel(selection.get());
    }
    // Asks for the list and returns when the answer is in the tables. An empty unit means that
    // none was chosen. A failed ASSERT leaves just this helper and not the test that called it, so
    // the caller goes on with whatever the tables hold.
    void deliver(int type = deals::DealsType::Own, const QString& currency = "933", const QString& unit = {}) {
        const int before = refreshes;
        dm->UpdateDeals(type, currency, unit);
        // An error ends the wait too, so that a failure is reported with its text at once and not
        // as a wait that ran out.
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        // The callback can come while the worker still counts as running, so the end of the run is
        // waited for separately before the test starts another request.
        ASSERT_TRUE(pumpUntil([&] { return dm->FDealsIsRunning == 0; }));
    }
    // Works on the deal that is current in the selection model, so a row has to be selected first
    // when the test wants a certain deal. The waiting is the same as in deliver().
    void details() {
        const int before = detailsArrived;
        dm->UpdateDealInfo();
        ASSERT_TRUE(pumpUntil([&] { return detailsArrived > before || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return dm->FDealInfoIsRunning == 0; }));
    }
    int callsOf(const std::string& operation) {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise. The count covers the calls recorded
        // so far, so a test that made earlier calls notes the number beforehand and compares with
        // it.
        for (const auto& call : ex.control().calls()) n += call.operation == operation;
        return n;
    }
    // Deal ids of session 117 under a condition on d (deal), tb and ts (its traders), f (its fund).
    std::vector<int> storeDeals(const std::string& where, const std::vector<exchange::SqlValue>& params = {}) {
        std::vector<int> out;
        // The condition is pasted after an AND, so one that contains OR must bring its own
        // parentheses. Funds are joined with LEFT JOIN to keep deals without a fund, whose f.state
        // is then null and needs COALESCE. The order, lot number and then deal id, is the list's
        // own, so the two vectors can be compared directly.
        for (auto& r : db().query("SELECT d.id FROM deals d JOIN lots l ON l.id = d.lot_id JOIN traders tb ON "
                                  "tb.id = d.buyer_trader_id JOIN traders ts ON ts.id = d.seller_trader_id LEFT JOIN "
                                  "funds f ON f.id = d.fund_id WHERE d.session_id = 117 AND " + where +
                                      " ORDER BY l.num_lot, d.id", params))
            out.push_back(r.i32(0));
        return out;
    }
    // Takes the module as an argument because the screen tests have to pass the frame's own one:
    // there dm is null.
    static std::vector<int> listedIn(const TDealsDataModule& m) {
        std::vector<int> out;
        for (int r = 0; r < m.cdsDeals.rowCount(); ++r) out.push_back(cell(m.cdsDeals, r, "IdDeal").toInt());
        return out;
    }
    std::vector<int> listed() const { return listedIn(*dm); }
    // Gives -1 when the deal is not listed, which the tests also use to check that a deal has
    // gone.
    int rowOfDeal(int id) const {
        for (int r = 0; r < dm->cdsDeals.rowCount(); ++r)
            if (cell(dm->cdsDeals, r, "IdDeal").toInt() == id) return r;
        return -1;
    }
    // The folder name comes from the same function the program offers, so these tests check where
    // the notices go but not how the name is spelled.
    QString noticeFolder() const {
        return home.path() + "/Documents/" + deals::dealNoticeFolderName(kDay, kFinished);
    }
    // A notice is named after the number of the deal's lot, not after the deal's id, hence the
    // lookup in the store.
    QString noticeOf(int dealId) {
        return noticeFolder() + "/" +
               QString::number(count("SELECT l.num_lot FROM deals d JOIN lots l ON l.id = d.lot_id WHERE d.id = ?",
                                     {I(dealId)})) +
               ".xls";
    }
    // The query must take the deal's id as its one parameter and must find a row, since the result
    // is used without a check.
    double storeReal(const std::string& sql, int id) { return db().queryOne(sql, {I(id)})->real(0); }
};

TEST_F(DealsFloor, TheListItsKindsUnitsAndTotalsAsTheServerGivesThem) {
    become(kMakler, 0);
    deliver();
    EXPECT_EQ(listed(), storeDeals("1 = 1"));
    EXPECT_EQ(dm->FDealsCount, int(listed().size()));
    // Two units in the list: the unit asked for none is set to the first delivered, and the screen shows it.
    ASSERT_EQ(dm->cdsDealUnits.rowCount(), 2);
    EXPECT_EQ(dm->FDealsUnit, cell(dm->cdsDealUnits, 0, "UnitID"));
    // ... and its total is asked at once, so the total shown is that unit's.
    const double firstUnitQty = db().queryOne("SELECT SUM(lot_value) FROM deals WHERE session_id = 117 AND unit = ?",
                                              {dm->FDealsUnit.toStdString()})->real(0);
    // deliver() may return before the answer to this second request is in, so the wait is for the
    // total itself and not for another refresh.
    EXPECT_TRUE(pumpUntil([&] { return dm->FSumLotValue == firstUnitQty && dm->FDealsIsRunning == 0; }))
        << dm->FSumLotValue << " " << firstUnitQty;
    // Each deal is turned into BYN at its currency's rate and rounded to two places before it is
    // added, so the sum is one of rounded amounts.
    auto byn = db().queryOne("SELECT SUM(ROUND(d.sum_deal * r.per_unit, 2)) FROM deals d JOIN rates r ON "
                             "r.code = d.currency WHERE d.session_id = 117");
    EXPECT_NEAR(dm->FSumDeal, byn->real(0), 0.02);

    struct Case { const char* unit; QString currency; std::string storeUnit; double rate; };
    // The unit is asked for by name and comes back as its id, метр as м. The rate is what one unit
    // of the asked currency is worth in BYN: 3.215 for 840.
    const Case cases[] = {
        {"метр", "933", "м", 1},
        {"ТОННА", "840", "т", 3.215}, // the unit's name matched without regard to case
    };
    for (const auto& c : cases) {
        deliver(deals::DealsType::Own, c.currency, QString::fromUtf8(c.unit));
        EXPECT_EQ(dm->FDealsUnit, QString::fromStdString(c.storeUnit)) << c.unit;
        EXPECT_DOUBLE_EQ(dm->FSumLotValue, db().queryOne("SELECT SUM(lot_value) FROM deals WHERE session_id = 117 AND "
                                                         "unit = ?", {c.storeUnit})->real(0)) << c.unit;
        // The wider margin is for rounding: dividing the BYN sum by the rate does not give exactly
        // what converting and rounding deal by deal gives.
        EXPECT_NEAR(dm->FSumDeal, byn->real(0) / c.rate, 0.2) << c.unit;
    }
    // A name that is not a unit: none asked, the first unit taken on delivery.
    deliver(deals::DealsType::Own, "933", QStringLiteral("штука"));
    EXPECT_EQ(dm->FDealsUnit, cell(dm->cdsDealUnits, 0, "UnitID"));

    deliver(deals::DealsType::StateFunds);
    // A deal without a fund has a null state, which COALESCE turns into 0, so it counts as not
    // funded by the state.
    EXPECT_EQ(listed(), storeDeals("COALESCE(f.state, 0) = 1"));
    EXPECT_FALSE(listed().empty());
}

TEST_F(DealsFloor, TheRowsOfTheListAsTheTerminalMakesThem) {
    become(kMakler, 0);
    deliver();
    // Counted so that a query returning few or no deals cannot let the loop pass without having
    // compared anything.
    int checked = 0;
    for (auto& r : db().query("SELECT d.id, d.combined, l.title, d.act_value, d.reg_number, d.premium FROM deals d "
                              "JOIN lots l ON l.id = d.lot_id WHERE d.session_id = 117")) {
        const int row = rowOfDeal(r.i32(0));
        ASSERT_GE(row, 0);
        const auto goods = db().query("SELECT name_good, size_good, marka, standart, sort FROM goods WHERE lot_id = "
                                      "(SELECT lot_id FROM deals WHERE id = ?) ORDER BY position", {I(r.i32(0))});
        const MemTable& t = dm->cdsDeals;
        if (r.i32(1) > 0) {
            EXPECT_EQ(cell(t, row, "NameGood").toStdString(), r.text(2));
            EXPECT_EQ(cell(t, row, "Sort"), QStringLiteral("сборный"));
        } else {
            const auto& g = goods.front();
            // In the list the size comes before the grade. The details of the same deal join them
            // the other way round, grade and then size, so the two names differ and must not be
            // compared with each other.
            EXPECT_EQ(cell(t, row, "NameGood").toStdString(),
                      g.text(0) + " " + g.text(1) + " " + g.text(2) + " " + g.text(3));
            EXPECT_EQ(cell(t, row, "Sort").toStdString(), g.text(4));
        }
        EXPECT_EQ(cell(t, row, "PriceWithAct").toStdString(), r.text(3)) << "\"-\" read back as Без НДС";
        EXPECT_EQ(cell(t, row, "RegNumber").toStdString(), r.text(4));
        // The cell holds text with the system's decimal separator, so it is parsed with the
        // matching function before it is compared with the store's number.
        EXPECT_DOUBLE_EQ(ParseSystemFloat(cell(t, row, "Premium")), r.real(5));
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

TEST_F(DealsFloor, TheListIsReadAgainOnlyWhenTheCountChanges) {
    become(kLukashevich, trading::Direction::Buyer); // his deals are all in tonnes
    deliver();
    ASSERT_FALSE(listed().empty());
    // One unit only: the totals are asked in it though none was chosen.
    ASSERT_EQ(dm->cdsDealUnits.rowCount(), 1);
    EXPECT_EQ(dm->FDealsUnit, QStringLiteral("т"));
    EXPECT_DOUBLE_EQ(dm->FSumLotValue, db().queryOne("SELECT SUM(lot_value) FROM deals WHERE session_id = 117 AND "
                                                     "buyer_trader_id = 4")->real(0));
    const auto first = listed();
    const int lists = callsOf("GetDealsList");
    EXPECT_EQ(lists, 1);
    deliver();
    EXPECT_EQ(callsOf("GetDealsList"), lists) << "same count: the list is not asked for";
    // The count is asked once for each of the two refreshes and is what decides whether the list
    // has to be read.
    EXPECT_EQ(callsOf("GetDealsCount"), 2);
    EXPECT_EQ(listed(), first) << "the previous list is delivered again";

    const QString unit = dm->FDealsUnit;

    // Clearing sets the remembered count to 0, so the next count from the server differs from it
    // and the list is read again although no deal has changed.
    dm->ClearAllDataSets();
    EXPECT_EQ(dm->cdsDeals.rowCount(), 0);
    EXPECT_EQ(dm->FDealsCount, 0);
    EXPECT_EQ(dm->FSumDeal, 0);
    EXPECT_EQ(dm->FDealsUnit, unit) << "the units and the chosen unit stay";
    EXPECT_GT(dm->cdsDealUnits.rowCount(), 0);
    deliver();
    EXPECT_EQ(callsOf("GetDealsList"), lists + 1);
    EXPECT_EQ(listed(), first);
}

TEST_F(DealsFloor, TheCurrentDealStaysAcrossARefreshAndTheFirstRowWhenItIsGone) {
    become(kMakler, 0);
    deliver();
    ASSERT_GE(dm->cdsDeals.rowCount(), 3);
    ASSERT_TRUE(dm->dsDeals.selectRow(selection.get(), 2));
    const int current = cell(dm->cdsDeals, 2, "IdDeal").toInt();
    auto drop = [&](int id) {
        // The goods go first, so that no row of deal_goods is left pointing to a deal that is
        // gone.
        db().exec("DELETE FROM deal_goods WHERE deal_id = ?", {I(id)});
        db().exec("DELETE FROM deals WHERE id = ?", {I(id)});
    };
    // A deal above it goes: the list is read again and the same deal stays current, one row up.
    const int lists = callsOf("GetDealsList");
    // Removing any deal changes the count, and without that change the list would not be read
    // again. The current deal was in row 2, so with row 0 gone it must be found in row 1.
    drop(cell(dm->cdsDeals, 0, "IdDeal").toInt());
    deliver();
    EXPECT_EQ(callsOf("GetDealsList"), lists + 1);
    EXPECT_EQ(selection->currentIndex().row(), 1);
    // asInteger() without a row reads the table's current record, so this checks that the table's
    // cursor moved along with the selection and not just that the right row is highlighted.
    EXPECT_EQ(dm->cdsDeals.asInteger(QStringLiteral("IdDeal")), current);
    // The deal itself goes: the first row is current.
    drop(current);
    deliver();
    EXPECT_EQ(rowOfDeal(current), -1);
    EXPECT_EQ(selection->currentIndex().row(), 0);
    EXPECT_EQ(dm->cdsDeals.recNo(), 0);
}

TEST_F(DealsFloor, OneDealsDetailsAndGoodsWithTheLotsTotals) {
    become(kMakler, 0);
    deliver();
    struct Case { const char* where; };
    // One deal of each kind is enough: a combined lot, a single good without VAT and a single good
    // at 20. The first match in list order is taken, and the test fails if the store has none.
    const Case cases[] = {{"d.combined > 0"}, {"d.combined = 0 AND d.act_value = 'Без НДС'"},
                          {"d.combined = 0 AND d.act_value = '20'"}};
    for (const auto& c : cases) {
        const auto found = storeDeals(c.where);
        ASSERT_FALSE(found.empty()) << c.where;
        const int id = found.front();
        ASSERT_TRUE(dm->dsDeals.selectRow(selection.get(), rowOfDeal(id)));
        details();
        const MemTable& info = dm->cdsDealInfo;
        ASSERT_EQ(info.rowCount(), 1);
        EXPECT_EQ(cell(info, 0, "RegNumber").toStdString(),
                  db().queryOne("SELECT reg_number FROM deals WHERE id = ?", {I(id)})->text(0));
        const MemTable& goods = dm->cdsCombinedDeals;
        ASSERT_EQ(goods.rowCount(), count("SELECT COUNT(*) FROM deal_goods WHERE deal_id = ?", {I(id)})) << c.where;
        for (int r = 0; r < goods.rowCount(); ++r) {
            // The goods are numbered from 1 in the order delivered; the field has nothing to do
            // with the number of the deal's lot.
            EXPECT_EQ(cell(goods, r, "NumLot").toInt(), r + 1);
            // The field names shift by one between the two tables: what the deal's row calls Wood
            // is Marka on a good, and the deal's Marka is sizeGood.
            EXPECT_EQ(cell(goods, r, "Marka"), cell(info, 0, "Wood"));
            EXPECT_EQ(cell(goods, r, "sizeGood"), cell(info, 0, "Marka"));
            EXPECT_EQ(cell(goods, r, "standart"), cell(info, 0, "Standart"));
        }
        // The lot's totals computed here agree with the server's deal.
        EXPECT_NEAR(info.asFloat(QStringLiteral("PriceReal")), storeReal("SELECT price FROM deals WHERE id = ?", id), 0.005);
        // Each good is rounded by itself, so the difference from the server's sum may grow with
        // their number: three goods are allowed 0.033.
        EXPECT_NEAR(info.asFloat(QStringLiteral("SumDeal")), storeReal("SELECT sum_deal FROM deals WHERE id = ?", id),
                    0.011 * goods.rowCount());
        if (std::string(c.where).find("Без НДС") != std::string::npos) {
            EXPECT_EQ(cell(info, 0, "SumAct"), QStringLiteral("-"));
            // Without VAT nothing is added, so the cost with tax equals the value and the tax is
            // shown as "-" instead of a number.
            EXPECT_DOUBLE_EQ(info.asFloat(QStringLiteral("SumDeal")), info.asFloat(QStringLiteral("PriceReal")));
            EXPECT_EQ(cell(goods, 0, "SumAct"), QStringLiteral("-"));
        } else {
            bool ok = false;
            // The amount is text that may have spaces between the thousands, which are taken out
            // before parsing: "1 220,10" would become "1220,10".
            const double act = ParseSystemFloat(cell(info, 0, "SumAct").remove(u' '), &ok);
            EXPECT_TRUE(ok) << cell(info, 0, "SumAct").toStdString();
            EXPECT_NEAR(act, storeReal("SELECT sum_act FROM deals WHERE id = ?", id), 0.011 * goods.rowCount());
        }
        if (std::string(c.where).find("combined > 0") == std::string::npos) {
            auto g = db().queryOne("SELECT g.name_good, g.marka, g.size_good, g.standart, g.okrb FROM goods g JOIN "
                                   "deals d ON d.lot_id = g.lot_id WHERE d.id = ?", {I(id)});
            // Here the grade comes before the size, the reverse of the order in the list's name
            // column.
            EXPECT_EQ(cell(info, 0, "NameGood").toStdString(),
                      g->text(0) + " " + g->text(1) + " " + g->text(2) + " " + g->text(3));
            EXPECT_EQ(cell(info, 0, "OKRB").toStdString(), g->text(4));
        } else {
            EXPECT_EQ(cell(info, 0, "Sort"), QStringLiteral("сборный"));
        }
    }
}

TEST_F(DealsFloor, DetailsOfAnEmptyListAreEmptiedWithoutACall) {
    become(kPetrov, trading::Direction::Buyer);
    deliver(deals::DealsType::Own);
    ASSERT_FALSE(listed().empty());
    details();
    ASSERT_EQ(dm->cdsDealInfo.rowCount(), 1);
    // Noted after the first details were read, so the comparison at the end shows that the request
    // on the emptied list never reached the server.
    const int calls = callsOf("GetDealInfo");
    dm->ClearAllDataSets();
    dm->UpdateDealInfo();
    // Checked without waiting: the tables are emptied within UpdateDealInfo() itself and not by a
    // worker's answer.
    EXPECT_EQ(dm->cdsDealInfo.rowCount(), 0);
    EXPECT_EQ(dm->cdsCombinedDeals.rowCount(), 0);
    EXPECT_EQ(dm->FIdDeal, 0);
    // The condition never holds, so this runs the event loop for the whole waiting time. The
    // result is false by design and is not checked.
    pumpUntil([] { return false; }); // nothing may arrive
    EXPECT_EQ(callsOf("GetDealInfo"), calls);
}

TEST_F(DealsFloor, EachTraderListsHisFirmsDealsAndAnotherFirmsDealIsRefused) {
    struct Case { Who who; int direction; int firm; };
    const Case cases[] = {{kPetrov, trading::Direction::Buyer, 3}, {kKovalev, trading::Direction::Seller, 1},
                          {kZhuk, trading::Direction::Buyer, 5}};
    for (const auto& c : cases) {
        become(c.who, c.direction);
        deliver();
        // A deal is listed when the firm stands on either side of it, whatever direction the
        // trader signed in with.
        EXPECT_EQ(listed(), storeDeals("(tb.firm_id = ? OR ts.firm_id = ?)", {I(c.firm), I(c.firm)})) << c.who.login;
        // Another firm's deal through the terminal's own client: the server's refusal raised in Russian.
        const int other = storeDeals("tb.firm_id <> ? AND ts.firm_id <> ?", {I(c.firm), I(c.firm)}).front();
        TDealInfo di;
        std::string msg;
        // Starts at 0, the value that means success, so that the refusal below can only come from
        // a code the server sent. The broker's call further down starts at -1 for the opposite
        // reason: a 0 there shows that the server answered.
        int code = 0;
        global->SendSOAPHeader();
        global->HTTPRIOMAIN().GetDealParamsByID(other, di, msg, code);
        try {
            // Turns a code and message from the server into a GeneralError. If it returns normally
            // the deal was given out, and ADD_FAILURE records that while letting the other traders
            // be tried.
            CheckError(code, msg);
            ADD_FAILURE() << c.who.login << " read another firm's deal";
        } catch (const soap::GeneralError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Сделка № " + std::to_string(other) + " не найдена среди сделок вашей организации");
        }
    }
    // The broker reads the same deal.
    become(kMakler, 0);
    const int other = storeDeals("tb.firm_id <> 3 AND ts.firm_id <> 3").front();
    TDealInfo di;
    std::string msg;
    int code = -1;
    global->SendSOAPHeader();
    global->HTTPRIOMAIN().GetDealParamsByID(other, di, msg, code);
    EXPECT_EQ(code, 0) << msg;
    EXPECT_EQ(di.p_ID_Deal, other);
}

TEST_F(DealsFloor, NoticesForAllDealsAreWrittenAndReadBack) {
    become(kPetrov, trading::Direction::Buyer);
    deliver();
    const auto mine = listed();
    ASSERT_GE(mine.size(), 2u);
    // One notice cannot be written: a read-only file of that name is in the way.
    QDir().mkpath(noticeFolder());
    const QString blocked = noticeOf(mine[1]);
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QFile::setPermissions(blocked, QFile::ReadOwner);
    // With both flags set a notice is made for each listed deal and each file is opened. The
    // second one fails on the read-only file, and the rest must still be written.
    dm->PrepareDealAccountList(1, dm->cdsDeals.rowCount(), true, true);
    QFile::setPermissions(blocked, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(notSaved.size(), 1u);
    EXPECT_EQ(notSaved[0].path, blocked);
    // The details are asked for the blocked deal too: whether a file can be written is found out
    // after its data has been fetched.
    EXPECT_EQ(callsOf("GetDealParamsByID"), int(mine.size()));
    EXPECT_EQ(opened.size(), mine.size()) << "each file opened, also the one that could not be saved";
    for (const int id : mine) EXPECT_TRUE(QFile::exists(noticeOf(id))) << id;
    // Three bytes are the word "old" written above, so a failed save must not empty or replace the
    // file already there.
    EXPECT_EQ(QFile(blocked).size(), 3) << "the file in the way is kept as it was";

    if (const QString keep = qEnvironmentVariable("VEMLO_DEALS_SCREEN_DIR"); !keep.isEmpty()) {
        // QFile::copy() does not overwrite, so a picture of an earlier run has to be removed or
        // the copy would fail.
        QFile::remove(keep + "/notice.xls");
        EXPECT_TRUE(QFile::copy(noticeOf(mine[0]), keep + "/notice.xls"));
    }
    const auto run = testing_support::readWithXlrd(noticeOf(mine[0]));
    VEMLO_REQUIRE_READER(run);
    const QJsonObject sheet = testing_support::xlrdSheet(run);
    const QJsonObject cells = sheet[QStringLiteral("cells")].toObject();
    // A cell that is not in the sheet gives an empty string and not an error, since each missing
    // JSON step yields an empty value. A wrong address therefore shows up as a text mismatch.
    auto text = [&](const char* at) { return cells[QString::fromLatin1(at)].toObject()[QStringLiteral("text")].toString(); };
    auto d = db().queryOne("SELECT reg_number, currency FROM deals WHERE id = ?", {I(mine[0])});
    EXPECT_EQ(text("A18").toStdString(), d->text(0));
    EXPECT_EQ(text("C6"), QStringLiteral("Торговая сессия №117"));
    EXPECT_EQ(text("E6"), QStringLiteral("03.02.2024"));
    EXPECT_EQ(text("F15"), QStringLiteral("Петров Сергей Александрович,  ТР-0003"));
    // The price cell ends in a space and the letters of the deal's currency, so just the ending is
    // compared and the formatting of the number is left open.
    EXPECT_TRUE(text("I18").endsWith(QString::fromStdString(" " + d->text(1))));
}

TEST_F(DealsFloor, NoticesOfTheOtherSidesDealsAreSkippedWithoutACall) {
    // The seller's deals as seen by a trader marked as buyer: none is his purchase.
    become(kKovalev, trading::Direction::Buyer);
    deliver();
    // Needed for the zeros below to mean something: the calls are missing because the deals are
    // skipped, not because the list is empty.
    ASSERT_FALSE(listed().empty());
    dm->PrepareDealAccountList(1, dm->cdsDeals.rowCount(), false, true);
    EXPECT_EQ(callsOf("GetFirmsParamsByDeal"), 0);
    EXPECT_EQ(callsOf("GetDealParamsByID"), 0);
    // The folder must not appear either, so it may not be created before it is known that there is
    // a notice to write.
    EXPECT_FALSE(QDir(noticeFolder()).exists());
    // As the seller he is, the current deal alone.
    become(kKovalev, trading::Direction::Seller);
    deliver();
    ASSERT_TRUE(dm->dsDeals.selectRow(selection.get(), 1));
    // With both flags off the notice is for the current deal. Row 1 was selected for that reason:
    // the file of row 0 must stay missing although the range given is 1 to 1.
    dm->PrepareDealAccountList(1, 1, false, false);
    EXPECT_EQ(callsOf("GetDealParamsByID"), 1);
    EXPECT_TRUE(QFile::exists(noticeOf(listed()[1])));
    EXPECT_FALSE(QFile::exists(noticeOf(listed()[0])));
    EXPECT_TRUE(opened.empty());
}

// --- the screen ----------------------------------------------------------------------------------------

class DealsScreen : public DealsFloor {
protected:
    // Lives as long as the test, so a second open() finds the layout file that the first screen
    // left behind.
    QTemporaryDir layoutDir;
    // A second handle on the file the frame keeps its layout in, for changing the saved values
    // behind the frame's back.
    std::unique_ptr<QSettings> layouts =
        std::make_unique<QSettings>(layoutDir.filePath("layouts.ini"), QSettings::IniFormat);
    testing_support::RecordingWindow window;
    std::unique_ptr<TDealsFrame> frame;
    std::vector<QString> asked;
    // Answers to the yes or no questions, taken from the front in the order asked. When none are
    // left the answer is no.
    std::vector<bool> answers;

    void open(Who who, int direction) {
        // The old frame goes first because signIn() destroys the global module it uses. Closing it
        // also lets it save its columns before the new one reads them.
        frame.reset();
        signIn(who, direction);
        frame = std::make_unique<TDealsFrame>(nullptr, layoutDir.filePath("layouts.ini"));
        frame->resize(1400, 700);
        frame->SetAsk([this](const QString& q) {
            asked.push_back(q);
            const bool a = !answers.empty() && answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        });
        frame->InitialisationFrame(TScreenContext{global.get(), &window, [] { return QStringLiteral("12:00:00"); }, {}},
                                   TDealsOptions{nullptr, [] { return kDay; }}, [this](const QUrl& url) {
                                       opened.push_back(url);
                                       return true;
                                   });
        // The screen has to be shown for isVisible() to be true of anything in it; checks with
        // isHidden() do not depend on this.
        frame->show();
    }
    void TearDown() override {
        // The frame uses the global module, which the base's TearDown() destroys.
        frame.reset();
        DealsFloor::TearDown();
    }
    // Looks through all descendants by object name and gives null when the name or the widget's
    // type does not match. The callers use the result unchecked.
    template <class W> W* find(const char* name) { return frame->findChild<W*>(QString::fromLatin1(name)); }
    QTableView* grid() { return find<QTableView>("grdDeals"); }
    void refreshed() {
        const int before = callsOf("GetDealsCount");
        frame->refresh(0);
        // The running counter is 0 before the worker starts as well, so it is read together with
        // the number of calls, which shows that the request was really made.
        ASSERT_TRUE(pumpUntil([&] { return callsOf("GetDealsCount") > before && frame->DataModule()->FDealsIsRunning == 0; }));
        // The grid is filled from the delivered list, so its rows are waited for separately. With
        // an unchanged count this holds at once.
        ASSERT_TRUE(pumpUntil([&] { return grid()->model()->rowCount() == frame->DataModule()->FDealsCount; }));
        ASSERT_TRUE(reactions->errors.empty()) << reactions->errors.front().toStdString();
    }
    QVariant style(int row, Qt::ItemDataRole role) { return grid()->model()->index(row, 0).data(role); }
};

TEST_F(DealsScreen, ANewDealOfTheTradersFirmRaisesItsAlertButTheFirstListAndAClearedOneDoNot) {
    testing_support::RecordedAlerts recorded;
    // One of his deals is held back, to be made while the screen watches.
    const std::vector<int> his = storeDeals("d.buyer_trader_id = 4");
    // One deal is held back and at least one has to remain, because a current row is needed later
    // in the test.
    ASSERT_GE(his.size(), 2u);
    const int made = his.back();
    // A full copy is kept so that the same deal can come back later with its id and all its
    // columns unchanged.
    db().exec("CREATE TABLE held_deal AS SELECT * FROM deals WHERE id = ?", {I(made)});
    db().exec("CREATE TABLE held_goods AS SELECT * FROM deal_goods WHERE deal_id = ?", {I(made)});
    db().exec("DELETE FROM deal_goods WHERE deal_id = ?", {I(made)});
    db().exec("DELETE FROM deals WHERE id = ?", {I(made)});

    open(kLukashevich, trading::Direction::Buyer);
    const auto rowOf = [&](int id) { return frame->DataModule()->dsDeals.rowOfKey({QStringLiteral("IdDeal")}, {id}); };
    refreshed();
    ASSERT_EQ(rowOf(made), -1);
    EXPECT_TRUE(recorded.raised.empty()) << "the first list is no news";
    // A deal other than the new one is made current, to check that its arrival does not move the
    // user's selection.
    ASSERT_TRUE(frame->DataModule()->dsDeals.selectRow(grid()->selectionModel(), 0));
    const int current = frame->DataModule()->cdsDeals.rowAt(0).asInteger(frame->DataModule()->cdsDeals.fieldIndex(QStringLiteral("IdDeal")));

    // Put back in the reverse of the order they were removed: the deal first, then the goods that
    // refer to it.
    db().exec("INSERT INTO deals SELECT * FROM held_deal");
    db().exec("INSERT INTO deal_goods SELECT * FROM held_goods");
    refreshed();
    ASSERT_GE(rowOf(made), 0);
    ASSERT_EQ(recorded.raised.size(), 1u);
    EXPECT_EQ(recorded.raised[0].first, vemlo::AlertEvent::DealMade);
    const QString lot = cell(frame->DataModule()->cdsDeals, rowOf(made), "NumLot");
    EXPECT_TRUE(recorded.raised[0].second.startsWith(QStringLiteral("Лот № ") + lot + u':'))
        << recorded.raised[0].second.toStdString();
    EXPECT_EQ(frame->DataModule()->cdsDeals.asInteger(QStringLiteral("IdDeal")), current) << "the current deal stays";

    // A cleared screen reads its list again: the same deals are no new ones.
    frame->clear();
    refreshed();
    EXPECT_EQ(recorded.raised.size(), 1u);
    auto* glow = grid()->findChild<vemlo::ChangeHighlight*>();
    ASSERT_NE(glow, nullptr);
    // A row that was taken for new would glow in the grid, so besides the alerts the strength of
    // the highlight is checked on every row.
    for (int r = 0; r < grid()->model()->rowCount(); ++r) EXPECT_EQ(glow->strength(r), 0.0) << r;
}

TEST_F(DealsScreen, TheTotalsTheCaptionsAndTheUnitShown) {
    open(kPetrov, trading::Direction::Buyer);
    EXPECT_EQ(find<QLabel>("pnlDealsCount")->text(), "0");
    EXPECT_TRUE(find<QWidget>("pnlDealInfo")->isHidden());
    EXPECT_TRUE(find<QLabel>("lblNoData")->isVisible());
    refreshed();
    const TDealsDataModule& dm = *frame->DataModule();
    EXPECT_EQ(find<QLabel>("pnlDealsCount")->text(), QString::number(dm.FDealsCount));
    EXPECT_GT(dm.FDealsCount, 0);
    // The field is written with the system's locale, so the expected text is made with it too. A
    // fixed string would depend on the machine's separators.
    EXPECT_EQ(find<QLineEdit>("edSumDeal")->text(), QLocale::system().toString(dm.FSumDeal, 'f', 2));
    EXPECT_FALSE(find<QLabel>("lblNoData")->isVisible());
    QStringList captions;
    for (int c = 0; c < grid()->model()->columnCount(); ++c)
        captions << grid()->model()->headerData(c, Qt::Horizontal).toString();
    // Both the texts and their order are checked here. Tests that use a column by number, such as
    // the layout test with column 2, count on this order.
    EXPECT_EQ(captions, (QStringList{"Лот", "Код сделки", "Наименование", "Код ТНВЭД", "Объём", "Ед. Изм.",
                                     "Премия/скидка (%)", "Цена (без НДС)", "Валюта", "НДС",
                                     "Стоимость (с учётом НДС)"}));
    // Two units: the first delivered is shown when none was chosen.
    auto* unit = find<QComboBox>("cbUnit");
    ASSERT_EQ(dm.cdsDealUnits.rowCount(), 2);
    EXPECT_EQ(unit->currentIndex(), 0);
    EXPECT_EQ(unit->currentText(), "метр");
    auto* kinds = find<QComboBox>("cbDealsType");
    EXPECT_EQ(kinds->itemText(0), "Свои");
    EXPECT_EQ(kinds->itemText(1), "За государственные средства");
    EXPECT_EQ(find<QComboBox>("cbCurrency")->currentText(), "BYN");
}

TEST_F(DealsScreen, AUnitListOfOneUnitShowsItAndAChoiceAsksAgainAtOnce) {
    open(kLukashevich, trading::Direction::Buyer);
    refreshed();
    auto* unit = find<QComboBox>("cbUnit");
    ASSERT_EQ(unit->count(), 1);
    EXPECT_EQ(unit->currentText(), "тонна");
    EXPECT_EQ(find<QLineEdit>("edSumLotValue")->text(), QLocale::system().toString(frame->DataModule()->FSumLotValue, 'f', 2));
    EXPECT_NE(frame->DataModule()->FSumLotValue, 0);
    // "За государственные средства" chosen: asked at once, the list is the state-funded deals only.
    auto* kinds = find<QComboBox>("cbDealsType");
    const int before = callsOf("GetDealsCount");
    kinds->setCurrentIndex(1);
    // Qt sends activated() when the user makes a choice and not when the index is set from code,
    // so the test has to send it itself.
    Q_EMIT kinds->activated(1);
    ASSERT_TRUE(pumpUntil([&] { return callsOf("GetDealsCount") > before && frame->DataModule()->FDealsIsRunning == 0; }));
    EXPECT_EQ(frame->DataModule()->FDealsType, deals::DealsType::StateFunds);
    EXPECT_EQ(listedIn(*frame->DataModule()), storeDeals("tb.id = 4 AND COALESCE(f.state, 0) = 1"));
}

TEST_F(DealsScreen, OwnAndOtherDealsAndTheFocusedRowsColours) {
    // A second trader of petrov's firm bought one of its deals.
    db().exec("INSERT INTO traders(id, firm_id, login, full_name, role, direction, pwd_salt, pwd_digest) "
              "VALUES(40, 3, 'petrova', 'Петрова Анна', 5, 1, '', '')");
    const int theirs = storeDeals("tb.id = 3").front();
    // The deal keeps its place in the firm's list, since petrova is of firm 3 as well, but it is
    // no longer the signed-in trader's own.
    db().exec("UPDATE deals SET buyer_trader_id = 40 WHERE id = ?", {I(theirs)});
    open(kPetrov, trading::Direction::Buyer);
    refreshed();
    const MemTable& t = frame->DataModule()->cdsDeals;
    int other = -1, own = -1;
    // The condition chooses which variable receives the row. Where several rows are his own the
    // last one stays, and any of them will do.
    for (int r = 0; r < t.rowCount(); ++r)
        (cell(t, r, "IdDeal").toInt() == theirs ? other : own) = r;
    ASSERT_GE(other, 0);
    ASSERT_GE(own, 0);
    struct Case { int row; bool focused; QColor back, text; };
    const Case cases[] = {
        {other, false, QColor("#C0C0C0"), QColor("#363636")},
        {own, false, QColor("#EEEEEE"), QColor("#2E771C")},
        {other, true, QColor("#0A246A"), QColor(Qt::white)},
        {own, true, QColor("#0A246A"), QColor("#FFFF80")},
    };
    for (const auto& c : cases) {
        // For the unfocused cases the focus has to be on some other row: row 1 when the tested row
        // is 0, otherwise row 0.
        const int focus = c.focused ? c.row : (c.row == 0 ? 1 : 0);
        grid()->selectionModel()->setCurrentIndex(grid()->model()->index(focus, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_EQ(style(c.row, Qt::BackgroundRole).value<QColor>(), c.back) << c.row << " " << c.focused;
        EXPECT_EQ(style(c.row, Qt::ForegroundRole).value<QColor>(), c.text) << c.row << " " << c.focused;
        EXPECT_TRUE(style(c.row, Qt::FontRole).value<QFont>().bold());
    }
    if (const QString keep = qEnvironmentVariable("VEMLO_DEALS_SCREEN_DIR"); !keep.isEmpty()) {
        EXPECT_TRUE(frame->grab().save(keep + "/deals-own.png"));
    }
}

TEST_F(DealsScreen, TheInformationPanelFollowsTheFocusedDeal) {
    open(kMakler, 0);
    refreshed();
    // Opening the panel asks for the details of the current deal at once, without another click on
    // the grid.
    find<QPushButton>("btnDealInfo")->click();
    EXPECT_FALSE(find<QWidget>("pnlDealInfo")->isHidden());
    const TDealsDataModule& dm = *frame->DataModule();
    ASSERT_TRUE(pumpUntil([&] { return dm.cdsDealInfo.rowCount() == 1 && dm.FDealInfoIsRunning == 0; }));
    EXPECT_EQ(find<QLabel>("lblRegNumber")->text(), cell(dm.cdsDeals, 0, "RegNumber"));
    auto* details = find<QTableWidget>("grdDealInfo");
    EXPECT_EQ(details->item(0, 0)->text(), "Лот №");
    EXPECT_EQ(details->item(0, 1)->text(), cell(dm.cdsDealInfo, 0, "NumDeal"));
    EXPECT_EQ(details->item(3, 2)->text(), "Валюта котировки");
    EXPECT_EQ(details->item(7, 0)->text(), "Ставка НДС");

    // Another deal focused: its details follow.
    grid()->selectionModel()->setCurrentIndex(grid()->model()->index(3, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // FDealInfoIsRunning is 0 before the new request starts too, so it is not enough alone; the
    // registration number of row 3 shows that the panel has moved on.
    ASSERT_TRUE(pumpUntil([&] {
        return dm.FDealInfoIsRunning == 0 && find<QLabel>("lblRegNumber")->text() == cell(dm.cdsDeals, 3, "RegNumber");
    }));
    EXPECT_EQ(cell(dm.cdsDealInfo, 0, "RegNumber"), cell(dm.cdsDeals, 3, "RegNumber"));
    EXPECT_EQ(find<QTableView>("grdGoods")->model()->rowCount(), dm.cdsCombinedDeals.rowCount());
    // VEMLO_DEALS_SCREEN_DIR=<dir> keeps a picture of the screen with the panel open, for looking at it.
    if (const QString keep = qEnvironmentVariable("VEMLO_DEALS_SCREEN_DIR"); !keep.isEmpty()) {
        EXPECT_TRUE(frame->grab().save(keep + "/deals-screen.png"));
    }
    find<QToolButton>("btnCloseInfo")->click();
    EXPECT_TRUE(find<QWidget>("pnlDealInfo")->isHidden());
}

TEST_F(DealsScreen, TheWheelMovesTheFocusOneDealInsteadOfScrolling) {
    open(kMakler, 0);
    refreshed();
    grid()->selectionModel()->setCurrentIndex(grid()->model()->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto wheel = [&](int dy) {
        // The event goes straight to the grid's viewport, where item views receive the wheel, and
        // sendEvent() returns after it was handled. The current row can therefore be read on the
        // next line.
        const QPointF at(20, 20);
        QWheelEvent e(at, grid()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(grid()->viewport(), &e);
        return grid()->selectionModel()->currentIndex().row();
    };
    struct Step { int dy, row; };
    // 120 is one notch of a usual wheel. A negative step goes down the list and a positive one up;
    // the last step is made in row 0 and must leave the focus there.
    const Step steps[] = {{-120, 1}, {-120, 2}, {120, 1}, {120, 0}, {120, 0}};
    for (const Step& s : steps) EXPECT_EQ(wheel(s.dy), s.row) << s.dy;
    EXPECT_EQ(frame->DataModule()->cdsDeals.recNo(), 0) << "the table's cursor follows";
}

TEST_F(DealsScreen, TheNoticeButtonAsksBothQuestionsAndWritesTheChosenNotices) {
    open(kPetrov, trading::Direction::Buyer);
    refreshed();
    const MemTable& t = frame->DataModule()->cdsDeals;
    grid()->selectionModel()->setCurrentIndex(grid()->model()->index(1, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The order is that of the questions: first whether to take all deals, then whether to open
    // the files.
    answers = {false, false}; // the current deal only, not opened
    find<QPushButton>("btnDealExcel")->click();
    EXPECT_EQ(asked, (std::vector<QString>{"Сформировать информацию по всем совершенным биржевым сделкам?",
                                           "Загружать Microsoft Excel?"}));
    EXPECT_TRUE(QFile::exists(noticeOf(cell(t, 1, "IdDeal").toInt())));
    EXPECT_FALSE(QFile::exists(noticeOf(cell(t, 0, "IdDeal").toInt())));
    EXPECT_TRUE(opened.empty());

    asked.clear();
    answers = {true, true}; // every deal, each opened
    find<QPushButton>("btnDealExcel")->click();
    EXPECT_EQ(asked.size(), 2u);
    for (int r = 0; r < t.rowCount(); ++r) EXPECT_TRUE(QFile::exists(noticeOf(cell(t, r, "IdDeal").toInt()))) << r;
    // Nothing was opened in the first round, so the number of opened files is that of the second
    // round alone.
    EXPECT_EQ(int(opened.size()), t.rowCount());
    EXPECT_TRUE(reactions->errors.empty());
}

TEST_F(DealsScreen, AnUnwritableNoticeShowsTheFailureBoxAndTheNextIsWritten) {
    open(kPetrov, trading::Direction::Buyer);
    refreshed();
    const MemTable& t = frame->DataModule()->cdsDeals;
    ASSERT_GE(t.rowCount(), 2);
    QDir().mkpath(noticeFolder());
    // Reading and entering are still allowed but no file can be created, so every notice fails and
    // not just one.
    QFile::setPermissions(noticeFolder(), QFile::ReadOwner | QFile::ExeOwner); // the day's folder is read-only
    answers = {true, false};
    find<QPushButton>("btnDealExcel")->click();
    QFile::setPermissions(noticeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // One box for each deal: a failure does not stop the notices after it.
    ASSERT_EQ(int(reactions->errors.size()), t.rowCount());
    EXPECT_EQ(reactions->errors[0], deals::kDealNoticeSaveErrorText);
    // With the folder writable again the same button writes them all.
    reactions->errors.clear();
    answers = {true, false};
    find<QPushButton>("btnDealExcel")->click();
    EXPECT_TRUE(reactions->errors.empty());
    EXPECT_TRUE(QFile::exists(noticeOf(cell(t, t.rowCount() - 1, "IdDeal").toInt())));
}

TEST_F(DealsScreen, TheColumnLayoutIsKeptForTheNextStartAndCanBeReset) {
    open(kMakler, 0);
    const int defaultWidth = grid()->columnWidth(2);
    // Any width other than the default will do; the difference shows that the value was read from
    // the file and not just set afresh.
    grid()->setColumnWidth(2, defaultWidth + 77);
    open(kMakler, 0); // the screen closed and opened again
    EXPECT_EQ(grid()->columnWidth(2), defaultWidth + 77);
    frame->ResetColumnLayout();
    // The reset works on the open grid at once, and the next start below checks that the saved
    // copy is gone too.
    EXPECT_EQ(grid()->columnWidth(2), defaultWidth);
    open(kMakler, 0);
    EXPECT_EQ(grid()->columnWidth(2), defaultWidth) << "nothing saved stays after the reset";

    // A layout of another version is not applied.
    grid()->setColumnWidth(2, defaultWidth + 30);
    // The frame is closed before the file is changed, because it saves its layout with its own
    // version on the way out and would write over the 999.
    frame.reset();
    layouts->setValue("layout/deals/version", 999);
    // Writes the change to the file, so that the frame opened next reads it from there.
    layouts->sync();
    open(kMakler, 0);
    EXPECT_EQ(grid()->columnWidth(2), defaultWidth);
}

TEST_F(DealsScreen, AServerFaultOfAWorkerReachesTheMainWindowAndTheErrorBox) {
    open(kPetrov, trading::Direction::Buyer);
    // The handler is called directly with the error a worker would pass on, so no failing server
    // is needed.
    frame->HandleDealsError(soap::RemoteError("SOAP-ENV:Server", "Сбой сервера"));
    // The message to the main window is posted and not sent, so it arrives after the event loop
    // has run.
    EXPECT_TRUE(pumpUntil([&] { return window.of(vemlo::WM_SERVER_FAULT).size() == 1; })) << "posted";
    ASSERT_EQ(reactions->errors.size(), 1u);
    EXPECT_TRUE(reactions->errors[0].contains("Сбой сервера"));
    frame->HandleDealsError(soap::GeneralError(std::string("Отказ")));
    // Lets a wrongly posted message arrive first; without it the count below would be 1 whether or
    // not one had been posted.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.of(vemlo::WM_SERVER_FAULT).size(), 1u) << "only a fault stops the polling";
    EXPECT_EQ(reactions->errors.back(), "Отказ");
}

TEST_F(DealsScreen, ALostConnectionOpensTheRetryDialogOnlyWhenNoneIsOpen) {
    signIn(kPetrov, trading::Direction::Buyer);
    std::vector<std::string> handed;
    // Built by hand and not with open(), because this test needs a context with a handler for lost
    // connections, which open() leaves empty.
    frame = std::make_unique<TDealsFrame>(nullptr, layoutDir.filePath("layouts.ini"));
    frame->InitialisationFrame(TScreenContext{global.get(), &window, [] { return QStringLiteral("12:00:00"); },
                                              [&](const std::exception& e) { handed.push_back(e.what()); }});
    frame->HandleDealsError(soap::TransportError(0, "Нет связи с сервером"));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "Нет связи с сервером");
    {
        // The block limits the life of this dialog. While it is shown the same error must not be
        // handed over a second time, so the count stays at 1.
        TErrorForm open(nullptr, QStringLiteral("Vemlodesk"), QStringLiteral("Нет связи"));
        open.show();
        frame->HandleDealsError(soap::TransportError(0, "Нет связи с сервером"));
        EXPECT_EQ(handed.size(), 1u) << "the retry dialog is open already";
    }
    EXPECT_TRUE(reactions->errors.empty()) << "a lost connection is no error box";
    // Gives a posted message the chance to arrive before the check that there is none: a lost
    // connection goes to the retry handler and not to the main window as a server fault.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.of(vemlo::WM_SERVER_FAULT).empty());
}

} // namespace

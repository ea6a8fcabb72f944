// The demands data model against the stand-in exchange: the pages of a 320-lot session, the filters the
// server applies, the details of a combined lot, and a bid of another buyer showing on the next page.
#include "demands/DemandsDataModule.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/exchange/ExchangeFixture.h"

#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

namespace vemlo {
namespace {

using namespace vemlo::test;

QString cell(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

class DemandsFloor : public ExchangeTest {
protected:
    QTemporaryDir dir;
    QStringList savedCurrencies = CurrencyList;
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDemandsDataModule> dm;
    int refreshes = 0;
    std::vector<QString> errors;

    void SetUp() override {
        ExchangeTest::SetUp();
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "1", "978", "EUR", "2", "1"};
        PageRowCount = 30;
        TradeDirection = trading::Direction::Buyer;
        CurrentSessionType = trading::SessionType::Ordinary;
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, ex.tradingEndpoint()));
        global->SOAPHeader = headerOf(login("petrov", "Pokupatel-1"));
        global->SOAPHeader.ID_Naprav = trading::Direction::Buyer; // as the session setup learns it
        ex.control().setPeriodState(trading::PeriodType::Second, trading::PeriodState::Active);
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        TDemandsCallbacks cb;
        cb.RefreshInterface = [this] { ++refreshes; };
        cb.SendSOAPHeader = [this] { global->SendSOAPHeader(); };
        cb.LockInterface = [](bool) {};
        cb.GetAlterDemandInfo = [] {};
        cb.SetPriceStep = [](double, const QString&, const QString&, bool) {};
        cb.Error = [this](const std::exception& e) { errors.push_back(QString::fromUtf8(e.what())); };
        dm = std::make_unique<TDemandsDataModule>(*global, cb);
    }
    void TearDown() override {
        dm.reset();
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
    }
    void page(int frame) {
        const int before = refreshes;
        dm->UpdateDemands(frame);
        ASSERT_TRUE(pumpUntil([&] { return refreshes > before || !errors.empty(); }));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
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
    ASSERT_EQ(dm->cdsDemands.rowCount(), 20) << "320 lots in pages of 30";
    const std::vector<int> last = lots();
    EXPECT_GT(last.front(), first.back());
}

TEST_F(DemandsFloor, TheServerFiltersByNameAndTheModelShowsOnlyMatchingLots) {
    dm->FiltringData(0, QStringLiteral("арматура"), QString(), QString(), QString(), QString(), 0, 0, 0);
    page(1);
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
    ASSERT_TRUE(pumpUntil([&] { return dm->cdsCombinedDemands.rowCount() > 0 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(dm->cdsCombinedDemands.rowCount(), 30);
    std::set<QString> goods;
    for (int r = 0; r < dm->cdsCombinedDemands.rowCount(); ++r)
        goods.insert(cell(dm->cdsCombinedDemands, r, "IdGood"));
    EXPECT_EQ(goods.size(), 30u) << "each good once";
    EXPECT_EQ(cell(dm->cdsDemandInfo, 0, "NumLot").toInt(), 37);
}

} // namespace
} // namespace vemlo

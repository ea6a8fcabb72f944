// The price arithmetic of the information panel: VAT, costs and totals, the quotation conversions, the
// field handlers, the step operations, the ceiling of a reversed-session bid and the checks.
#include "tests/demands_pricing/PricingFixture.h"

#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Lets gtest print a QString in a failed comparison as quoted text. gtest finds it by
// argument-dependent lookup, so it has to stand in the global namespace, where QString itself
// lives, and not in demands::test below.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace demands::test {
namespace {

// The base of the tests here. gtest builds a new object for every test, so rates, queued failures,
// tables and recorded events never carry over from one test to the next. Within a test they do,
// and a loop over cases has to reload or clear them itself.
class Pricing : public testing::Test {
protected:
    // Declared before `f`, which keeps a reference to it: members are constructed in this order
    // and destroyed in reverse, so the exchange outlives the unit that calls it.
    FakeExchange exchange;
    PricingFixture f{exchange};

    // Looks for a box with exactly this text, whatever its kind or caption. Boxes pile up until
    // `boxes` is cleared, so a test that loads several lots must clear them between the cases or
    // it finds an earlier one.
    bool shown(const QString& text) const {
        for (const auto& b : f.dialogs.boxes)
            if (b.text == text)
                return true;
        return false;
    }
};

// The text for a price below 0, used by the ceiling search. A price of exactly 0 does not bring it
// up, unlike the next text, which a price step already shows at 0.
const QString kNegative = QStringLiteral(
    "При указанном значении ставки НДС цена одного или нескольких товаров в лоте становится меньше 0. "
    "Заявка не может быть подана");
const QString kZeroOrLess = QStringLiteral(
    "Цена одного или нескольких товаров в лоте становится меньше либо равна 0. Заявка не может быть подана");

// --- RecalcPrices: the arithmetic tables ---------------------------------------------------------------

struct RecalcCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores; gtest rejects other names.
    const char* name;
    QString currency;
    // The rate as the user types it, with a decimal comma. A text that is not a number, such as
    // "Без НДС", means no VAT: the VAT sum is then shown as "-".
    QString vat;
    std::vector<Good> goods;
    std::vector<std::pair<QString, QString>> goodTexts; // SumAct, CostWithAct of each good
    QString lotSumAct;
    // The lot's cost is added up from the shown texts, so it carries their rounding. It is
    // expected in CurPrice for an offer and in Cost for a correction.
    double lotCost;           // from the goods' CostWithAct texts
    // Differs from lotCost only where the texts show fewer decimals than the currency has. In the
    // KWD case the cost is 9,506: the text gives 9,51, while CurPrice of a correction keeps 9.506.
    double editCurPrice = -1; // a correction's value from the goods' numbers (-1: as lotCost)
};

// Joins the common fixture with a parameter. Pricing already derives from testing::Test, so only
// WithParamInterface is added; TestWithParam would bring in a second Test base.
class RecalcTable : public Pricing, public testing::WithParamInterface<RecalcCase> {};

TEST_P(RecalcTable, GoodsAndLotTotals) {
    const RecalcCase& c = GetParam();
    Lot lot;
    lot.valuta = c.currency;
    lot.actValue = c.vat;
    // A non-zero baseGood marks a combined lot. It is set as soon as there is more than one good,
    // since the unit treats a single good and a combined lot differently, for example when the
    // demand's quantity changes.
    lot.baseGood = c.goods.size() > 1 ? 1 : 0;
    lot.goods = c.goods;
    f.load(lot);
    // Both kinds of repricing run on the same loaded tables, the correction after the offer. The
    // goods' texts must come out equal both times, so a second run must not build on the results
    // of the first.
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "correction" : "offer");
        f.pricing->RecalcPrices(edit, c.vat);
        for (std::size_t i = 0; i < c.goods.size(); ++i) {
            EXPECT_EQ(f.goodText(int(i), "SumAct"), c.goodTexts[i].first) << "good " << i;
            EXPECT_EQ(f.goodText(int(i), "CostWithAct"), c.goodTexts[i].second) << "good " << i;
        }
        EXPECT_EQ(f.demandText("ActValue"), c.vat);
        EXPECT_EQ(f.demandText("SumAct"), c.lotSumAct);
        // An offer puts the lot's cost into CurPrice; a correction puts it into Cost and fills
        // CurPrice separately, which is checked below.
        EXPECT_DOUBLE_EQ(f.demandFloat(edit ? "Cost" : "CurPrice"), c.lotCost);
        if (edit) {
            // The lot value of a correction is the goods' cost with VAT, its premium the last good's.
            EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), c.editCurPrice < 0 ? c.lotCost : c.editCurPrice);
            EXPECT_EQ(f.demandText("CUR_PREMIUM"), c.goods.back().premium);
        }
    }
    // RecalcPrices walks through the goods, yet the row the user stands on must still be the
    // current one afterwards, because the field handlers write to the current good.
    EXPECT_EQ(f.cdsCombinedDemands.recNo(), 0) << "the current good stays";
}

// The sum is rounded to the currency's decimals before VAT is taken. SingleGood: 123,45 * 12 = 1
// 481,40, VAT 296,28, together 1 777,68. ZeroDecimals: 1234,5 * 3 = 3 703,5 becomes 3 704, VAT
// 740,8 becomes 741, together 4 445. FractionalVat: 30,03 at 12,5 % gives 3,75375, shown as 3,75.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecalcTable,
    testing::Values(
        RecalcCase{"SingleGood", "BYN", "20", {Good{1, 123.45, 12}}, {{"296,28", "1 777,68"}}, "296,28", 1777.68},
        RecalcCase{"WithoutVat", "BYN", "Без НДС", {Good{1, 123.45, 12}}, {{"-", "1 481,40"}}, "-", 1481.40},
        RecalcCase{"ZeroDecimals", "JPY", "20", {Good{1, 1234.5, 3}}, {{"741", "4 445"}}, "741", 4445},
        RecalcCase{"FractionalVat", "BYN", "12,5", {Good{1, 10.01, 3}}, {{"3,75", "33,78"}}, "3,75", 33.78},
        // Totals of 1 000 and more are read back from the grouped texts without losing digits.
        RecalcCase{"CombinedOverAThousand",
                   "BYN",
                   "20",
                   {Good{1, 123.45, 12, "1,5"}, Good{2, 10.01, 3, "2"}, Good{3, 99999.99, 10, "-3"}},
                   {{"296,28", "1 777,68"}, {"6,01", "36,04"}, {"199 999,98", "1 199 999,88"}},
                   "200 302,27",
                   1201813.60},
        // The amount mask keeps two decimals: the texts and the lot's cost from them are cut to two.
        RecalcCase{"ThreeDecimals", "KWD", "10", {Good{1, 1.2345, 7}}, {{"0,86", "9,51"}}, "0,86", 9.51, 9.506}),
    [](const auto& info) { return std::string(info.param.name); });

// --- quotation ----------------------------------------------------------------------------------------

TEST_F(Pricing, QuotedGoodTakesTheServersConversionAndTheLotFollows) {
    // The expected numbers: 500 * 3,2 * 1,02 = 1 632 for one unit, 3 264 for two, 652,80 of VAT at
    // 20 %, 3 916,80 in total.
    exchange.setRate("USD", "933", 3.2);
    Lot lot;
    lot.kotirovka = QStringLiteral("500");
    // The good starts with a price of 0, so the 1 632 expected below can only come from the
    // conversion.
    lot.goods = {Good{1, 0, 2, "2"}};
    f.load(lot);
    f.pricing->SetKotirovka(QStringLiteral("500"));
    const auto conv = exchange.conversions();
    // ASSERT and not EXPECT, because the next lines read conv[0], which does not exist if nothing
    // was asked.
    ASSERT_EQ(conv.size(), 1u);
    EXPECT_EQ(conv[0].from, "USD");
    EXPECT_EQ(conv[0].to, "933"); // the ID of the chosen currency row
    EXPECT_DOUBLE_EQ(conv[0].sumFrom, 500);
    EXPECT_DOUBLE_EQ(conv[0].percent, 2);
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 1632);
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 1632);
    EXPECT_EQ(f.goodText(0, "CostWithAct"), QStringLiteral("3 916,80"));
    EXPECT_DOUBLE_EQ(f.demandFloat("PriceOffer"), 3916.80) << "the demand offers the whole lot, not the unit price";
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 3916.80);
    EXPECT_EQ(f.demandText("SumAct"), QStringLiteral("652,80"));
}

TEST_F(Pricing, ConversionErrorIsRaisedWithTheServersTextAndChangesNothing) {
    // The fake picks the conversion to refuse by its percent, so this 2 has to equal the good's
    // premium below.
    exchange.failPercent(2, "Курс на дату не установлен");
    Lot lot;
    lot.kotirovka = QStringLiteral("500");
    lot.goods = {Good{1, 10, 2, "2"}};
    f.load(lot);
    // A dump of both tables before the call. Comparing it afterwards shows that the error leaves
    // before any field is written, not merely that the price stayed.
    const std::string before = f.dump();
    try {
        f.pricing->ReplaceKotirovka();
        FAIL() << "no error";
    } catch (const soap::GeneralError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Курс на дату не установлен"));
    }
    EXPECT_EQ(f.dump(), before);
}

// --- field handlers --------------------------------------------------------------------------------------

TEST_F(Pricing, PremiumHandlerRunsOnlyWhileAttached) {
    // With this rate a quotation of 100 and a premium of 5 give 100 * 2 * 1,05 = 210; four units
    // cost 840 and, with 20 % VAT, 1 008.
    exchange.setRate("USD", "933", 2);
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    lot.goods = {Good{1, 150, 4, "0"}};
    f.load(lot);
    f.pricing->SetGoodPremium(QStringLiteral("10"));
    EXPECT_TRUE(exchange.conversions().empty()) << "detached: the typed premium starts nothing";
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 150);

    // Attaching does not catch up on the premium of 10 typed before: the single conversion counted
    // below belongs to the 5 typed after it.
    f.pricing->AttachPremiumHandler(true);
    f.pricing->SetGoodPremium(QStringLiteral("5"));
    ASSERT_EQ(exchange.conversions().size(), 1u);
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 210);
    EXPECT_EQ(f.demandText("CUR_PREMIUM"), QStringLiteral("5"));
    EXPECT_EQ(f.goodText(0, "CostWithAct"), QStringLiteral("1 008,00"));
    // The handler finishes with SetNewCost, and the order matters: the lot's Price equals its Cost
    // only if it is copied after the totals have been recalculated.
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "Price"), 210) << "SetNewCost: the good's Price is its CurPrice";
    EXPECT_DOUBLE_EQ(f.demandFloat("Price"), f.demandFloat("Cost")) << "SetNewCost last";
    EXPECT_EQ(f.events, std::vector<std::string>{"step 0"});
}

TEST_F(Pricing, SingleGoodQuantityFollowsTheDemandsQuantity) {
    Lot lot;
    lot.goods = {Good{1, 100, 4}};
    f.load(lot);
    // A lot with one good has one quantity, so the demand's 6 is copied into the good and
    // repriced: 6 * 100 = 600, VAT 120, together 720.
    f.pricing->SetDemandLotValue(6);
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "LotValue"), 6);
    EXPECT_EQ(f.goodText(0, "CostWithAct"), QStringLiteral("720,00"));
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 720);
    EXPECT_EQ(f.demandText("SumAct"), QStringLiteral("120,00"));
}

TEST_F(Pricing, CombinedLotQuantityIsNotCopiedIntoTheFirstGood) {
    Lot lot;
    // This flag is what separates the case from the previous one: the demand's quantity of a
    // combined lot is a sum over its goods and cannot be handed back to one of them.
    lot.baseGood = 1;
    lot.goods = {Good{1, 100, 4}, Good{2, 10, 1}};
    f.load(lot);
    f.pricing->SetDemandLotValue(9);
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "LotValue"), 4);
    // CostWithAct is filled by a repricing, so an empty text shows that none ran.
    EXPECT_TRUE(f.goodText(0, "CostWithAct").isEmpty()) << "nothing recalculated";
}

TEST_F(Pricing, GoodsQuantitySumsIntoTheDemandAndTellsThePriceStep) {
    Lot lot;
    lot.baseGood = 1;
    lot.goods = {Good{1, 100, 4}, Good{2, 10, 1}};
    f.load(lot);
    // Rows count from 0, so this selects the second good. SetGoodLotValue works on the current
    // row.
    f.cdsCombinedDemands.moveTo(1);
    f.pricing->SetGoodLotValue(2.5);
    // The demand's quantity is the sum over the goods, 4 + 2,5. The lot's value is 100 * 4 * 1,2 =
    // 480 plus 10 * 2,5 * 1,2 = 30.
    EXPECT_DOUBLE_EQ(f.demandFloat("LotValue"), 6.5);
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 480 + 30);
    EXPECT_DOUBLE_EQ(f.goodFloat(1, "Price"), f.goodFloat(1, "PriceOffer")) << "SetNewPriceOffer";
    EXPECT_EQ(f.events, std::vector<std::string>{"step 0"});
    EXPECT_EQ(f.cdsCombinedDemands.recNo(), 1);
}

// valuesChanged counts the notices to the owner. Operations call one another, and only the
// outermost may give notice, once, after its last write; otherwise the owner would be shown
// half-updated values.
TEST_F(Pricing, OwnerIsToldOncePerOperationAlsoWhenItFails) {
    exchange.setRate("USD", "933", 2);
    f.mode = 3;
    Lot lot;
    lot.baseGood = 1;
    lot.kotirovka = QStringLiteral("100");
    lot.goods = {Good{1, 200, 1, "0"}, Good{2, 10, 2, "1"}};
    f.load(lot);
    f.pricing->AttachPremiumHandler(true);
    f.pricing->StepOffer(+1, QStringLiteral("20")); // the handler, the lot's repricing, the totals inside
    EXPECT_EQ(f.valuesChanged, 1);
    f.pricing->SetGoodPremium(QStringLiteral("3"));
    EXPECT_EQ(f.valuesChanged, 2);
    exchange.failPercent(4, "Нет курса");
    // The premium is written before the conversion is asked for, so the tables have changed even
    // though the call throws. The notice must therefore go out on the error path too.
    EXPECT_THROW(f.pricing->SetGoodPremium(QStringLiteral("4")), soap::GeneralError);
    EXPECT_EQ(f.valuesChanged, 3) << "the premium written before the failure is shown";
    f.pricing->CheckDemandBeforAdd(3);
    EXPECT_EQ(f.valuesChanged, 3) << "a check writes nothing";
}

// --- step operations -----------------------------------------------------------------------------------

TEST_F(Pricing, PremiumStepRepricesTheFirstGoodAndTheCorrectionTotals) {
    // After one step up the premium is 0,25: 100 * 2 * 1,0025 = 200,50, three units cost 601,50,
    // and 20 % VAT makes 721,80.
    exchange.setRate("USD", "933", 2);
    f.mode = 1;
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    lot.priceStep = 0.25;
    lot.goods = {Good{1, 200, 3, "0"}};
    f.load(lot);
    f.pricing->AttachPremiumHandler(true);
    f.pricing->StepPremium(+1, QStringLiteral("20"));
    EXPECT_EQ(f.goodText(0, "Premium"), QStringLiteral("0,25"));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 200.5);
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 721.80);
    EXPECT_DOUBLE_EQ(f.demandFloat("Cost"), 721.80);
    EXPECT_EQ(f.demandText("CUR_PREMIUM"), QStringLiteral("0,25"));
    EXPECT_EQ(exchange.conversions().size(), 1u) << "the handler's and the repricing's conversion are one";
    // Two steps down go from 0,25 through 0 to -0,25. A negative premium is allowed and gives 100
    // * 2 * 0,9975 = 199,50.
    f.pricing->StepPremium(-1, QStringLiteral("20"));
    f.pricing->StepPremium(-1, QStringLiteral("20"));
    EXPECT_EQ(f.goodText(0, "Premium"), QStringLiteral("-0,25"));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 199.5);
}

TEST_F(Pricing, OfferStepRepricesEveryGoodWithItsOwnPremium) {
    // With a rate of 1 the prices are 100 plus the premium. The first good stays at 100 (120 with
    // VAT); the second goes from 3 to 4 %, so 104 * 2 * 1,2 = 249,60.
    exchange.setRate("USD", "933", 1);
    f.mode = 2;
    Lot lot;
    lot.baseGood = 1;
    lot.kotirovka = QStringLiteral("100");
    lot.priceStep = 1;
    lot.goods = {Good{1, 100, 1, "0"}, Good{2, 100, 2, "3"}};
    f.load(lot);
    // The step changes the premium of the current good only, here the second, though all goods are
    // repriced. The repricing moves through the rows and has to come back to this one.
    f.cdsCombinedDemands.moveTo(1);
    f.pricing->StepOffer(+1, QStringLiteral("20"));
    EXPECT_EQ(f.goodText(1, "Premium"), QStringLiteral("4"));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 100);
    EXPECT_DOUBLE_EQ(f.goodFloat(1, "PriceOffer"), 104);
    EXPECT_EQ(f.demandText("CUR_PREMIUM"), QStringLiteral("4")) << "the last good's premium";
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 120 + 249.6);
    EXPECT_DOUBLE_EQ(f.demandFloat("PriceOffer"), 120 + 249.6) << "the offer is the lot with VAT, as the server's";
    EXPECT_EQ(f.cdsCombinedDemands.recNo(), 1) << "the current good is selected again";
}

// The ceiling of a sale offer in a reversed session holds the lot with VAT: after a step the guard must
// compare it with the lot's new value, not with the stepped good's unit price.
TEST_F(Pricing, OfferStepsStopAtTheCeilingOfTheWholeLot) {
    exchange.setRate("USD", "933", 1);
    f.mode = 2;
    f.sessionType = 12;
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    lot.baseActValue = QStringLiteral("Без НДС");
    lot.priceStep = 5;
    // The numbers separate the two readings of the guard: after one step the unit price is 105,
    // below 125, while the lot with VAT is 105 * 1,2 = 126, above it. A guard looking at the unit
    // price would let the second step through.
    lot.maxCost = 125;
    lot.priceOffer = 120;
    lot.goods = {Good{1, 100, 1, "0"}};
    f.load(lot);
    f.pricing->StepOffer(+1, QStringLiteral("20"));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 105);
    EXPECT_DOUBLE_EQ(f.demandFloat("PriceOffer"), 126) << "105 with 20 % VAT, above the ceiling of 125";
    // The count before the blocked step. An unchanged number is the evidence that the repricing
    // was skipped, as it cannot run without asking the server.
    const auto conversions = exchange.conversions().size();
    f.pricing->StepOffer(+1, QStringLiteral("20"));
    EXPECT_EQ(exchange.conversions().size(), conversions) << "a lot above its ceiling is not repriced upwards";
    f.pricing->StepOffer(-1, QStringLiteral("20"));
    EXPECT_GT(exchange.conversions().size(), conversions) << "downwards it is";
}

TEST_F(Pricing, OfferStepThatBringsAPriceToZeroStopsAndReturnsToTheCeiling) {
    exchange.setRate("USD", "933", 1);
    f.mode = 2;
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    lot.priceStep = 1;
    // The premium starts at -99, so a step of 1 down makes it -100 % and the converted price 0.
    // The ceiling price of 130 differs from the other numbers, so it can be recognised when it is
    // put back.
    lot.goods = {Good{1, 100, 1, "-99", 1, 130}};
    f.load(lot);
    f.pricing->StepOffer(-1, QStringLiteral("20"));
    EXPECT_TRUE(shown(kZeroOrLess));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 130) << "SetMaxCurPrice without bids: the ceiling";
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "Price"), 130);
}

TEST_F(Pricing, OfferAboveTheCeilingIsNotRaisedFurther) {
    exchange.setRate("USD", "933", 1);
    f.mode = 2;
    f.sessionType = 12;
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    lot.baseActValue = QStringLiteral("Без НДС");
    // The lot's offer of 100 is above the ceiling of 50 before the first step, so the guard stops
    // the repricing at once.
    lot.maxCost = 50;
    lot.priceOffer = 100;
    lot.goods = {Good{1, 100, 1, "0"}};
    f.load(lot);
    f.pricing->StepOffer(+1, QStringLiteral("20"));
    EXPECT_TRUE(exchange.conversions().empty());
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 100.5) << "only the good's own offer moved";
}

TEST_F(Pricing, MaxCurPriceLessOneStepWhenTheLotHasBids) {
    f.mode = 2;
    Lot lot;
    lot.priceStep = 5;
    // With a step of 5 the first ceiling becomes 40 - 5 = 35. For the second, 3 - 5 would be below
    // 0, so it stays at 3.
    lot.goods = {Good{1, 100, 1, "0", 0, 40}, Good{2, 100, 1, "0", 0, 3}};
    f.load(lot);
    // The number of bids comes from the focused row of the list page, here 2, and the row is for
    // this demand. With bids present a new offer has to be one step under the ceiling.
    f.focusListRow(lot.idDemand, 0, 2);
    f.pricing->SetMaxCurPrice();
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 35);
    EXPECT_DOUBLE_EQ(f.goodFloat(1, "PriceOffer"), 3) << "a step that would reach 0 is not taken";
    // In this mode the step is not taken off even with bids present: the offer is the full ceiling
    // of 40.
    f.mode = 3;
    f.pricing->SetMaxCurPrice();
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 40);
    // Saving takes the good's CurPrice, still 100 as loaded, and not the offer of 40 that was just
    // written.
    f.pricing->SaveMaxCurPrice();
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "MaxCurPrice"), 100);
}

// --- conversions of one repricing ---------------------------------------------------------------------

Lot quotedLot(int goods, bool samePremium) {
    // Builds a combined lot whose goods have no price yet. Premiums run from -3 upwards, one per
    // good, unless samePremium gives them all 5; that decides how many different conversions a
    // repricing needs. Good i has premium i - 3, so a test can aim a failure at a known row.
    Lot lot;
    lot.baseGood = 1;
    lot.kotirovka = QStringLiteral("812,5");
    lot.priceStep = 0.5;
    for (int i = 0; i < goods; ++i)
        lot.goods.push_back(Good{100 + i, 0, 1.5 + i, samePremium ? QStringLiteral("5") : QString::number(i - 3), 0, 900});
    return lot;
}

// Compares the same step with conversions asked together and asked one by one. Asking ahead may
// change only the waiting time: the tables must be identical at the end, and the server must see
// each distinct conversion once.
TEST_F(Pricing, ConversionsOfOneStepWaitAtMostThreeRoundTripsWithTheOneByOneResult) {
    exchange.setRate("USD", "933", 3.1);
    struct Case {
        const char* name;
        int mode;
        bool premiumHandler;
        bool offerStep;
    };
    for (const Case& c : {Case{"bid", 2, false, true}, Case{"counter-demand", 3, true, true},
                          Case{"correction", 1, true, false}}) {
        SCOPED_TRACE(c.name);
        // Runs one case on the given unit. The log is cleared after loading and attaching so that
        // only the step's own calls are counted. It is the outer `exchange` that is cleared, even
        // when x talks to another server.
        auto run = [&](PricingFixture& x, bool together) {
            x.context->prefetchConversions = together;
            x.mode = c.mode;
            x.load(quotedLot(20, false));
            x.pricing->AttachPremiumHandler(c.premiumHandler);
            x.cdsCombinedDemands.moveTo(7);
            exchange.clearLog();
            if (c.offerStep)
                x.pricing->StepOffer(+1, QStringLiteral("20"));
            else
                x.pricing->StepPremium(+1, QStringLiteral("20"));
        };
        // The delay keeps calls open long enough to overlap. waves() starts a new round trip for a
        // call that begins after the first end, so instant answers would make calls sent together
        // look like separate trips.
        exchange.conversionDelayMs = 50;
        // ConversionWaves keeps counting over the unit's lifetime and `f` serves all three cases,
        // hence the difference.
        const int wavesBefore = f.pricing->ConversionWaves();
        run(f, true);
        // The server's count depends on when the calls arrive, so it gets some slack. The unit's
        // own count on the next line does not and must be exactly 1.
        EXPECT_LE(exchange.waves(), 3) << "round trips seen by the server";
        EXPECT_EQ(f.pricing->ConversionWaves() - wavesBefore, 1) << "round trips the unit waited for";
        // Copied before the plain run, because that run clears the log of this exchange.
        const auto together = exchange.conversions();
        const std::string result = f.dump();

        // A new server for each case, so its log needs no clearing. Its delay is short because the
        // calls come one after another and the waits add up.
        FakeExchange plainExchange;
        plainExchange.setRate("USD", "933", 3.1);
        plainExchange.conversionDelayMs = 5;
        PricingFixture plain(plainExchange);
        run(plain, false);
        EXPECT_EQ(plain.dump(), result);
        // Identical conversions asked once: the plain order asks some twice.
        std::set<std::tuple<double, double>> distinct;
        // The currencies are the same in all calls, so percent and amount are enough to tell two
        // conversions apart.
        for (const auto& x : plainExchange.conversions())
            distinct.insert({x.percent, x.sumFrom});
        EXPECT_EQ(together.size(), distinct.size());
        if (c.offerStep) {
            // A check of the measurement itself: if waves() merged calls that do not overlap, the
            // bound of 3 above would prove nothing.
            EXPECT_GE(plainExchange.waves(), 20) << "the counting sees one-by-one calls";
        }
    }
}

TEST_F(Pricing, CurrencyChangeOfAQuotedLotIsOneConversion) {
    // The screen's reaction to another currency, as it uses the unit: the quotation converted into the
    // chosen currency with the demand's premium, then the capped repricing of a reversed-session bid.
    exchange.setRate("USD", "840", 1);
    exchange.conversionDelayMs = 50;
    f.mode = 2;
    f.sessionType = 12;
    Lot lot = quotedLot(20, false);
    lot.baseActValue = QStringLiteral("Без НДС");
    // A ceiling far above the lot's cost, so SetMaxCost has nothing to lower and the converted
    // price must survive it.
    lot.maxCost = 1e9;
    f.load(lot);
    f.cdsDemandInfo.edit();
    f.cdsDemandInfo.setValue(QStringLiteral("Valuta"), QStringLiteral("USD"));
    f.cdsDemandInfo.setValue(QStringLiteral("CUR_PREMIUM"), QStringLiteral("2"));
    f.cdsDemandInfo.post();
    // The conversion's target is the current row of the currency table, so the table has to be
    // moved along with the demand's Valuta. Without the row the rest makes no sense, hence ASSERT.
    ASSERT_TRUE(f.cdsCurrency.locate(QStringLiteral("Value"), QStringLiteral("USD")));
    // From here on the calls follow the screen's order. This one converts 812,5 with the demand's
    // 2 %, and the repricings after it must manage with that answer: the count below allows a
    // single conversion.
    f.pricing->ConveetVal(QStringLiteral("USD"), QStringLiteral("840"), 812.5, 2);
    f.pricing->RecalcPrices(false, QStringLiteral("20"));
    f.pricing->SetMaxCurPrice();
    f.pricing->RecalcPrices(false, QStringLiteral("20"));
    f.pricing->SetMaxCost(QStringLiteral("20"));
    f.pricing->SetNewPrice();
    EXPECT_EQ(exchange.conversions().size(), 1u);
    EXPECT_EQ(exchange.waves(), 1);
    // The converted lot is within its ceiling: nothing is lowered and the conversion's price is sent.
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 828.75) << "812,5 with 2 %, as it will be sent";
}

TEST_F(Pricing, IdenticalConversionsAreAskedOnce) {
    exchange.setRate("USD", "933", 3.1);
    exchange.conversionDelayMs = 50;
    f.mode = 2;
    f.load(quotedLot(20, true));
    f.cdsCombinedDemands.moveTo(3);
    f.pricing->StepOffer(+1, QStringLiteral("20"));
    EXPECT_EQ(exchange.conversions().size(), 2u) << "premium 5 for nineteen goods, 5,5 for the current one";
    EXPECT_EQ(f.pricing->ConversionWaves(), 1);
}

TEST_F(Pricing, ConversionErrorInTheMiddleOfTheLotIsRaisedWhereTheOneByOneOrderRaisesIt) {
    // The same failing step with and without asking ahead. Good 2 is stepped from -1 to -0,5,
    // which leaves premium 6 to good 9 alone.
    auto run = [](PricingFixture& x, FakeExchange& ex, bool together) {
        ex.setRate("USD", "933", 3.1);
        ex.failPercent(6, "Нет котировки на дату");
        x.context->prefetchConversions = together;
        x.mode = 2;
        x.load(quotedLot(20, false)); // good 9 has premium 6
        x.cdsCombinedDemands.moveTo(2);
        QString error;
        try {
            x.pricing->StepOffer(+1, QStringLiteral("20"));
        } catch (const soap::GeneralError& e) {
            error = e.message();
        }
        return error;
    };
    exchange.conversionDelayMs = 50;
    const QString error = run(f, exchange, true);
    EXPECT_EQ(error, QStringLiteral("Нет котировки на дату"));
    EXPECT_LE(exchange.waves(), 3);
    FakeExchange plainExchange;
    PricingFixture plain(plainExchange);
    EXPECT_EQ(run(plain, plainExchange, false), error);
    EXPECT_EQ(plain.dump(), f.dump()) << "goods before the failing one repriced, the rest as they were";
    // Good 8 is the last before the failing one and has premium 5: 812,5 * 3,1 * 1,05 = 2
    // 644,6875, rounded to 2 644,69.
    EXPECT_DOUBLE_EQ(f.goodFloat(8, "PriceOffer"), std::round(812.5 * 3.1 * 1.05 * 100) / 100);
    // This good's conversion may already have been answered when asked together, but its price
    // must stay 0: answers are applied in row order and the error ends that.
    EXPECT_DOUBLE_EQ(f.goodFloat(10, "PriceOffer"), 0);
}

TEST_F(Pricing, FaultOfAConversionAskedOnAnotherThreadKeepsItsKind) {
    exchange.setRate("USD", "933", 3.1);
    // A SOAP fault, unlike an ErrCode in a normal answer, must surface as soap::RemoteError. The
    // exception has to travel from the asking thread to the caller without losing its type or its
    // text.
    exchange.faultPercent(6, "Сбой службы курсов");
    exchange.conversionDelayMs = 20;
    f.mode = 2;
    f.load(quotedLot(20, false));
    f.cdsCombinedDemands.moveTo(2);
    try {
        f.pricing->StepOffer(+1, QStringLiteral("20"));
        FAIL() << "no error";
    } catch (const soap::RemoteError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Сбой службы курсов"));
    }
    EXPECT_EQ(f.pricing->ConversionWaves(), 1) << "asked together";
    // All twenty premiums differ, so there are twenty requests: those for goods after the failing
    // one had been sent as well, though their answers are not used.
    EXPECT_EQ(exchange.conversions().size(), 20u);
    EXPECT_DOUBLE_EQ(f.goodFloat(8, "PriceOffer"), std::round(812.5 * 3.1 * 1.05 * 100) / 100);
    EXPECT_DOUBLE_EQ(f.goodFloat(9, "PriceOffer"), 0) << "the failing good and those after it as they were";
}

// --- the ceiling of a reversed-session bid: SetMaxCost ---------------------------------------------------

// Exact decimals: value * 10^12 in a 128-bit integer.
using i128 = __int128;
// Twelve decimals leave room for a price and a quantity with three decimals each and a VAT rate
// with one, so the products in this oracle stay exact.
constexpr int kScale = 12;

// Gives 1 for a zero or negative n, so callers must keep their decimals within kScale. 10^38 is
// the largest power that fits the type.
i128 pow10i(int n) {
    i128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// The number is m / 10^12. Adding, subtracting and comparing are plain integer operations, so the
// loop below gathers no rounding error.
struct Dec {
    i128 m = 0;
    friend bool operator<(Dec a, Dec b) { return a.m < b.m; }
    friend bool operator>(Dec a, Dec b) { return a.m > b.m; }
    friend Dec operator+(Dec a, Dec b) { return {a.m + b.m}; }
    friend Dec operator-(Dec a, Dec b) { return {a.m - b.m}; }
    // Leaves the exact range and is meant for handing a value to the unit or to an EXPECT, not for
    // further calculation here.
    long double value() const { return static_cast<long double>(m) / static_cast<long double>(pow10i(kScale)); }
};

// n / 10^decimals.
Dec dec(std::int64_t n, int decimals) {
    // For example dec(125, 1) is 12,5. The number of decimals must not exceed kScale, otherwise
    // the power falls back to 1 and the value is wrong.
    return {i128(n) * pow10i(kScale - decimals)};
}

Dec exactMul(Dec a, Dec b) {
    // Both factors carry the scale, so the product has it twice and one is divided out. The
    // product of the two values must stay below about 1,7 * 10^14 to fit; the largest lot here, 2
    // 000 000 * 50, is far below that.
    const i128 p = a.m * b.m;
    EXPECT_EQ(p % pow10i(kScale), 0) << "the oracle's values keep few decimals";
    return {p / pow10i(kScale)};
}

Dec exactPercent(Dec a, Dec rate) {
    const Dec p = exactMul(a, rate);
    EXPECT_EQ(p.m % 100, 0);
    // Multiplying before dividing by 100 keeps the result exact: 1 481,40 at 20 gives 29 628, then
    // 296,28. The check above reports a value whose last digits would be cut off.
    return {p.m / 100};
}

// To d + 4 decimals ties to even, then to d half away from zero, as the money routine defines it.
Dec exactRound(Dec x, int d) {
    // The sign is taken off first so that halves round away from zero on both sides. d must be at
    // most 8, since d + 4 decimals have to fit into kScale.
    const bool negative = x.m < 0;
    i128 a = negative ? -x.m : x.m;
    const i128 u1 = pow10i(kScale - (d + 4));
    i128 q = a / u1;
    const i128 r = a % u1;
    // First stage: more than half rounds up, an exact half only when the last digit is odd.
    if (2 * r > u1 || (2 * r == u1 && q % 2 == 1))
        ++q;
    i128 q2 = q / 10000;
    // Second stage, on the result of the first. For 29,985 and d = 2, q is 29 985 000 millionths;
    // the remainder 5 000 of 10 000 is a half and rounds up to 29,99.
    if (2 * (q % 10000) >= 10000)
        ++q2;
    const i128 m = q2 * pow10i(kScale - d);
    return {negative ? -m : m};
}

// The value of a good's CostWithAct text: the cost with VAT, shown with the currency's mask (two
// decimals, or none for a currency without decimals).
Dec exactCost(Dec price, Dec lot, Dec vat, int d) {
    // The sum is rounded before VAT is added, and the result again after it. For KWD, 1,2345 * 7 =
    // 8,6415 becomes 8,642; with 10 % that is 9,5062, rounded to 9,506 and shown as 9,51.
    const Dec r = exactRound(exactMul(price, lot), d);
    const Dec cost = exactRound(r + exactPercent(r, vat), d);
    const int shown = d == 0 ? 0 : 2;
    return d > shown ? exactRound(cost, shown) : cost;
}

// When negative is set, prices and total are those of the moment the loop stopped, with only part
// of the goods lowered, and are not to be compared with the unit's results.
struct LoopResult {
    bool negative = false;
    std::vector<Dec> prices;
    Dec total;
};

// The loop as the bid's ceiling is defined, run literally (one pass per step) in exact decimals, from
// the lot's cost with the bidder's VAT.
LoopResult literalLoop(std::vector<Dec> prices, const std::vector<Dec>& lots, Dec vat, Dec step, Dec maxCost, int d) {
    // The step must be greater than 0, or the loop does not end for a lot above its ceiling. A lot
    // that fits from the start comes back with its prices untouched.
    LoopResult r;
    for (std::size_t i = 0; i < prices.size(); ++i)
        r.total = r.total + exactCost(prices[i], lots[i], vat, d);
    while (r.total > maxCost) {
        // The total is built anew in each pass, because every good's cost is rounded for itself
        // and cannot be derived from the previous total.
        r.total = Dec{};
        for (std::size_t i = 0; i < prices.size(); ++i) {
            prices[i] = prices[i] - step;
            // Exactly 0 is still accepted; only a price below it ends the search. The check comes
            // inside the pass, so one good running out stops the lowering of the whole lot.
            if (prices[i] < Dec{}) {
                r.negative = true;
                r.prices = prices;
                return r;
            }
            r.total = r.total + exactCost(prices[i], lots[i], vat, d);
        }
    }
    r.prices = prices;
    return r;
}

struct Currency {
    const char* code;
    int decimals;
};

// Compares SetMaxCost with the literal loop over 160 generated lots that mix three currencies,
// five VAT texts and one to six goods. The unit need not step one by one, but it must end at the
// same prices.
TEST_F(Pricing, CeilingMatchesTheLiteralLoopOverATableOfLots) {
    const Currency currencies[] = {{"BYN", 2}, {"JPY", 0}, {"KWD", 3}};
    struct Vat {
        const char* text;
        std::int64_t tenths; // -1: not a number
    };
    const Vat vats[] = {{"20", 200}, {"10", 100}, {"0", 0}, {"12,5", 125}, {"Без НДС", -1}};
    // A fixed seed, so each run checks the same lots and a failing case number can be repeated.
    std::uint64_t seed = 12345;
    auto next = [&seed](std::uint64_t n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        return (seed >> 33) % n;
    };
    int fits = 0, lowered = 0, negatives = 0;
    for (int n = 0; n < 160; ++n) {
        const Currency cur = currencies[next(3)];
        const Vat vat = vats[next(5)];
        const int goods = 1 + int(next(6));
        const int d = cur.decimals;
        std::vector<Dec> starts, lots;
        Lot lot;
        lot.valuta = QString::fromLatin1(cur.code);
        lot.baseGood = goods > 1 ? 1 : 0;
        lot.baseActValue = QStringLiteral("Без НДС");
        Dec total0;
        // A VAT text that is not a number counts as a rate of 0 in the oracle.
        const Dec vatDec = dec(vat.tenths < 0 ? 0 : vat.tenths, 1);
        for (int i = 0; i < goods; ++i) {
            const std::int64_t units = 1 + std::int64_t(next(2'000'000));
            const std::int64_t lotThousandths = 1 + std::int64_t(next(50'000));
            starts.push_back(dec(units, d));
            lots.push_back(dec(lotThousandths, 3));
            Good g;
            g.idGood = 1 + i;
            // The offer, the current price and the ceiling price start out equal, so it does not
            // matter here which of them the search starts from.
            g.priceOffer = double(starts.back().value());
            g.curPrice = g.priceOffer;
            g.maxCurPrice = g.priceOffer;
            g.lotValue = double(lots.back().value());
            lot.goods.push_back(g);
            total0 = total0 + exactCost(starts.back(), lots.back(), vatDec, d);
        }
        // Steps small enough for many passes, ceilings from "already fits" to "cannot fit".
        const Dec step = dec(1 + std::int64_t(next(20'000)), d);
        // The ceiling is 0 to 119 percent of the lot's cost: from 100 upwards the lot fits as it
        // stands, low shares tend to push a price below 0. Dividing by 100 comes first and loses
        // nothing, as the total has few decimals.
        const std::int64_t share = std::int64_t(next(120));
        const Dec maxCost = exactRound({total0.m / 100 * share}, d);
        lot.priceStep = double(step.value());
        lot.maxCost = double(maxCost.value());
        const LoopResult want = literalLoop(starts, lots, vatDec, step, maxCost, d);
        SCOPED_TRACE("case " + std::to_string(n) + " " + cur.code + " VAT " + vat.text);

        // `f` is shared by all cases, so a message left from an earlier lot would be taken for
        // this one's.
        f.dialogs.boxes.clear();
        f.load(lot);
        f.pricing->SetMaxCost(QString::fromUtf8(vat.text));
        // Half a thousandth of the currency's smallest unit, 0,000005 for BYN: room for the double
        // representation, but not for a price that is one step off.
        const long double half = 0.5L / static_cast<long double>(pow10i(d)) / 1000;
        EXPECT_EQ(shown(kNegative), want.negative);
        if (want.negative) {
            ++negatives;
            for (int i = 0; i < goods; ++i)
                EXPECT_DOUBLE_EQ(f.goodFloat(i, "PriceOffer"), lot.goods[i].maxCurPrice) << "back to the ceiling";
            // The oracle's prices stop in the middle of a pass here, so the comparisons below do
            // not apply.
            continue;
        }
        ++fits;
        // One good is enough to tell: a completed pass lowers every good by the same step.
        if (want.prices[0] < starts[0])
            ++lowered;
        for (int i = 0; i < goods; ++i) {
            EXPECT_NEAR(f.goodFloat(i, "PriceOffer"), double(want.prices[i].value()), double(half)) << "good " << i;
            EXPECT_DOUBLE_EQ(f.goodFloat(i, "CurPrice"), f.goodFloat(i, "PriceOffer")) << "sent as lowered";
        }
        EXPECT_NEAR(f.demandFloat("CurPrice"), double(want.total.value()), double(half));
        // No tolerance here: a lot even slightly above its ceiling would break the rule the search
        // exists for.
        EXPECT_LE(f.demandFloat("CurPrice"), lot.maxCost);
        EXPECT_DOUBLE_EQ(f.demandFloat("PriceOffer"), f.demandFloat("CurPrice"));
    }
    // These counts guard the table itself. If the generator were changed so that nearly all lots
    // fitted or failed, the comparisons would still pass but would cover little.
    EXPECT_GT(fits, 20);
    EXPECT_GT(lowered, 20) << "most fitting lots were lowered by some steps first";
    EXPECT_GT(negatives, 5);
    EXPECT_GT(fits - lowered, 5) << "and some fitted as they were";
}

// The details of a lot: its goods' offer column holds the premium, not a price, until a step or the
// ceiling writes one. A lot that fits as it stands keeps its prices.
TEST_F(Pricing, CeilingLeavesALotThatFitsAsItStands) {
    Lot lot;
    lot.goods = {Good{1, 250, 2, "0"}};
    lot.priceStep = 1;
    // The cost of 250 * 2 equals the ceiling exactly, which still counts as fitting.
    lot.maxCost = 500;
    lot.priceOffer = 500; // the details give the ceiling as the offer
    f.load(lot);
    f.cdsCombinedDemands.edit();
    // The offer column is emptied after loading. A search that wrote its start prices back from
    // this column would replace the 250 to be sent with 0.
    f.cdsCombinedDemands.setValue(QStringLiteral("PriceOffer"), 0.0);
    f.cdsCombinedDemands.post();
    f.pricing->SetMaxCost(QStringLiteral("Без НДС"));
    EXPECT_FALSE(shown(kNegative));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 250) << "the price to be sent stays";
    EXPECT_DOUBLE_EQ(f.demandFloat("PriceOffer"), 500);
}

TEST_F(Pricing, CeilingCountsStepsWithoutDrift) {
    // 0,3 less three steps of 0,1 is 0, not a little below: no negative-price message.
    Lot lot;
    // Subtracting 0.1 three times from 0.3 in doubles leaves about -2.8e-17, which would count as
    // a negative price. The ceiling of 0 forces the search down to exactly that point.
    lot.goods = {Good{1, 0.3, 1, "0", 0.3, 0.3}};
    lot.priceStep = 0.1;
    lot.maxCost = 0;
    f.load(lot);
    f.pricing->SetMaxCost(QStringLiteral("Без НДС"));
    EXPECT_FALSE(shown(kNegative));
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 0);
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 0);
}

TEST_F(Pricing, CeilingStartsFromTheLotsCostWithTheBiddersVat) {
    // The demand's PriceOffer holds one good's unit price after a conversion; the lot's cost with 20 %
    // is 1 200 against a ceiling of 1 000, so it is lowered to 83 (996,00), and so it is sent.
    f.mode = 2;
    f.sessionType = 12;
    Lot lot;
    // This 100 is far below the ceiling of 1 000, so a search that started from the demand's offer
    // would lower nothing.
    lot.priceOffer = 100;
    lot.maxCost = 1000;
    lot.priceStep = 0.5;
    lot.baseActValue = QStringLiteral("Без НДС");
    lot.goods = {Good{1, 100, 10, "0", 100, 100}};
    f.load(lot);
    f.pricing->SetMaxCost(QStringLiteral("20"));
    // 83,5 would still cost 83,5 * 10 * 1,2 = 1 002; the next step down to 83 gives 996. That is
    // 34 steps of 0,5 from 100.
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 83);
    EXPECT_DOUBLE_EQ(f.demandFloat("CurPrice"), 996);
    EXPECT_EQ(f.goodText(0, "CostWithAct"), QStringLiteral("996,00"));
    // The demand is built from the tables, so this checks that the lowered price, and not the
    // original one, is what goes to the server.
    const TDemandInfo sent = f.submission->BuildAddDemand(QStringLiteral("20"));
    EXPECT_LE(sent.p_PRICE, 1000);
    ASSERT_EQ(sent.p_Arr_TGoodInfo.size(), 1u);
    EXPECT_DOUBLE_EQ(sent.p_Arr_TGoodInfo[0].p_PRICE, 83);
}

TEST_F(Pricing, CeilingWithAZeroStepEnds) {
    // No step, a negative one, and one too small to lower the price in a countable number of passes.
    for (const double step : {0.0, -0.5, 1e-14}) {
        SCOPED_TRACE(step);
        Lot lot;
        lot.priceStep = step;
        lot.maxCost = 10;
        // The ceiling price of 120 differs from the starting 100, so the two checks at the end can
        // tell a return to the ceiling from prices left alone.
        lot.goods = {Good{1, 100, 10, "0", 100, 120}};
        f.dialogs.boxes.clear();
        f.load(lot);
        f.pricing->SetMaxCost(QStringLiteral("20"));
        ASSERT_EQ(f.dialogs.boxes.size(), 1u);
        EXPECT_EQ(f.dialogs.boxes[0].kind, "information");
        EXPECT_EQ(f.dialogs.boxes[0].caption, QStringLiteral("Vemlodesk 1.0.0.1 - Тест"));
        EXPECT_TRUE(f.dialogs.boxes[0].text.contains(QStringLiteral("шаг цены равен 0")));
        EXPECT_DOUBLE_EQ(f.goodFloat(0, "PriceOffer"), 120);
        EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), 120);
    }
}

TEST_F(Pricing, APriceThatIsNotANumberNeverReachesTheCeiling) {
    // The goods table refuses it as it is loaded, so the ceiling never sees one.
    Lot lot;
    lot.maxCost = 10;
    lot.goods = {Good{1, 100, 10, "0", 100, 120}, Good{2, 1, 1, "0", std::nan(""), 1}};
    // The exception comes from loading, so SetMaxCost is never reached and needs no answer for
    // such a price.
    EXPECT_THROW(f.load(lot), vemlo::MemTableError);
}

TEST_F(Pricing, CeilingAMillionStepsAway) {
    Lot lot;
    lot.baseGood = 1;
    lot.priceStep = 0.01;
    for (int i = 0; i < 30; ++i)
        lot.goods.push_back(Good{1 + i, 0, 1, "0", 10000.0 + i, 20000});
    double start = 0;
    for (const Good& g : lot.goods)
        start += g.priceOffer * 1.2;
    // The start is (300 000 + 435) * 1,2 = 360 522, and a million steps take off 360 000, which
    // leaves 522. That is the cost of the prices 0 to 29, so the first good ends at 0 and one more
    // step would make it negative.
    lot.maxCost = start - 1'000'000 * 0.01 * 30 * 1.2;
    f.load(lot);
    f.pricing->SetMaxCost(QStringLiteral("20"));
    EXPECT_FALSE(shown(kNegative));
    EXPECT_NEAR(f.goodFloat(0, "PriceOffer"), 0.0, 0.005);
    EXPECT_LE(f.demandFloat("CurPrice"), lot.maxCost);
}

// --- snapshot and checks -------------------------------------------------------------------------------

TEST_F(Pricing, LotValueChecksInOrder) {
    // In the goods below the third value is the quantity and the last one, 5, the permitted
    // quantity. Exactly 5 passes, 6 is too many and 0 too few. With two wrong goods the first one
    // decides the message.
    struct Case {
        std::vector<Good> goods;
        QString message;
    };
    const Case cases[] = {
        {{Good{1, 10, 5, "0", 0, 0, -1, 5}}, QString()},
        {{Good{1, 10, 6, "0", 0, 0, -1, 5}}, QStringLiteral("Количество товара больше допустимого")},
        {{Good{1, 10, 0, "0", 0, 0, -1, 5}}, QStringLiteral("Количество товара должно быть больше 0")},
        {{Good{1, 10, 0, "0", 0, 0, -1, 5}, Good{2, 10, 9, "0", 0, 0, -1, 5}},
         QStringLiteral("Количество товара должно быть больше 0")},
        {{Good{1, 10, 9, "0", 0, 0, -1, 5}, Good{2, 10, -1, "0", 0, 0, -1, 5}},
         QStringLiteral("Количество товара больше допустимого")},
    };
    for (const Case& c : cases) {
        Lot lot;
        lot.goods = c.goods;
        f.load(lot);
        // Filled beforehand to show that a successful check empties the text instead of leaving an
        // old message for the caller.
        QString msg = QStringLiteral("прежний текст");
        EXPECT_EQ(f.pricing->CheckLotValueByGoods(QStringLiteral("CurPrice"), QStringLiteral("Цена"), msg),
                  c.message.isEmpty());
        EXPECT_EQ(msg, c.message);
    }
}

TEST_F(Pricing, TermsMustAllBeFilled) {
    Lot lot;
    lot.goods = {Good{1, 10, 1}};
    // The empty name stands for the round in which nothing is blanked and the check must succeed.
    // Loading again in each round restores the field blanked before.
    for (const char* field : {"", "DeliveryCondition", "UslOpl", "IdUslPost", "DeliveryPeriod"}) {
        f.load(lot);
        if (*field) {
            f.cdsDemandInfo.edit();
            f.cdsDemandInfo.setValue(QString::fromLatin1(field), QString());
            f.cdsDemandInfo.post();
        }
        EXPECT_EQ(f.pricing->ChechDemandOnNull(), !*field) << field;
    }
}

TEST_F(Pricing, UnchangedDemandIsToldFromEveryValueOfTheSnapshot) {
    Lot lot;
    lot.baseGood = 1;
    lot.goods = {Good{1, 10, 1}, Good{2, 20, 2}};
    struct Change {
        const char* field;
        QVariant value;
    };
    const Change demandChanges[] = {
        {"LotValue", 4.0},           {"IdClient", "1"},      {"PriceOffer", 1.0},
        {"IdUslPost", "EXW"},        {"DeliveryCondition", "x"}, {"UslOpl", "x"},
        {"DeliveryPeriod", "x"},     {"Location", "x"},      {"Price", 1.0},
        {"Cost", 1.0},               {"Fund", 9},
    };
    // Both buttons must give the same verdict for the same change, so the whole list runs for each
    // of them.
    for (const int button : {1, 3}) {
        SCOPED_TRACE(button);
        f.load(lot);
        f.pricing->SaveInfoDemand();
        EXPECT_FALSE(f.pricing->CheckDemandBeforAdd(button)) << "as the details arrived";
        for (const Change& c : demandChanges) {
            // Each change starts from newly loaded tables and a new snapshot; otherwise the first
            // difference would hide whether the later ones are noticed.
            f.load(lot);
            f.pricing->SaveInfoDemand();
            f.cdsDemandInfo.edit();
            f.cdsDemandInfo.setValue(QString::fromLatin1(c.field), c.value);
            f.cdsDemandInfo.post();
            EXPECT_TRUE(f.pricing->CheckDemandBeforAdd(button)) << c.field;
        }
        for (const char* goodField : {"CurPrice", "LotValue"}) {
            f.load(lot);
            f.pricing->SaveInfoDemand();
            // The second good is changed, so a comparison that looked only at the first or at the
            // lot's fields would miss it.
            f.cdsCombinedDemands.moveTo(1);
            f.cdsCombinedDemands.edit();
            f.cdsCombinedDemands.setValue(QString::fromLatin1(goodField), 1.5);
            f.cdsCombinedDemands.post();
            EXPECT_TRUE(f.pricing->CheckDemandBeforAdd(button)) << goodField;
        }
        // Fields outside the snapshot and the goods' own offer and premium texts do not count.
        f.load(lot);
        f.pricing->SaveInfoDemand();
        f.cdsCombinedDemands.edit();
        f.cdsCombinedDemands.setValue(QStringLiteral("PriceOffer"), 3.0);
        f.cdsCombinedDemands.post();
        f.cdsDemandInfo.edit();
        f.cdsDemandInfo.setValue(QStringLiteral("AddInformation"), QStringLiteral("иное"));
        f.cdsDemandInfo.post();
        EXPECT_FALSE(f.pricing->CheckDemandBeforAdd(button));
    }
}

TEST_F(Pricing, CounterDemandWithANewPremiumIsAChange) {
    exchange.setRate("USD", "933", 2);
    f.mode = 3;
    Lot lot;
    lot.kotirovka = QStringLiteral("100");
    // The snapshot's value matches what premium 0 gives: 100 * 2 * 1,2 = 240. A premium of 1 makes
    // it 242,40, which is a change.
    lot.priceOffer = 240; // the lot with 20 % VAT, as the details give it
    lot.goods = {Good{1, 200, 1, "0"}};
    f.load(lot);
    // The snapshot has to be taken before the handler reprices, since the check compares the
    // current values with it.
    f.pricing->SaveInfoDemand();
    f.pricing->AttachPremiumHandler(true);
    f.pricing->SetGoodPremium(QStringLiteral("0"));
    EXPECT_FALSE(f.pricing->CheckDemandBeforAdd(3)) << "the same premium gives the same price";
    f.pricing->SetGoodPremium(QStringLiteral("1"));
    EXPECT_TRUE(f.pricing->CheckDemandBeforAdd(3));
}

TEST_F(Pricing, TermsTextsComeFromTheEditedRecords) {
    Lot lot;
    lot.goods = {Good{1, 10, 1}};
    f.load(lot);
    f.pricing->SetPaymentCondition();
    f.pricing->SetDeliveryPeriod();
    EXPECT_EQ(f.demandText("UslOpl"), QStringLiteral("Предоплата 50%"));
    EXPECT_EQ(f.demandText("DeliveryPeriod"), QStringLiteral("В течение 30 дней"));
}

TEST_F(Pricing, CounterDemandPricesBesideTheLot) {
    Lot lot;
    lot.baseGood = 1;
    lot.goods = {Good{1, 10, 1}, Good{2, 20, 2}};
    f.load(lot);
    f.cdsAlterDemands.append();
    f.cdsAlterDemands.setValue(QStringLiteral("IdDemand"), 9001);
    // The counter-demand has its own VAT of 10 %, and the expected sums use it rather than the
    // lot's 20 %.
    f.cdsAlterDemands.setValue(QStringLiteral("ActValue"), QStringLiteral("10"));
    f.cdsAlterDemands.setValue(QStringLiteral("Valuta"), QStringLiteral("BYN"));
    f.cdsAlterDemands.post();
    // The goods are added in the reverse of the lot's order, so the prices land on the right rows
    // only if they are matched by IdGood and not by position.
    for (auto [id, price, quantity] : {std::tuple{2, 19.99, 1.5}, std::tuple{1, 1234.56, 1.0}}) {
        f.cdsAlterCombinedDemands.append();
        f.cdsAlterCombinedDemands.setValue(QStringLiteral("IdGood"), id);
        f.cdsAlterCombinedDemands.setValue(QStringLiteral("CurPrice"), price);
        f.cdsAlterCombinedDemands.setValue(QStringLiteral("LotValue"), quantity);
        f.cdsAlterCombinedDemands.post();
    }
    f.pricing->FillAlterPrices();
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPriceAlter"), 1234.56);
    EXPECT_DOUBLE_EQ(f.goodFloat(1, "LotValueAlter"), 1.5);
    // 1 234,56 + 123,46 and 29,99 (29,985) + 3,00.
    EXPECT_DOUBLE_EQ(f.cdsAlterDemands.asFloat(QStringLiteral("CurPrice")), 1358.02 + 32.99);
    EXPECT_DOUBLE_EQ(f.cdsAlterDemands.asFloat(QStringLiteral("StartPrice")), 1358.02 + 32.99);
    // The two VAT sums are rounded for each good before they are added: 123,46 + 3,00.
    EXPECT_EQ(f.cdsAlterDemands.asString(QStringLiteral("SumAct")), QStringLiteral("126,46"));
}

} // namespace
} // namespace demands::test

// Sending a correction, a purchase bid and a counter-demand, and withdrawing a counter-demand: the
// records the server receives, the checks and messages on the way, and the screen's callbacks.
#include "tests/demands_pricing/PricingFixture.h"

#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace beside QString. Moved into demands::test, it would no longer be found and a failed
// comparison would print the string in a generic form.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace demands::test {
namespace {

class Submission : public testing::Test {
protected:
    // Declared before the fixture that holds a reference to it: members are built in this order
    // and destroyed in reverse, so the exchange outlives its user.
    FakeExchange exchange;
    PricingFixture f{exchange};

    // Loads a lot and then overwrites header fields, so the records expected below carry the
    // edited 1234.5 and 99. A positive baseGood adds a second good and makes the lot combined;
    // zero leaves a single good.
    void loadLot(int baseGood) {
        Lot lot;
        lot.baseGood = baseGood;
        lot.kotirovka = QStringLiteral("812,5");
        // The third value is the number of lots, which a correction sums up (2 alone, or 2 + 3 =
        // 5). The fourth is the good's premium as text with a decimal comma.
        lot.goods = {Good{11, 100.5, 2, "1,5"}};
        if (baseGood > 0)
            lot.goods.push_back(Good{12, 7.25, 3, "-2"});
        f.load(lot);
        f.cdsDemandInfo.edit();
        f.cdsDemandInfo.setValue(QStringLiteral("CurPrice"), 1234.5);
        f.cdsDemandInfo.setValue(QStringLiteral("LotValue"), 99.0); // not the goods' sum, to tell them apart
        // Text with a decimal comma that has to arrive as the number 1.5. It differs from the
        // second good's -2, which shows whether a record took the header's premium or the current
        // good's.
        f.cdsDemandInfo.setValue(QStringLiteral("CUR_PREMIUM"), QStringLiteral("1,5"));
        // The line break inside the text lets the counter-demand test see it turned into a single
        // space.
        f.cdsDemandInfo.setValue(QStringLiteral("AddGoodInfo"), QStringLiteral("Отсрочка\r\n30 дней"));
        f.cdsDemandInfo.post();
        // Leaves the last good current: good 12 with premium -2 in a combined lot, good 11 with
        // 1.5 in a single one. The premium expected of a counter-demand depends on this position.
        f.cdsCombinedDemands.last();
    }
};

// Checks the fields that come out alike in a correction, a bid and a counter-demand. What differs
// between the three, such as direction, lot value, premium and client, is left to the separate
// tests.
void expectCommon(const TDemandInfo& r, int baseGood) {
    EXPECT_EQ(r.p_ID_Demand, 7001);
    EXPECT_EQ(r.p_ID_GOOD, 501);
    EXPECT_EQ(r.p_BASE_GOOD, baseGood);
    EXPECT_EQ(r.p_NUM_LOT, 12);
    EXPECT_DOUBLE_EQ(r.p_PRICE_STEP, 0.5);
    EXPECT_EQ(r.p_CODE_TNVED, "7214200000");
    EXPECT_EQ(r.p_Location, "Минск, склад 2");
    EXPECT_EQ(r.p_NAME_GOOD, "Арматура А500С");
    EXPECT_DOUBLE_EQ(r.p_PRICE, 1234.5);
    EXPECT_EQ(r.p_NAME_SH, "т");
    EXPECT_EQ(r.p_NAME_ENG, "BYN");
    EXPECT_EQ(r.p_RegNumClient, "4512");
    EXPECT_EQ(r.p_CUR_INCOTERM_DELIVERY, "FCA");
    // Guards the indexing below. A failed ASSERT leaves only this function, so the calling test
    // goes on with its own checks.
    ASSERT_EQ(r.p_Arr_TGoodInfo.size(), baseGood > 0 ? 2u : 1u);
    EXPECT_EQ(r.p_Arr_TGoodInfo[0], (TGoodInfo{11, 100.5, 2}));
    if (baseGood > 0) {
        EXPECT_EQ(r.p_Arr_TGoodInfo[1], (TGoodInfo{12, 7.25, 3}));
    }
}

// One variant of the lot and session. A positive baseGood selects the combined operations, and
// sessionType 12 swaps the buyer and seller directions. The name becomes part of the test's name,
// so it may hold only letters and digits.
struct Form {
    const char* name;
    int baseGood;
    int sessionType;
};

// Submission already derives from testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class Forms : public Submission, public testing::WithParamInterface<Form> {};

TEST_P(Forms, CorrectionSendsTheEditedDemandOnce) {
    const Form c = GetParam();
    f.sessionType = c.sessionType;
    f.mode = trading::ActionMode::Correction;
    loadLot(c.baseGood);
    // Result code, message, good's identifier and demand's identifier, in that order. The zero
    // good makes idNewGood fall back to the lot's 501, while 8001 becomes idNewDemand.
    exchange.queueAnswer({0, "", 0, 8001});
    EXPECT_EQ(f.submission->UpdateEditDemand(QStringLiteral("20")), TSubmitOutcome::Sent);
    const auto sent = exchange.submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].operation, c.baseGood > 0 ? "EditEngCombinedDemand" : "EditEngDemand");
    const TDemandInfo& r = sent[0].demand;
    expectCommon(r, c.baseGood);
    // A correction keeps the demand's own side: seller in an ordinary session, buyer in session
    // 12. A bid or a counter-demand takes the opposite side in the same session.
    EXPECT_EQ(r.p_ID_Naprav, c.sessionType == 12 ? trading::Direction::Buyer : trading::Direction::Seller);
    // The value is recomputed from the goods, 2 or 2 + 3 = 5, and the header's 99 is ignored. The
    // bid and the counter-demand send 99.
    EXPECT_DOUBLE_EQ(r.p_LOT_VALUE, c.baseGood > 0 ? 5 : 2) << "the goods' sum";
    EXPECT_EQ(r.p_DELIVERY_CONDITION, "Самовывоз со склада");
    EXPECT_EQ(r.p_DELIVERY_PERIOD, "30 дней после оплаты");
    EXPECT_EQ(r.p_USL_OPL, "Предоплата 50%");
    EXPECT_EQ(r.p_ADD_INFORMATION, "Сертификат качества");
    EXPECT_EQ(r.p_CODE_VAL, "933");
    EXPECT_EQ(r.p_ID_CLIENT, 0);
    EXPECT_EQ(r.p_ID_FIRM_BRANCH_BUYER, 0);
    EXPECT_EQ(r.p_SIZE_GOOD, "");
    EXPECT_EQ(r.p_ID_Fund, 3);
    // A correction carries the VAT argument in p_ACT_Value; the bid and the counter-demand carry
    // it in p_ACT_Trader_Value.
    EXPECT_EQ(r.p_ACT_Value, "20");
    EXPECT_EQ(r.p_ACT_Trader_Value, "");
    EXPECT_DOUBLE_EQ(r.p_PRICE_QUOTA, 812.5);
    EXPECT_DOUBLE_EQ(r.p_CUR_RATE_BONUS_DISCOUNT, 1.5);
    EXPECT_EQ(r.p_Leading, 0);
    ASSERT_TRUE(sent[0].payment && sent[0].delivery);
    EXPECT_EQ(sent[0].payment->p_P_C_TEXT, "Предоплата 50%");
    EXPECT_EQ(sent[0].delivery->p_D_P_TEXT, "В течение 30 дней");
    ASSERT_TRUE(sent[0].header);
    EXPECT_EQ(sent[0].header->ID_Trader, 101);
    EXPECT_EQ(f.idNewDemand, 8001);
    EXPECT_EQ(f.idNewGood, 501) << "the lot's own good when the server gives none";
    // The vectors are compared in order, so the screen must be locked before the page is
    // requested, and any extra callback fails the test.
    EXPECT_EQ(f.events, (std::vector<std::string>{"lock 1", "page"}));
}

TEST_P(Forms, PurchaseBidSendsTheOfferAfterThePeriodCheck) {
    const Form c = GetParam();
    f.sessionType = c.sessionType;
    loadLot(c.baseGood);
    // Puts the list on a lot other than the loaded 7001, so that the identifier reported
    // afterwards shows where it was taken from.
    f.focusListRow(7002, c.baseGood, 1);
    exchange.queueAnswer({0, "", 9901, 8001});
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("Без НДС")), TSubmitOutcome::Sent);
    // The period state is asked before the bid is sent; a bid outside an active period must not
    // reach the second call.
    EXPECT_EQ(exchange.calls(), (std::vector<std::string>{"GetPeriodState", c.baseGood > 0 ? "AddOppositeCombDemand"
                                                                                           : "AddOppositeDemand"}));
    const auto sent = exchange.submissions();
    ASSERT_EQ(sent.size(), 1u);
    const TDemandInfo& r = sent[0].demand;
    expectCommon(r, c.baseGood);
    EXPECT_EQ(r.p_ID_Naprav, c.sessionType == 12 ? trading::Direction::Seller : trading::Direction::Buyer);
    EXPECT_DOUBLE_EQ(r.p_LOT_VALUE, 99);
    // The line break survives in a bid, whereas a correction and a counter-demand send the same
    // condition with a space in its place.
    EXPECT_EQ(r.p_DELIVERY_CONDITION, "Самовывоз\r\nсо склада") << "sent unchanged";
    EXPECT_EQ(r.p_CODE_VAL, "");
    // The numeric client code travels twice in a bid, as the number here and as text in
    // p_RegNumClient. The other two operations send 0 here.
    EXPECT_EQ(r.p_ID_CLIENT, 4512);
    EXPECT_EQ(r.p_ID_FIRM_BRANCH_BUYER, 77);
    EXPECT_EQ(r.p_SIZE_GOOD, "ОАО «Завод»");
    EXPECT_EQ(r.p_OKSMT_MADE, "112");
    EXPECT_EQ(r.p_ID_Fund, 3);
    EXPECT_EQ(r.p_ACT_Value, "");
    EXPECT_EQ(r.p_ACT_Trader_Value, "Без НДС");
    EXPECT_DOUBLE_EQ(r.p_PRICE_QUOTA, 812.5);
    EXPECT_DOUBLE_EQ(r.p_CUR_RATE_BONUS_DISCOUNT, 1.5);
    EXPECT_EQ(r.p_Leading, 0);
    EXPECT_TRUE(f.dialogs.boxes.empty());
    // The server answered 8001, yet the focused row's 7002 is kept. The good does follow the
    // server's answer, 9901.
    EXPECT_EQ(f.idNewDemand, 7002) << "the focused lot of the list";
    EXPECT_EQ(f.idNewGood, 9901);
}

TEST_P(Forms, CounterDemandSendsItsOwnConditions) {
    const Form c = GetParam();
    f.sessionType = c.sessionType;
    f.mode = trading::ActionMode::CounterDemand;
    loadLot(c.baseGood);
    f.focusListRow(7003, c.baseGood, 0);
    // No answer is queued, so the exchange gives its default one. The good's identifier then falls
    // back to the lot's 501.
    EXPECT_EQ(f.submission->UpdateAddAlterDemand(QStringLiteral("10")), TSubmitOutcome::Sent);
    const auto sent = exchange.submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].operation, c.baseGood > 0 ? "AddAlterCombDemand" : "AddAlterDemand");
    const TDemandInfo& r = sent[0].demand;
    expectCommon(r, c.baseGood);
    EXPECT_EQ(r.p_ID_Naprav, c.sessionType == 12 ? trading::Direction::Seller : trading::Direction::Buyer);
    EXPECT_DOUBLE_EQ(r.p_LOT_VALUE, 99);
    EXPECT_EQ(r.p_DELIVERY_CONDITION, "Самовывоз со склада");
    EXPECT_EQ(r.p_USL_OPL, "Предоплата 50%");
    // The accepted conditions are appended to the lot's own information after a fixed phrase, with
    // their line break replaced by a space.
    EXPECT_EQ(r.p_ADD_INFORMATION, "Сертификат качества Встречные условия продавца, принятые покупателем в ходе "
                                   "торгов: Отсрочка 30 дней");
    EXPECT_EQ(r.p_CODE_VAL, "933");
    EXPECT_EQ(r.p_ID_CLIENT, 0);
    EXPECT_EQ(r.p_ID_FIRM_BRANCH_BUYER, 77);
    EXPECT_EQ(r.p_OKSMT_MADE, "112");
    // A counter-demand leaves the fund and the quotation at zero, where the correction and the bid
    // send 3 and 812.5.
    EXPECT_EQ(r.p_ID_Fund, 0);
    EXPECT_EQ(r.p_ACT_Trader_Value, "10");
    EXPECT_DOUBLE_EQ(r.p_PRICE_QUOTA, 0);
    EXPECT_DOUBLE_EQ(r.p_CUR_RATE_BONUS_DISCOUNT, c.baseGood > 0 ? -2 : 1.5) << "the current good's premium";
    EXPECT_TRUE(sent[0].payment && sent[0].delivery);
    EXPECT_EQ(f.idNewDemand, 7003);
    EXPECT_EQ(f.idNewGood, 501);
}

// Crosses single and combined lots with ordinary and reversed sessions. The combined cases use 2
// and 1, so the operation must depend on baseGood being positive and not on one particular value.
INSTANTIATE_TEST_SUITE_P(Cases, Forms,
                         testing::Values(Form{"SingleOrdinary", 0, 0}, Form{"CombinedOrdinary", 2, 0},
                                         Form{"SingleReversed", 0, 12}, Form{"CombinedReversed", 1, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the accepted conditions empty, the fixed phrase must be left out as well, not sent with
// nothing after it. The record is only built here, not sent.
TEST_F(Submission, CounterDemandWithoutAcceptedConditionsKeepsItsInformation) {
    loadLot(0);
    f.cdsDemandInfo.edit();
    f.cdsDemandInfo.setValue(QStringLiteral("AddGoodInfo"), QString());
    f.cdsDemandInfo.post();
    EXPECT_EQ(f.submission->BuildAddAlterDemand(QStringLiteral("10")).p_ADD_INFORMATION, "Сертификат качества");
}

TEST_F(Submission, CorrectionOrCounterDemandWhileDetailsLoadIsNotSentAndNotReportedDone) {
    for (const bool counter : {false, true}) {
        SCOPED_TRACE(counter ? "counter-demand" : "correction");
        loadLot(0);
        f.loading = true;
        f.events.clear();
        // Cleared on each pass so that the zeros checked below prove that this call stored no
        // identifiers.
        f.idNewDemand = f.idNewGood = 0;
        const TSubmitOutcome o = counter ? f.submission->UpdateAddAlterDemand(QStringLiteral("20"))
                                         : f.submission->UpdateEditDemand(QStringLiteral("20"));
        EXPECT_EQ(o, TSubmitOutcome::NotSent);
        EXPECT_TRUE(exchange.calls().empty());
        // The error path unlocks the screen and resets its result, so nothing is reported as done;
        // no identifiers are left for the details to unlock with.
        EXPECT_EQ(f.events,
                  (std::vector<std::string>{"lock 1", "error " + TDemandSubmission::kNotSentText.toStdString()}));
        EXPECT_EQ(f.idNewDemand, 0);
        EXPECT_EQ(f.idNewGood, 0);
    }
    // A purchase bid goes out whatever the details worker does.
    f.loading = true;
    // The log is not cleared after the loop, so the single submission counted next also confirms
    // that the two held-back calls sent nothing.
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("20")), TSubmitOutcome::Sent);
    EXPECT_EQ(exchange.submissions().size(), 1u);
}

// A gap produces a message but does not stop the bid. With several gaps only one box appears, for
// the gap checked last: payment terms win over the delivery condition, and the VAT rate wins over
// both delivery fields tried with it.
TEST_F(Submission, BidWithGapsInItsTermsShowsTheLastGapAndIsStillSent) {
    struct Case {
        std::vector<const char*> empty;
        // The VAT rate is passed as an argument and is not a field of the lot, so its gap is made
        // by an empty string here.
        QString act;
        QString message;
    };
    const Case cases[] = {
        {{"DeliveryCondition"}, "20", QStringLiteral("Неверное значение условия поставки")},
        {{"DeliveryPeriod"}, "20", QStringLiteral("Неверное значение срока поставки")},
        {{"UslOpl"}, "20", QStringLiteral("Неверное значение условия оплаты")},
        {{"IdUslPost"}, "20", QStringLiteral("Неверное значение условия поставки (стд.)")},
        {{}, "", QStringLiteral("Неверное значение ставки НДС")},
        {{"DeliveryCondition", "UslOpl"}, "20", QStringLiteral("Неверное значение условия оплаты")},
        {{"IdUslPost", "DeliveryCondition"}, "", QStringLiteral("Неверное значение ставки НДС")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Each case starts from a freshly loaded lot, so the fields emptied by the previous case
        // do not add to its gaps.
        loadLot(0);
        for (const char* field : c.empty) {
            f.cdsDemandInfo.edit();
            f.cdsDemandInfo.setValue(QString::fromLatin1(field), QString());
            f.cdsDemandInfo.post();
        }
        f.dialogs.boxes.clear();
        // Without this the submission count below would include the bids of earlier cases.
        exchange.clearLog();
        EXPECT_EQ(f.submission->UpdateAddDemand(c.act), TSubmitOutcome::Sent);
        ASSERT_EQ(f.dialogs.boxes.size(), 1u);
        EXPECT_EQ(f.dialogs.boxes[0].kind, "error");
        EXPECT_EQ(f.dialogs.boxes[0].caption, QStringLiteral("Ошибка"));
        EXPECT_EQ(f.dialogs.boxes[0].text, c.message);
        EXPECT_EQ(exchange.submissions().size(), 1u);
    }
}

// A refused period ends the bid before anything is submitted. The error callback gets the server's
// text unchanged, and the page is still requested after it.
TEST_F(Submission, BidOutsideAnActivePeriodFailsWithTheServersText) {
    loadLot(0);
    exchange.periodAnswer = {1, "Период не активен", 0, 0};
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("20")), TSubmitOutcome::Failed);
    EXPECT_EQ(exchange.calls(), std::vector<std::string>{"GetPeriodState"});
    EXPECT_EQ(f.events, (std::vector<std::string>{"lock 1", "error Период не активен", "page"}));
}

TEST_F(Submission, LeadingBidQuestionYesSendsAgainAsLeading) {
    loadLot(0);
    f.focusListRow(7002, 0, 1);
    // Queued answers are used in order: the first send gets the question, the second gets success.
    exchange.queueAnswer({trading::ErrCode::ConfirmLeadingBid, "Ваша ставка станет лидирующей. Подать?", 0, 0});
    exchange.queueAnswer({0, "", 0, 8005});
    f.dialogs.answers = {true};
    // One call covers both sends. The screen is locked once and the page requested once, and only
    // the repeated record has p_Leading set to 1.
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("20")), TSubmitOutcome::Sent);
    const auto sent = exchange.submissions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].demand.p_Leading, 0);
    EXPECT_EQ(sent[1].demand.p_Leading, 1);
    ASSERT_EQ(f.dialogs.boxes.size(), 1u);
    EXPECT_EQ(f.dialogs.boxes[0].kind, "question");
    EXPECT_EQ(f.dialogs.boxes[0].caption, QStringLiteral("Заявки"));
    EXPECT_EQ(f.dialogs.boxes[0].text, QStringLiteral("Ваша ставка станет лидирующей. Подать?"));
    EXPECT_EQ(f.events, (std::vector<std::string>{"lock 1", "page"}));
}

TEST_F(Submission, LeadingBidQuestionNoEndsWithoutAnError) {
    loadLot(0);
    f.focusListRow(7002, 0, 1);
    exchange.queueAnswer({trading::ErrCode::ConfirmLeadingBid, "Подать как лидирующую?", 0, 0});
    f.dialogs.answers = {false};
    // Declining is an outcome separate from Failed: the bid went out once, was not repeated, and
    // no error is shown.
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("20")), TSubmitOutcome::Declined);
    EXPECT_EQ(exchange.submissions().size(), 1u);
    // No error: the screen is unlocked by the refreshed page and details.
    EXPECT_EQ(f.events, (std::vector<std::string>{"lock 1", "page"}));
    // The identifiers are set even though no bid was accepted: the focused lot and the loaded
    // lot's own good.
    EXPECT_EQ(f.idNewDemand, 7002);
    EXPECT_EQ(f.idNewGood, 501);
}

TEST_F(Submission, RefusalGoesToTheErrorCallbackAndThePageIsAskedAllTheSame) {
    struct Case {
        const char* name;
        // Takes the submission as a parameter so that one loop body can drive three different
        // methods through the same checks.
        std::function<TSubmitOutcome(TDemandSubmission&)> send;
    };
    const Case cases[] = {
        {"correction", [](TDemandSubmission& s) { return s.UpdateEditDemand(QStringLiteral("20")); }},
        {"bid", [](TDemandSubmission& s) { return s.UpdateAddDemand(QStringLiteral("20")); }},
        {"counter-demand", [](TDemandSubmission& s) { return s.UpdateAddAlterDemand(QStringLiteral("20")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadLot(0);
        f.events.clear();
        exchange.clearLog();
        // An ordinary refusal code. Unlike the leading-bid code it must lead neither to a question
        // nor to a second send.
        exchange.queueAnswer({1, "Цена должна быть выше лидирующей на шаг", 0, 0});
        EXPECT_EQ(c.send(*f.submission), TSubmitOutcome::Failed);
        EXPECT_EQ(exchange.submissions().size(), 1u) << "sent once, not repeated";
        EXPECT_EQ(f.events,
                  (std::vector<std::string>{"lock 1", "error Цена должна быть выше лидирующей на шаг", "page"}));
        EXPECT_TRUE(f.dialogs.boxes.empty()) << "only 241 is a question";
    }
}

TEST_F(Submission, ClientCodeThatIsNotANumberTravelsByItsCodeAlone) {
    loadLot(0);
    f.cdsDemandInfo.edit();
    f.cdsDemandInfo.setValue(QStringLiteral("IdClient"), QStringLiteral("К-12"));
    f.cdsDemandInfo.post();
    EXPECT_EQ(f.submission->UpdateAddDemand(QStringLiteral("20")), TSubmitOutcome::Sent);
    ASSERT_EQ(exchange.submissions().size(), 1u);
    // The sent record is only counted. The fields are checked on a record built again from the
    // same data: the code is not numeric, so the identifier is 0 and the text goes whole.
    const TDemandInfo r = f.submission->BuildAddDemand(QStringLiteral("20"));
    EXPECT_EQ(r.p_ID_CLIENT, 0);
    EXPECT_EQ(r.p_RegNumClient, "К-12");
}

TEST_F(Submission, TransportFailureReachesTheErrorCallbackAsSuch) {
    loadLot(0);
    soap::HttpOptions dead;
    // A loopback port on which normally nothing listens, so the connection fails at once; the
    // timeout bounds the wait if it does not.
    dead.url = "http://127.0.0.1:1/soap/IBrovServer";
    dead.connectTimeoutMs = 2000;
    f.server->client().transport().setOptions(dead);
    bool transport = false;
    // Replaces the fixture's recording callback, because the events keep only text and the
    // exception's type matters here. The cast works only if the error arrives by reference with
    // its real type, not as a copied std::exception.
    f.context->errorFrame = [&transport](const std::exception& e) {
        transport = dynamic_cast<const soap::TransportError*>(&e) != nullptr;
    };
    EXPECT_EQ(f.submission->UpdateEditDemand(QStringLiteral("20")), TSubmitOutcome::Failed);
    EXPECT_TRUE(transport) << "the screen tells a transport failure from a refusal by its kind";
}

TEST_F(Submission, WithdrawalSendsTheSelectedCounterDemandThenRefreshes) {
    exchange.setRate("USD", "933", 2);
    loadLot(0);
    f.cdsAlterDemands.append();
    f.cdsAlterDemands.setValue(QStringLiteral("IdDemand"), 9001);
    f.cdsAlterDemands.post();
    f.cdsAlterDemands.append();
    f.cdsAlterDemands.setValue(QStringLiteral("IdDemand"), 9002);
    f.cdsAlterDemands.post();
    // Appending leaves the last row current, so the cursor is moved back. Sending 9001 and not
    // 9002 proves that the selected row is withdrawn.
    f.cdsAlterDemands.first();
    f.submission->DelAlterDemand();
    EXPECT_EQ(exchange.delAlterIds(), std::vector<int>{9001});
    EXPECT_EQ(exchange.calls(), (std::vector<std::string>{"DelAlterDemand", "GetConvertCurrencyByCode"}));
    // The lot is repriced after the withdrawal: quotation 812.5, rate 2, premium 1.5 percent,
    // rounded to two decimals. The exact product 1649.375 lies halfway between two results and
    // 1.015 has no exact binary form, so the order of the multiplications can decide the last
    // digit.
    EXPECT_DOUBLE_EQ(f.goodFloat(0, "CurPrice"), std::round(812.5 * 2 * 1.015 * 100) / 100);
    EXPECT_EQ(f.events, (std::vector<std::string>{"page", "alter"}));
}

TEST_F(Submission, WithdrawalDoneRefreshesEvenWhenRepricingTheLotFails) {
    loadLot(0); // no rate USD -> 933: the conversion after the withdrawal fails
    f.cdsAlterDemands.append();
    f.cdsAlterDemands.setValue(QStringLiteral("IdDemand"), 9001);
    f.cdsAlterDemands.post();
    // The withdrawal itself has succeeded by then, so the page and the counter-demand list must be
    // refreshed before the conversion error leaves the method. Otherwise the screen would go on
    // showing a demand that is already gone.
    EXPECT_THROW(f.submission->DelAlterDemand(), soap::GeneralError);
    EXPECT_EQ(exchange.delAlterIds(), std::vector<int>{9001});
    EXPECT_EQ(f.events, (std::vector<std::string>{"page", "alter"}));
}

// A refusal is thrown to the caller and does not go through the error callback. Neither the
// conversion nor a refresh may follow, since nothing has changed on the server.
TEST_F(Submission, WithdrawalRefusedIsRaisedAndNothingFollows) {
    loadLot(0);
    f.cdsAlterDemands.append();
    f.cdsAlterDemands.setValue(QStringLiteral("IdDemand"), 9001);
    f.cdsAlterDemands.post();
    exchange.delAlterAnswer = {1, "Снять можно только свою встречную заявку", 0, 0};
    // Written out in place of EXPECT_THROW so that the server's text can be compared. FAIL marks
    // the case where the call returns normally.
    try {
        f.submission->DelAlterDemand();
        FAIL() << "no error";
    } catch (const soap::GeneralError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Снять можно только свою встречную заявку"));
    }
    EXPECT_EQ(exchange.calls(), std::vector<std::string>{"DelAlterDemand"});
    EXPECT_TRUE(f.events.empty());
}

} // namespace
} // namespace demands::test

// The payment-condition editor driven as a trader would, against the stand-in exchange: the moments the
// reference list allows for each volume and prepayment size, the term or date a moment asks for, the
// 100 % rule, the session date as the earliest payment date, the server's text after every change, each
// refusal before OK, the server's failures, and the record handed to the caller.
#include "conditions/PaymentConditions.h"
#include "tests/conditions/EditorFixture.h"
#include "tests/support/WhenShown.h"

#include <QKeySequence>
#include <QTest>

#include <tuple>

namespace editor_test {
namespace {

// Drives the dialog through its widgets and checks three results: what the controls show, the
// record from PayCondition(), and the message boxes collected in boxes. A test prepares the
// reference lists, the session or a fault, calls open() on a start record, changes controls found
// by object name, and usually ends with save(). Expected condition texts mostly come from
// serverText(), which sends a record to the same exchange, so the wording need not be repeated
// here. Message boxes pile up until cleared, so a test that counts them has to know what earlier
// steps left there.
#define VEMLO_FIELD_OF(type, name) , r.name
// The macro turns a listed field into ", r.name", and the leading 0 gives the first comma
// something to follow. make_tuple copies the values, so a snapshot taken before an action stays as
// it was while the record changes. A field added to the list joins these comparisons without an
// edit here.
auto fieldsOf(const TPaymentCondition& r) { return std::make_tuple(0 TPAYMENTCONDITION_FIELDS(VEMLO_FIELD_OF)); }
#undef VEMLO_FIELD_OF

// Captions expected in the moment boxes. The records name the same moments by code: 1 signing, 2
// invoice, 3 shipment, 4 arrival, 5 the given date.
const QString kSigning = QStringLiteral("с даты подписания договора"), kInvoice = QStringLiteral("с даты выставления счёта"),
              kShipment = QStringLiteral("с даты отгрузки товара"),
              kArrival = QStringLiteral("с даты поступления товара на склад покупателя"),
              kByDate = QStringLiteral("не позднее указанной даты");

// One part of the payment, either prepayment or deferral. -1 means not set and a date of 0 means
// no date. The order of the fields matters for the short initialisers: {40, 3, 2} is 40 % with
// term 3 from moment 2, and {40, -1, 5, date} replaces the term by a date.
struct Share {
    int size = -1, term = -1, moment = -1;
    double date = 0;
};
// Builds a start record. The two shares are not checked against each other, so a test may leave
// one out: {-1} with {100, 7, 3} is a pure deferral.
TPaymentCondition condition(int volume, Share pre, Share def = {}) {
    TPaymentCondition pc;
    // Must come before the assignments, which it would otherwise wipe out. Fields not assigned
    // below keep what it gives them.
    ClearPaymentCondition(pc);
    pc.p_ID_GOOD = 501;
    pc.p_DELIVERIES = volume;
    pc.p_PREPAYMENT = pre.size;
    pc.p_PREPAYMENT_TERM = pre.term;
    pc.p_PREPAYMENT_MOMENT = pre.moment;
    pc.p_PREPAYMENT_DATE = pre.date;
    pc.p_DEFERRED_1 = def.size;
    pc.p_DEFERRED_TERM_1 = def.term;
    pc.p_DEFERRED_MOMENT = def.moment;
    pc.p_DEFERRED_DATE = def.date;
    return pc;
}
// 100 % within 5 bank days of signing, for the whole volume.
TPaymentCondition fullPrepayment() { return condition(1, {100, 5, 1}); }

// The helpers that take a QDialog* are static and hold no state, so the lambdas in the case tables
// can use them without capturing the fixture.
class PaymentEditor : public EditorFloor {
protected:
    // Loading happens in the constructor, so Loaded() can be asked as soon as the object exists.
    // Pass show = false when the test calls exec(), which shows the dialog itself.
    std::unique_ptr<TFPaymentConditions> open(const TPaymentCondition& start, bool show = true) {
        auto d = std::make_unique<TFPaymentConditions>(nullptr, global->SOAPHeader, *global->AppSettings, session,
                                                       PaymentVolumesList, PaymentMomentsList,
                                                       PaymentConditionsList, start);
        // Checks with isVisible() on a child need the dialog on screen, because a child of a
        // hidden window counts as hidden.
        if (show && d->Loaded()) d->show();
        return d;
    }
    // The text the stand-in composes for a record, asked directly.
    QString serverText(TPaymentCondition pc) {
        // The record was taken by value because the answer is written into its p_P_C_TEXT; the
        // caller's copy keeps its own text. This request is counted by callsOf() like the
        // dialog's.
        auto c = client(kPetrov);
        Answer a;
        c->GetPaymentConditionText(pc, a.msg, a.code);
        EXPECT_EQ(a.code, 0) << a.msg;
        return QString::fromStdString(pc.p_P_C_TEXT);
    }
    static QComboBox* volume(QDialog* d) { return child<QComboBox>(d, "cbDeliveryValue"); }
    static QSpinBox* prepayment(QDialog* d) { return child<QSpinBox>(d, "nePrepayment"); }
    static QComboBox* preMoment(QDialog* d) { return child<QComboBox>(d, "cbPrepaymentMoment"); }
    static QComboBox* delayMoment(QDialog* d) { return child<QComboBox>(d, "cbDelayMoment"); }
    static QString text(QDialog* d) { return child<QPlainTextEdit>(d, "mPayCondition")->toPlainText(); }
    // Selects by the stored code, not by position. If the code is not in the list, findData()
    // gives -1 and the box is left without a selection; if it occurs twice, the first item is
    // taken.
    static void choose(QComboBox* box, int code) { box->setCurrentIndex(box->findData(code)); }
    // "Сохранить" pressed; the message box it gave, if any.
    QString save(QDialog* d) {
        // Without this, a box from loading or from an earlier change could be taken for the answer
        // to the button. An empty result therefore means that the press gave no box.
        boxes->clear();
        child<QPushButton>(d, "btnSave")->click();
        return boxes->seen().empty() ? QString() : boxes->seen().back().text;
    }
};

TEST_F(PaymentEditor, OpensOnTheRecordAndAsksTheTextOnceItsValuesAreSet) {
    // A start whose sizes differ from the controls' defaults runs the size's reactions while loading.
    const TPaymentCondition start = condition(1, {40, 3, 2}, {60, 15, 4});
    auto d = open(start);
    ASSERT_TRUE(d->Loaded());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Условия оплаты"));
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(d->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(volume(d.get())->currentText(), QStringLiteral("на весь объём поставки"));
    EXPECT_EQ(prepayment(d.get())->value(), 40);
    EXPECT_EQ(child<QSpinBox>(d.get(), "neDelay")->value(), 60);
    EXPECT_EQ(child<QSpinBox>(d.get(), "nePrepaymentPeriod")->value(), 3);
    EXPECT_EQ(child<QSpinBox>(d.get(), "neDelayPeriod")->value(), 15);
    EXPECT_EQ(preMoment(d.get())->currentText(), kInvoice);
    EXPECT_EQ(delayMoment(d.get())->currentText(), kArrival);
    // Has to stand before the count of calls below, since it makes one of the two.
    EXPECT_EQ(text(d.get()), serverText(start));
    // A fixed piece of the wording, so the test does not rest on the comparison with the server
    // alone: the deferral's 60 has to reach the text.
    EXPECT_TRUE(text(d.get()).contains(QStringLiteral("60%")));
    EXPECT_EQ(callsOf("GetPaymentConditionText"), 2); // the dialog's one and this test's own
    EXPECT_TRUE(boxes->seen().empty());
    screenshot(d.get(), "payment-conditions");
    // Part prepayment by a date, the rest by a date: both pickers in place of the terms.
    auto byDates = open(condition(1, {30, -1, 5, session.s_Date_Reg + 5}, {70, -1, 5, session.s_Date_Reg + 40}));
    EXPECT_TRUE(child<QDateEdit>(byDates.get(), "dtpDelayDate")->isVisible());
    screenshot(byDates.get(), "payment-conditions-dates");
}

// Runs the six combinations of two volumes with full, partial and no prepayment, where 40 stands
// for a partial share. The volume is chosen first and the size second, as a trader would do it.
TEST_F(PaymentEditor, OffersOnlyTheMomentsTheListAllowsForTheVolumeAndPrepaymentKind) {
    struct Case {
        int volume, prepayment;
        QStringList preMoments, delayMoments;
        // A box is enabled only when it offers a choice. Volume 1 with 40 % has three prepayment
        // moments, so that box is enabled, while its single deferral moment is selected in a
        // disabled box.
        bool preEnabled, delayEnabled;
    };
    const Case cases[] = {
        {1, 100, {kSigning, kInvoice, kByDate}, {}, true, false},
        {1, 40, {kSigning, kInvoice, kByDate}, {kShipment}, true, false}, // the deferral of the first moment
        {1, 0, {}, {kShipment, kArrival}, false, true},
        {2, 100, {kInvoice}, {}, false, false},
        {2, 40, {kInvoice}, {kShipment}, false, false},
        {2, 0, {}, {kShipment}, false, false},
    };
    // A new dialog for each case keeps the selections of the last one out. The first case sets the
    // values the dialog opened with, so it checks the state after loading.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", prepayment " << c.prepayment);
        auto d = open(fullPrepayment());
        choose(volume(d.get()), c.volume);
        prepayment(d.get())->setValue(c.prepayment);
        EXPECT_EQ(items(preMoment(d.get())), c.preMoments);
        EXPECT_EQ(items(delayMoment(d.get())), c.delayMoments);
        EXPECT_EQ(preMoment(d.get())->isEnabled(), c.preEnabled);
        EXPECT_EQ(delayMoment(d.get())->isEnabled(), c.delayEnabled);
        // The first item is selected, also when it is the only one.
        EXPECT_EQ(preMoment(d.get())->currentIndex(), c.preMoments.isEmpty() ? -1 : 0);
        EXPECT_EQ(delayMoment(d.get())->currentIndex(), c.delayMoments.isEmpty() ? -1 : 0);
        // The 100 % rule: the deferral follows; a share of 0 has no term.
        EXPECT_EQ(child<QSpinBox>(d.get(), "neDelay")->value(), 100 - c.prepayment);
        EXPECT_EQ(child<QSpinBox>(d.get(), "nePrepaymentPeriod")->isEnabled(), c.prepayment > 0);
        EXPECT_EQ(child<QSpinBox>(d.get(), "neDelayPeriod")->isEnabled(), c.prepayment < 100);
        if (c.prepayment == 0) {
            // The start record had a term of 5, so a 0 here shows that the dialog reset it and did
            // not merely disable the control.
            EXPECT_EQ(child<QSpinBox>(d.get(), "nePrepaymentPeriod")->value(), 0);
        }
        // The text of the new combination, as the stand-in composes it.
        EXPECT_FALSE(text(d.get()).isEmpty());
        // Compares the text on screen with the one for the record the dialog would hand over, so
        // the two cannot drift apart.
        EXPECT_EQ(text(d.get()), serverText(d->PayCondition()));
        EXPECT_EQ(d->PayCondition().p_DELIVERIES, c.volume);
        EXPECT_TRUE(boxes->seen().empty());
    }
}

TEST_F(PaymentEditor, RepeatedPrepaymentMomentsAreListedAgainEachWithItsOwnDeferrals) {
    // A second partial-prepayment entry from signing, deferred to the arrival instead of the shipment.
    PaymentConditionsList << "99" << "1" << "2" << "1" << "4";
    // The list is flat: the entry added above takes five strings and ends with prepayment moment 1
    // and deferral moment 4. It is appended before the dialog is opened, so it takes part in
    // loading.
    auto d = open(condition(1, {40, 3, 1}, {60, 10, 3}));
    EXPECT_EQ(items(preMoment(d.get())), (QStringList{kSigning, kInvoice, kByDate, kSigning}));
    // Signing is selected, and it now occurs in two entries. The box gathers the deferrals of
    // both, shipment from the first and arrival from the added one, and is enabled because there
    // are two.
    EXPECT_EQ(items(delayMoment(d.get())), (QStringList{kShipment, kArrival}));
    EXPECT_TRUE(delayMoment(d.get())->isEnabled());
    // Item 1 is the invoice. Its one deferral moment is the arrival, so the list shrinks from two
    // items to one and the box is disabled.
    preMoment(d.get())->setCurrentIndex(1);
    EXPECT_EQ(items(delayMoment(d.get())), QStringList{kArrival});
    EXPECT_FALSE(delayMoment(d.get())->isEnabled());
}

// Term and date exclude each other, on screen and in the record. The test fills in both and checks
// that the one not asked for is left out of the saved record.
TEST_F(PaymentEditor, AMomentOfADateKindAsksForTheDateInPlaceOfTheTerm) {
    struct Case {
        int moment;
        bool byDate;
    };
    for (const Case c : {Case{5, true}, Case{1, false}, Case{2, false}}) {
        SCOPED_TRACE(c.moment);
        auto d = open(fullPrepayment());
        // Differs from the starting 5, so a 10 in the record proves that the change was taken
        // over. For the date moment the same 10 has to be dropped.
        child<QSpinBox>(d.get(), "nePrepaymentPeriod")->setValue(10);
        choose(preMoment(d.get()), c.moment);
        EXPECT_EQ(child<QDateEdit>(d.get(), "dtpPrepaymentDate")->isVisible(), c.byDate);
        EXPECT_EQ(child<QSpinBox>(d.get(), "nePrepaymentPeriod")->isVisible(), !c.byDate);
        EXPECT_EQ(child<QComboBox>(d.get(), "cbPrepaymentPeriod")->isVisible(), !c.byDate);
        EXPECT_EQ(child<QComboBox>(d.get(), "cbPrepaymentPeriod")->currentText(), QStringLiteral("банковских дней"));
        const QDate date = QDate::currentDate().addDays(7);
        // Set in all three cases, also while the picker is hidden. For moments 1 and 2 the saved
        // date must still be 0.
        child<QDateEdit>(d.get(), "dtpPrepaymentDate")->setDate(date);
        EXPECT_EQ(save(d.get()), QString());
        EXPECT_EQ(d->result(), QDialog::Accepted);
        const TPaymentCondition& pc = d->PayCondition();
        EXPECT_EQ(pc.p_PREPAYMENT_MOMENT, c.moment);
        // For moment 5 term and day are -1 and the date is a day count; for moments 1 and 2 the
        // term is 10, the day 1 and the date 0.
        EXPECT_EQ(pc.p_PREPAYMENT_TERM, c.byDate ? -1 : 10);
        EXPECT_EQ(pc.p_PREPAYMENT_DAY, c.byDate ? -1 : 1);
        EXPECT_EQ(pc.p_PREPAYMENT_DATE, c.byDate ? vemlo::toDayCount(date) : 0.0);
        EXPECT_EQ(QString::fromStdString(pc.p_P_C_TEXT), serverText(pc));
        if (c.byDate) {
            EXPECT_TRUE(text(d.get()).contains(date.toString("dd.MM.yyyy")));
        }
    }
}

TEST_F(PaymentEditor, APaymentDateMayBeTheSessionDateButNotEarlier) {
    // Moves the session three days ahead of today, so that the two limits can be told apart. One
    // day before the session is then today + 2, still in the future and yet refused. This has to
    // happen before open() passes the session on.
    session.s_Date_Reg = vemlo::toDayCount(QDate::currentDate().addDays(3));
    const double sessionDate = session.s_Date_Reg;
    struct Case {
        const char* picker;
        int daysFromSession;
        bool saved;
    };
    const Case cases[] = {{"dtpPrepaymentDate", 0, true}, {"dtpPrepaymentDate", -1, false},
                          {"dtpDelayDate", 0, true},      {"dtpDelayDate", -1, false},
                          {"dtpPrepaymentDate", 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picker << " " << c.daysFromSession);
        // Part prepayment by a date, the rest by a date: both pickers shown.
        auto d = open(condition(1, {40, -1, 5, sessionDate}, {60, -1, 5, sessionDate}));
        ASSERT_TRUE(child<QDateEdit>(d.get(), "dtpPrepaymentDate")->isVisible());
        ASSERT_TRUE(child<QDateEdit>(d.get(), "dtpDelayDate")->isVisible());
        // Moves one picker and leaves the other on the session date, which is allowed, so a
        // refusal can come only from the picker named in the case.
        child<QDateEdit>(d.get(), c.picker)->setDate(day(sessionDate).addDays(c.daysFromSession));
        const QString box = save(d.get());
        if (c.saved) {
            EXPECT_EQ(box, QString());
            EXPECT_EQ(d->result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(box, QStringLiteral("Дата оплаты должна быть не менее даты проведения сессии"));
            // A refusal leaves the dialog open for a correction.
            EXPECT_TRUE(d->isVisible());
        }
    }
}

TEST_F(PaymentEditor, EachRefusalBeforeOkShowsItsMessageAndChangesNothing) {
    // Choosing volume 3 leaves no moment to select, which is how the two cases without a moment
    // are reached.
    PaymentVolumesList << "3" << "на квартал"; // a volume without any allowed combination
    struct Case {
        const char* name;
        TPaymentCondition start;
        // Brings the open dialog into the state that OK must refuse. It also gets the exchange's
        // control, because one case needs a server failure and not a wrong value.
        std::function<void(exchange::ExchangeControl&, QDialog*)> change;
        QString message;
        QString changeMessage; // a box shown by the change itself
    };
    const QString noCondition = QStringLiteral("Невозможно установить данное условие оплаты");
    const Case cases[] = {
        {"prepayment term 0", fullPrepayment(),
         [](exchange::ExchangeControl&, QDialog* d) { child<QSpinBox>(d, "nePrepaymentPeriod")->setValue(0); },
         QStringLiteral("Необходимо заполнить поле \"Срок предоплаты\""), {}},
        {"deferral term 0", condition(1, {-1}, {100, 0, 3}), [](exchange::ExchangeControl&, QDialog*) {},
         QStringLiteral("Необходимо заполнить поле \"Срок отсрочки\""), {}},
        {"no prepayment moment for the volume", fullPrepayment(),
         [](exchange::ExchangeControl&, QDialog* d) { choose(volume(d), 3); },
         QStringLiteral("Необходимо заполнить поле \"Момент предоплаты\""), noCondition},
        {"no deferral moment for the volume", condition(1, {-1}, {100, 7, 3}),
         [](exchange::ExchangeControl&, QDialog* d) { choose(volume(d), 3); },
         QStringLiteral("Необходимо заполнить поле \"Момент отсрочки\""), noCondition},
        {"the server refused to compose the text", fullPrepayment(),
         [](exchange::ExchangeControl& control, QDialog* d) {
             // Injected after the dialog has opened, so loading got its text and the failure meets
             // the request caused by the next change.
             inject(control, "GetPaymentConditionText", "soapFault");
             // Has to differ from the starting 5: a spin box reports a value only when it changes,
             // and without a report no text would be asked for.
             child<QSpinBox>(d, "nePrepaymentPeriod")->setValue(6);
         },
         QStringLiteral("Текст условия оплаты не сформирован."), QStringLiteral("Сбой на сервере")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open(c.start);
        // Drops anything shown while loading, so that the count below covers the change alone.
        boxes->clear();
        c.change(ex.control(), d.get());
        if (c.changeMessage.isEmpty()) {
            EXPECT_TRUE(boxes->seen().empty());
        } else {
            ASSERT_EQ(boxes->seen().size(), 1u);
            EXPECT_EQ(boxes->seen()[0].text, c.changeMessage);
        }
        // Taken after the change and before OK, because the change may alter the record by itself.
        // What must not alter it is the refused save.
        const auto before = fieldsOf(d->PayCondition());
        // save() empties the list first, so the caption and icon checked next belong to this
        // refusal and not to the box of the change.
        EXPECT_EQ(save(d.get()), c.message);
        ASSERT_FALSE(boxes->seen().empty());
        EXPECT_EQ(boxes->seen().back().caption, QStringLiteral("Brovdesk"));
        EXPECT_EQ(boxes->seen().back().icon, QMessageBox::Information);
        EXPECT_TRUE(d->isVisible());
        EXPECT_NE(d->result(), QDialog::Accepted);
        EXPECT_TRUE(fieldsOf(d->PayCondition()) == before);
    }
}

TEST_F(PaymentEditor, AFailedTextRequestIsShownAndTheRightTextIsKeptOrEmptied) {
    struct Case {
        const char* kind;
        QMessageBox::Icon icon;
        QString caption;
        // Whether the old text stays after the failure. An error code or an HTTP status keeps it,
        // while a SOAP fault empties the field.
        bool textKept;
    };
    const Case cases[] = {
        {"errCode", QMessageBox::Critical, QStringLiteral("Vemlodesk 1.0.0.1 - Тест"), true},
        {"status", QMessageBox::Critical, QStringLiteral("Vemlodesk 1.0.0.1 - Тест"), true},
        {"soapFault", QMessageBox::Information, QStringLiteral("Brovdesk"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto d = open(fullPrepayment());
        const QString before = text(d.get());
        ASSERT_FALSE(before.isEmpty());
        boxes->clear();
        inject(ex.control(), "GetPaymentConditionText", c.kind);
        // The change from 5 to 9 triggers the request that meets the fault.
        child<QSpinBox>(d.get(), "nePrepaymentPeriod")->setValue(9);
        ASSERT_EQ(boxes->seen().size(), 1u);
        EXPECT_EQ(boxes->seen()[0].icon, c.icon);
        EXPECT_EQ(boxes->seen()[0].caption, c.caption);
        EXPECT_FALSE(boxes->seen()[0].text.isEmpty());
        // kind is a plain char pointer, so it is wrapped in std::string to compare the characters
        // and not the addresses.
        if (std::string(c.kind) == "errCode") {
            EXPECT_EQ(boxes->seen()[0].text, QStringLiteral("Сервер не смог составить текст"));
        }
        if (std::string(c.kind) == "soapFault") {
            EXPECT_EQ(boxes->seen()[0].text, QStringLiteral("Сбой на сервере"));
        }
        EXPECT_EQ(text(d.get()), c.textKept ? before : QString());
        // The next change asks again and shows the new text.
        ex.control().clearFaults();
        // Differs from the 9 set above, so it triggers a new request. Finding "11" in the text
        // shows that neither the old text nor the empty field was left standing.
        child<QSpinBox>(d.get(), "nePrepaymentPeriod")->setValue(11);
        EXPECT_TRUE(text(d.get()).contains(QStringLiteral("11 банковских дней")));
    }
}

TEST_F(PaymentEditor, ATextThatCannotBeComposedWhileLoadingKeepsTheDialogClosed) {
    // Injected before open(), so it meets the request the constructor makes. The dialog is not
    // shown by open() here, since the caller's exec() is part of what is tested.
    inject(ex.control(), "GetPaymentConditionText", "errCode");
    TPaymentCondition model = fullPrepayment();
    const auto before = fieldsOf(model);
    auto d = open(model, false);
    EXPECT_FALSE(d->Loaded());
    ASSERT_EQ(boxes->seen().size(), 1u);
    EXPECT_EQ(boxes->seen()[0].text, QStringLiteral("Сервер не смог составить текст"));
    EXPECT_EQ(boxes->seen()[0].icon, QMessageBox::Critical);
    // The caller's usual steps: the dialog never shows, nothing is taken over.
    if (d->exec() == QDialog::Accepted) model = d->PayCondition();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(fieldsOf(model) == before);
    // Still the one box from loading: exec() must not report the failure a second time.
    EXPECT_EQ(boxes->seen().size(), 1u);
}

// Unlike an error code, a SOAP fault during loading leaves Loaded() true, so the trader gets the
// dialog but no text.
TEST_F(PaymentEditor, AFaultWhileLoadingIsShownAndTheDialogOpensWithoutText) {
    inject(ex.control(), "GetPaymentConditionText", "soapFault");
    auto d = open(fullPrepayment());
    ASSERT_TRUE(d->Loaded());
    ASSERT_EQ(boxes->seen().size(), 1u);
    EXPECT_EQ(boxes->seen()[0].caption, QStringLiteral("Brovdesk"));
    EXPECT_EQ(text(d.get()), QString());
    // The record itself is complete, 100 % with term 5 and moment 1, so the missing text is the
    // one reason to refuse.
    EXPECT_EQ(save(d.get()), QStringLiteral("Текст условия оплаты не сформирован."));
}

TEST_F(PaymentEditor, OkHandsTheComposedRecordToTheCallerAndExitLeavesItsRecord) {
    struct Case {
        const char* name;
        bool save;
    };
    for (const Case c : {Case{"Сохранить", true}, Case{"Выход", false}}) {
        SCOPED_TRACE(c.name);
        TPaymentCondition model = fullPrepayment();
        model.p_ID_APPLICATION = 9; // not the editor's to pass on
        const auto before = fieldsOf(model);
        auto d = open(model, false);
        // Has to be set up before exec(), which blocks: the steps run inside its event loop, and
        // the last click ends it.
        testing_support::WhenShown<TFPaymentConditions> drive([&](TFPaymentConditions* w) {
            prepayment(w)->setValue(40);
            // The invoice has a single deferral moment, the arrival. The dialog selects it by
            // itself, which is why moment 4 is expected below without a step that chooses it.
            choose(preMoment(w), 2);
            child<QSpinBox>(w, "nePrepaymentPeriod")->setValue(3);
            child<QSpinBox>(w, "neDelayPeriod")->setValue(15);
            child<QPushButton>(w, c.save ? "btnSave" : "btnClose")->click();
        });
        if (d->exec() == QDialog::Accepted) model = d->PayCondition();
        // Without this check the "Выход" case would also pass if the steps had never run, since an
        // untouched record is what it expects.
        ASSERT_TRUE(drive.fired());
        if (!c.save) {
            EXPECT_TRUE(fieldsOf(model) == before);
            continue;
        }
        EXPECT_EQ(model.p_ID_GOOD, 501);
        EXPECT_EQ(model.p_DELIVERIES, 1);
        EXPECT_EQ(model.p_PREPAYMENT, 40);
        EXPECT_EQ(model.p_PREPAYMENT_TERM, 3);
        EXPECT_EQ(model.p_PREPAYMENT_MOMENT, 2);
        EXPECT_EQ(model.p_PREPAYMENT_DAY, 1);
        EXPECT_EQ(model.p_PREPAYMENT_DATE, 0.0);
        EXPECT_EQ(model.p_DEFERRED_1, 60);
        EXPECT_EQ(model.p_DEFERRED_TERM_1, 15);
        EXPECT_EQ(model.p_DEFERRED_MOMENT, 4);
        EXPECT_EQ(model.p_DEFERRED_DAY, 1);
        EXPECT_EQ(model.p_DEFERRED_DATE, 0.0);
        EXPECT_EQ(model.p_DEFERRED_2, -1);
        EXPECT_EQ(model.p_DEFERRED_TERM_2, -1);
        // The 9 set in the start record must not come back.
        EXPECT_EQ(model.p_ID_APPLICATION, 6);
        EXPECT_EQ(QString::fromStdString(model.p_P_C_TEXT), serverText(model));
        EXPECT_TRUE(QString::fromStdString(model.p_P_C_TEXT).contains(QStringLiteral("15 банковских дней")));
    }
}

TEST_F(PaymentEditor, EnterSavesWithTheChecksAndEscapeCancels) {
    {   // A term typed and confirmed with Enter is taken over before the save.
        auto d = open(fullPrepayment());
        d->activateWindow();
        auto* term = child<QSpinBox>(d.get(), "nePrepaymentPeriod");
        term->setFocus();
        // Makes the typed digits replace the 5 instead of being added to it.
        term->selectAll();
        QTest::keyClicks(term, "12");
        QTest::keyClick(term, Qt::Key_Return);
        ASSERT_EQ(d->result(), int(QDialog::Accepted));
        EXPECT_EQ(d->PayCondition().p_PREPAYMENT_TERM, 12);
        EXPECT_TRUE(QString::fromStdString(d->PayCondition().p_P_C_TEXT).contains(QStringLiteral("12 банковских дней")));
    }
    {   // Enter still runs the checks.
        auto d = open(fullPrepayment());
        auto* term = child<QSpinBox>(d.get(), "nePrepaymentPeriod");
        term->setFocus();
        term->selectAll();
        QTest::keyClicks(term, "0");
        QTest::keyClick(term, Qt::Key_Return);
        // Nothing before this point in the test gives a box, so the count needs no clearing.
        ASSERT_EQ(boxes->seen().size(), 1u);
        EXPECT_EQ(boxes->seen()[0].text, QStringLiteral("Необходимо заполнить поле \"Срок предоплаты\""));
        EXPECT_TRUE(d->isVisible());
    }
    {
        auto d = open(fullPrepayment());
        // Sent to the dialog itself, where QDialog turns Escape into a rejection.
        QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Rejected);
    }
}

TEST_F(PaymentEditor, ButtonsHaveMnemonicsAndThePointerOnSaveTakesTheFocus) {
    auto d = open(fullPrepayment());
    auto* save = child<QPushButton>(d.get(), "btnSave");
    auto* close = child<QPushButton>(d.get(), "btnClose");
    EXPECT_EQ(save->text(), QStringLiteral("&Сохранить"));
    EXPECT_EQ(close->text(), QStringLiteral("&Выход"));
    // Checked before the comparison, which would also hold if one of the two buttons had no
    // mnemonic.
    EXPECT_FALSE(QKeySequence::mnemonic(save->text()).isEmpty());
    EXPECT_NE(QKeySequence::mnemonic(save->text()), QKeySequence::mnemonic(close->text()));
    // Puts the focus elsewhere first, so that the last check can only pass if the focus moved.
    child<QSpinBox>(d.get(), "nePrepaymentPeriod")->setFocus();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(save, &enter);
    // focusWidget() gives the dialog's own focus child and does not need the window to be active.
    EXPECT_EQ(d->focusWidget(), save);
}

} // namespace
} // namespace editor_test

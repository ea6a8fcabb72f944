// The delivery-period editor driven as a trader would, against the stand-in exchange: the terms of each
// start method, the start and end dates they ask for, the date bounds, the server's text after every
// change, a load that stops at a code the lists do not know, the server's failures, the pickers that
// change only through their calendar, and the record handed to the caller.
#include "conditions/DeliveryPeriod.h"
#include "tests/conditions/EditorFixture.h"
#include "tests/support/WhenShown.h"

#include <QKeySequence>
#include <QTest>
#include <QCalendarWidget>
#include <QWheelEvent>

#include <tuple>

namespace editor_test {
namespace {

// Each field in the list expands to a comma and a member access. The leading 0 in the tuple gives
// the first comma something to follow. Two records are then compared over the whole list, and a
// field added to it later is included without a change here.
#define VEMLO_FIELD_OF(type, name) , r.name
auto fieldsOf(const TDeliveryPeriod& r) { return std::make_tuple(0 TDELIVERYPERIOD_FIELDS(VEMLO_FIELD_OF)); }
#undef VEMLO_FIELD_OF

// An omitted date is an invalid QDate and is stored as 0.0, the record's value for no date.
// Clearing comes first, so that the fields not set here, the text among them, have a defined
// content.
TDeliveryPeriod period(int method, int term, QDate begin = {}, QDate end = {}) {
    TDeliveryPeriod dp;
    ClearDeliveryPeriod(dp);
    dp.p_DELIVERY_METHOD = method;
    dp.p_STAT_TERM = term;
    dp.p_DELIVERY_DATE_BEGIN = begin.isValid() ? vemlo::toDayCount(begin) : 0.0;
    dp.p_DELIVERY_DATE_END = end.isValid() ? vemlo::toDayCount(end) : 0.0;
    return dp;
}
// Within 30 days of signing: no dates asked.
TDeliveryPeriod thirtyDays() { return period(1, 2); }
// The tests expect the end date to be on screen for this term and hidden for the others.
const QString kUntilDate = QStringLiteral("до указанной даты");

class DeliveryEditor : public EditorFloor {
protected:
    // Session and lists are passed as they stand now, so a test changes them before this call.
    // Pass false for show when exec() is to show the dialog; otherwise it must be visible, because
    // isVisible() is false for every child of a hidden window.
    std::unique_ptr<TFDeliveryPeriod> open(const TDeliveryPeriod& start, bool show = true) {
        auto d = std::make_unique<TFDeliveryPeriod>(nullptr, global->SOAPHeader, *global->AppSettings, session,
                                                    DeliveryMethodsList, DeliveryTermsList, start);
        if (show) d->show();
        return d;
    }
    // Works on its own copy, since the server's text comes back inside the record. The request is
    // counted like the dialog's own, so each use adds one to callsOf("GetDeliveryPeriodText").
    QString serverText(TDeliveryPeriod dp) {
        auto c = client(kPetrov);
        Answer a;
        c->GetDeliveryPeriodText(dp, a.msg, a.code);
        EXPECT_EQ(a.code, 0) << a.msg;
        return QString::fromStdString(dp.p_D_P_TEXT);
    }
    static QComboBox* method(QDialog* d) { return child<QComboBox>(d, "cbDeliveryMethod"); }
    static QComboBox* term(QDialog* d) { return child<QComboBox>(d, "cbDeliveryTerm"); }
    static QDateEdit* from(QDialog* d) { return child<QDateEdit>(d, "dtpDeliveryDateFrom"); }
    static QDateEdit* to(QDialog* d) { return child<QDateEdit>(d, "dtpDeliveryDateTo"); }
    static QString text(QDialog* d) { return child<QPlainTextEdit>(d, "mDeliveryPeriod")->toPlainText(); }
    // Selects by the code stored with the item, not by position. A code that is not in the box
    // gives index -1, which clears the selection.
    static void choose(QComboBox* box, int code) { box->setCurrentIndex(box->findData(code)); }
    // True only if the picker and its label are both visible.
    static bool startShown(QDialog* d) {
        return from(d)->isVisible() && child<QLabel>(d, "lblDeliveryDateFrom")->isVisible();
    }
    static bool endShown(QDialog* d) {
        return to(d)->isVisible() && child<QLabel>(d, "lblDeliveryDateTo")->isVisible();
    }
    // Returns the text of the last message box, or an empty string when saving raised none. Boxes
    // recorded earlier are dropped first, so check those before calling this.
    QString save(QDialog* d) {
        boxes->clear();
        child<QPushButton>(d, "btnSave")->click();
        return boxes->seen().empty() ? QString() : boxes->seen().back().text;
    }
};

// Loading sets a method, a term and two dates, and each of them could ask for a text. The call
// count near the end shows that the dialog asks once for the whole record.
TEST_F(DeliveryEditor, OpensOnTheRecordWithItsDatesAndAsksTheTextOnce) {
    const QDate begin = QDate::currentDate().addDays(2), end = QDate::currentDate().addDays(20);
    const TDeliveryPeriod start = period(3, 7, begin, end);
    auto d = open(start);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Срок поставки"));
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(d->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(method(d.get())->currentText(), QStringLiteral("с указанной даты"));
    EXPECT_EQ(term(d.get())->currentText(), kUntilDate);
    EXPECT_TRUE(startShown(d.get()));
    EXPECT_TRUE(endShown(d.get()));
    EXPECT_EQ(from(d.get())->date(), begin);
    EXPECT_EQ(to(d.get())->date(), end);
    EXPECT_EQ(from(d.get())->displayFormat(), QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(text(d.get()), serverText(start));
    EXPECT_TRUE(text(d.get()).contains(end.toString("dd.MM.yyyy")));
    EXPECT_EQ(callsOf("GetDeliveryPeriodText"), 2); // the dialog's one and this test's own
    EXPECT_TRUE(boxes->seen().empty());
    screenshot(d.get(), "delivery-period");
}

TEST_F(DeliveryEditor, AMethodOffersOnlyItsTermsAndShowsTheDatesTheyAsk) {
    struct Case {
        int method;
        QStringList terms;
        bool start, end;
    };
    const Case cases[] = {
        {1,
         {QStringLiteral("в течение 10 календарных дней"), QStringLiteral("в течение 30 календарных дней"),
          QStringLiteral("в течение 60 календарных дней"), kUntilDate},
         false, false},
        {2, {QStringLiteral("в течение 5 рабочих дней"), QStringLiteral("в течение 20 календарных дней")}, false, false},
        {3, {kUntilDate, QStringLiteral("в течение 30 календарных дней")}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The dialog opens on another method than the one to be chosen. Selecting the item that is
        // already current emits no signal, so the dialog would not react.
        auto d = open(c.method == 2 ? thirtyDays() : period(2, 5));
        choose(method(d.get()), c.method);
        EXPECT_EQ(items(term(d.get())), c.terms);
        EXPECT_EQ(term(d.get())->currentIndex(), 0);
        EXPECT_EQ(startShown(d.get()), c.start);
        EXPECT_EQ(endShown(d.get()), c.end);
        EXPECT_EQ(d->DelivPeriod().p_DELIVERY_METHOD, c.method);
        // A start date that comes into view is entered in the record as today; one that is not
        // asked for stays 0.0, not a leftover date.
        EXPECT_EQ(d->DelivPeriod().p_DELIVERY_DATE_BEGIN, c.start ? vemlo::toDayCount(QDate::currentDate()) : 0.0);
        EXPECT_FALSE(text(d.get()).isEmpty());
        EXPECT_EQ(text(d.get()), serverText(d->DelivPeriod()));
        // The last term of the method: the end date follows the term.
        term(d.get())->setCurrentIndex(term(d.get())->count() - 1);
        // This step works in both directions: the last term of method 1 brings the end date into
        // view, and that of method 3 takes it away.
        EXPECT_EQ(endShown(d.get()), term(d.get())->currentText() == kUntilDate);
        EXPECT_EQ(text(d.get()), serverText(d->DelivPeriod()));
        EXPECT_TRUE(boxes->seen().empty());
    }
}

TEST_F(DeliveryEditor, AMethodWithoutTermsCannotBeSaved) {
    // A method takes three strings: code, caption and whether it asks for a start date. No term
    // belongs to code 9. The fixture clears the list after the test, so the extra entry does not
    // stay.
    DeliveryMethodsList << "9" << "по согласованию сторон" << "True";
    auto d = open(thirtyDays());
    choose(method(d.get()), 9);
    EXPECT_EQ(term(d.get())->count(), 0);
    EXPECT_FALSE(endShown(d.get()));
    EXPECT_TRUE(startShown(d.get())); // the boolean text "True" asks for the start date
    // The stand-in does not know the method and refuses the text: the general error report.
    ASSERT_EQ(boxes->seen().size(), 1u);
    EXPECT_EQ(boxes->seen()[0].icon, QMessageBox::Critical);
    // This call drops the recorded boxes, so the error report had to be checked above. The message
    // names the unfilled field, and the dialog stays open.
    EXPECT_EQ(save(d.get()), QStringLiteral("Необходимо заполнить поле \"Срок поставки:\""));
    EXPECT_TRUE(d->isVisible());
}

TEST_F(DeliveryEditor, DatesMayEqualTheSessionDateAndEachOtherButNotComeBefore) {
    // The session lies three days ahead so that its date differs from today. A start one day
    // before it is still in the future, and only a check against the session date can refuse it.
    session.s_Date_Reg = vemlo::toDayCount(QDate::currentDate().addDays(3));
    const QDate s = day(session.s_Date_Reg);
    struct Case {
        int fromDays, toDays;
        QString message;
    };
    // The row 0, -1 breaks two rules, since the end comes before both the session and the start.
    // Its message shows that the session check comes first. In the row 5, 4 both dates are after
    // the session and only their order is wrong.
    const Case cases[] = {
        {0, 0, {}},
        {2, 2, {}},
        {0, 9, {}},
        {-1, 5, QStringLiteral("Дата начала поставки должна быть больше даты проведения сессии")},
        {0, -1, QStringLiteral("Дата окончания поставки должна быть больше даты проведения сессии")},
        {5, 4, QStringLiteral("Дата окончания поставки должна быть больше даты начала поставки!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromDays << " " << c.toDays);
        // Opens on valid dates, so that a refusal can only come from the two dates set next.
        auto d = open(period(3, 7, s.addDays(1), s.addDays(10)));
        from(d.get())->setDate(s.addDays(c.fromDays));
        to(d.get())->setDate(s.addDays(c.toDays));
        EXPECT_EQ(save(d.get()), c.message);
        EXPECT_EQ(d->result() == QDialog::Accepted, c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_EQ(d->DelivPeriod().p_DELIVERY_DATE_BEGIN, vemlo::toDayCount(s.addDays(c.fromDays)));
            EXPECT_EQ(d->DelivPeriod().p_DELIVERY_DATE_END, vemlo::toDayCount(s.addDays(c.toDays)));
        } else {
            EXPECT_TRUE(d->isVisible());
        }
    }
}

TEST_F(DeliveryEditor, ThePickersChangeOnlyThroughTheirCalendar) {
    const QDate begin = QDate::currentDate().addDays(4);
    auto d = open(period(3, 7, begin, begin.addDays(6)));
    const int calls = callsOf("GetDeliveryPeriodText");
    for (QDateEdit* picker : {from(d.get()), to(d.get())}) {
        const QDate before = picker->date();
        picker->setFocus();
        QTest::keyClicks(picker, "01012031");
        for (Qt::Key k : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Minus})
            QTest::keyClick(picker, k);
        // The angle of 120 is one notch of a common mouse wheel.
        QWheelEvent wheel(QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &wheel);
        EXPECT_EQ(picker->date(), before);
    }
    // Comparing dates alone would miss a change that was undone, such as Up followed by Down. Each
    // change would have asked for a new text, so an equal call count rules that out as well.
    EXPECT_EQ(callsOf("GetDeliveryPeriodText"), calls);
    // The calendar's choice is taken, and the text follows it.
    to(d.get())->calendarWidget()->setSelectedDate(begin.addDays(9));
    // The key goes to the calendar, not to the picker, which ignored the same kind of input above.
    QTest::keyClick(to(d.get())->calendarWidget(), Qt::Key_Return);
    EXPECT_EQ(to(d.get())->date(), begin.addDays(9));
    EXPECT_TRUE(text(d.get()).contains(begin.addDays(9).toString("dd.MM.yyyy")));
}

TEST_F(DeliveryEditor, ARecordWithoutDatesOpensOnToday) {
    auto d = open(period(3, 7));
    EXPECT_EQ(from(d.get())->date(), QDate::currentDate());
    EXPECT_EQ(to(d.get())->date(), QDate::currentDate());
    // Today is written into the record too, not only shown in the picker, so the record and the
    // screen agree before the trader touches anything.
    EXPECT_EQ(d->DelivPeriod().p_DELIVERY_DATE_END, vemlo::toDayCount(QDate::currentDate()));
}

TEST_F(DeliveryEditor, LoadingStopsSilentlyAtACodeTheListsDoNotKnow) {
    const QDate later = QDate::currentDate().addDays(9);
    struct Case {
        const char* name;
        TDeliveryPeriod start;
        int methodIndex;
        bool start_;
    };
    // Method 42 is in no list, so nothing is selected. In the second row method 3 is found at
    // index 2 and shows its start date, but term 2 belongs to method 1 and loading stops there.
    const Case cases[] = {
        {"unknown method", period(42, 7, later, later), -1, false},
        {"term of another method", period(3, 2, later, later), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round asked for texts at its end, so the count has to start again for the
        // zero expected below.
        ex.control().clearCalls();
        auto d = open(c.start);
        EXPECT_EQ(method(d.get())->currentIndex(), c.methodIndex);
        EXPECT_EQ(term(d.get())->currentIndex(), -1);
        EXPECT_EQ(startShown(d.get()), c.start_);
        EXPECT_FALSE(endShown(d.get()));
        // The record carries a date nine days ahead, so seeing today here proves that loading
        // stopped before the dates.
        EXPECT_EQ(from(d.get())->date(), QDate::currentDate()); // the record's dates are not applied
        EXPECT_EQ(text(d.get()), QString());
        EXPECT_EQ(callsOf("GetDeliveryPeriodText"), 0);
        EXPECT_TRUE(boxes->seen().empty());
        // The trader's first change asks for the text.
        choose(method(d.get()), 1);
        // Choosing a method also selects its first term. That completes the record, and the server
        // can compose a text for it.
        EXPECT_EQ(text(d.get()), serverText(d->DelivPeriod()));
        EXPECT_FALSE(text(d.get()).isEmpty());
    }
}

TEST_F(DeliveryEditor, AFailedTextRequestIsShownAndTheRightTextIsKeptOrEmptied) {
    struct Case {
        const char* kind;
        QMessageBox::Icon icon;
        QString caption;
        bool textKept;
    };
    const Case cases[] = {
        {"errCode", QMessageBox::Critical, QStringLiteral("Vemlodesk 1.0.0.1 - Тест"), true},
        {"status", QMessageBox::Critical, QStringLiteral("Vemlodesk 1.0.0.1 - Тест"), true},
        {"soapFault", QMessageBox::Information, QStringLiteral("Brovdesk"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto d = open(thirtyDays());
        const QString before = text(d.get());
        ASSERT_FALSE(before.isEmpty());
        boxes->clear();
        // The fault is set only after the dialog has opened, so loading succeeds and the failure
        // meets the request caused by the next choice.
        inject(ex.control(), "GetDeliveryPeriodText", c.kind);
        // Term 3 differs from the loaded term 2; choosing the same one again would send no
        // request.
        choose(term(d.get()), 3);
        ASSERT_EQ(boxes->seen().size(), 1u);
        EXPECT_EQ(boxes->seen()[0].icon, c.icon);
        EXPECT_EQ(boxes->seen()[0].caption, c.caption);
        EXPECT_FALSE(boxes->seen()[0].text.isEmpty());
        EXPECT_EQ(text(d.get()), c.textKept ? before : QString());
        if (!c.textKept) {
            // An emptied text blocks saving, so a record without its text cannot reach the caller.
            EXPECT_EQ(save(d.get()), QStringLiteral("Текст срока поставки не сформирован."));
        }
    }
}

TEST_F(DeliveryEditor, AFailureWhileLoadingLeavesTheTextEmpty) {
    struct Case {
        const char* kind;
        int boxes;
    };
    // A refusal is swallowed; a fault reported by the server is still shown.
    for (const Case c : {Case{"errCode", 0}, Case{"status", 0}, Case{"soapFault", 1}}) {
        SCOPED_TRACE(c.kind);
        boxes->clear();
        // Here the fault is set before the dialog opens, so it meets the request made while
        // loading.
        inject(ex.control(), "GetDeliveryPeriodText", c.kind);
        auto d = open(thirtyDays());
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(int(boxes->seen().size()), c.boxes);
        EXPECT_EQ(text(d.get()), QString());
        EXPECT_EQ(save(d.get()), QStringLiteral("Текст срока поставки не сформирован."));
        // Removes any fault still waiting, so that the next choice gets a real answer and shows
        // that the dialog recovers.
        ex.control().clearFaults();
        choose(term(d.get()), 1);
        EXPECT_FALSE(text(d.get()).isEmpty());
    }
}

TEST_F(DeliveryEditor, OkHandsTheComposedRecordToTheCallerAndExitLeavesItsRecord) {
    // Both rounds make the same edits and differ only in the button pressed at the end.
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved);
        TDeliveryPeriod model = thirtyDays();
        const auto before = fieldsOf(model);
        const QDate begin = QDate::currentDate().addDays(5);
        auto d = open(model, false);
        // exec() does not return until the dialog closes, so the steps must run from inside it,
        // once the dialog is shown. The method comes first because choosing it refills the terms
        // and selects the first one, which would undo an earlier choice of term.
        testing_support::WhenShown<TFDeliveryPeriod> drive([&](TFDeliveryPeriod* w) {
            choose(method(w), 3);
            choose(term(w), 8);
            from(w)->setDate(begin);
            child<QPushButton>(w, saved ? "btnSave" : "btnClose")->click();
        });
        // This is the caller's side of the agreement: the dialog edits a record of its own, and
        // the caller copies it only after Accepted.
        if (d->exec() == QDialog::Accepted) model = d->DelivPeriod();
        ASSERT_TRUE(drive.fired());
        if (!saved) {
            // The snapshot was taken before the dialog was opened and covers every listed field,
            // so even a change of the text alone would show.
            EXPECT_TRUE(fieldsOf(model) == before);
            continue;
        }
        EXPECT_EQ(model.p_DELIVERY_METHOD, 3);
        EXPECT_EQ(model.p_STAT_TERM, 8);
        EXPECT_EQ(model.p_DELIVERY_DATE_BEGIN, vemlo::toDayCount(begin));
        EXPECT_EQ(model.p_DELIVERY_DATE_END, 0.0); // the term asks no end date
        // The text must belong to the final choices, not to one of the intermediate states passed
        // through on the way.
        EXPECT_EQ(QString::fromStdString(model.p_D_P_TEXT), serverText(model));
        EXPECT_TRUE(QString::fromStdString(model.p_D_P_TEXT).contains(begin.toString("dd.MM.yyyy")));
    }
}

TEST_F(DeliveryEditor, EnterSavesWithTheChecksEscapeCancelsAndButtonsHaveMnemonics) {
    {
        auto d = open(thirtyDays());
        term(d.get())->setFocus();
        // The key is sent to the term box, not to a button: Return has to reach the dialog's save
        // from a field as well.
        QTest::keyClick(term(d.get()), Qt::Key_Return);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(d->DelivPeriod().p_STAT_TERM, 2);
    }
    {
        // With the session tomorrow, a record without dates opens on today and so starts one day
        // too early. The refusal shows that Return runs the same checks as the button.
        session.s_Date_Reg = vemlo::toDayCount(QDate::currentDate().addDays(1));
        auto d = open(period(3, 7)); // today's dates, before the session
        QTest::keyClick(d.get(), Qt::Key_Return);
        ASSERT_EQ(boxes->seen().size(), 1u);
        EXPECT_EQ(boxes->seen()[0].text, QStringLiteral("Дата начала поставки должна быть больше даты проведения сессии"));
        EXPECT_TRUE(d->isVisible());
        QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Rejected);
    }
    auto d = open(thirtyDays());
    auto* save = child<QPushButton>(d.get(), "btnSave");
    auto* close = child<QPushButton>(d.get(), "btnClose");
    EXPECT_FALSE(QKeySequence::mnemonic(save->text()).isEmpty());
    EXPECT_FALSE(QKeySequence::mnemonic(close->text()).isEmpty());
    // With the same letter on both buttons, the shortcut would be ambiguous and press neither of
    // them.
    EXPECT_NE(QKeySequence::mnemonic(save->text()), QKeySequence::mnemonic(close->text()));
    // This event is the mouse pointer entering the button, not the Enter key. The button is
    // expected to take the focus from it.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(save, &enter);
    EXPECT_EQ(d->focusWidget(), save);
}

} // namespace
} // namespace editor_test

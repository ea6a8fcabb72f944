// The session chooser: filling from the sessions text, refresh keeping the current session, the
// refusals of stages 14 and 20, and what a choice hands back.
#include "core/SessionsForm.h"

#include "base/AppSettings.h"
#include "data/DayCount.h"
#include "soap/Errors.h"
#include "tests/support/ModalBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

// One session as the tests describe it. The member order suits short initialisers and is not the
// order of the fields in the text, which row() sets.
struct Session {
    int id;
    int section;
    std::string date;
    int stage;
    std::string name;
    int sessionType = 0;
    int typeMarket = 3;
    int stop = 0;
    int complete = 1;
};

// Builds one line of fifteen tab-separated fields. For kSheet it begins 101, 7, 21.12.2026, 7,
// then stop 0, market type 3, session type 0 and complete 1, followed by the name and stage 5. The
// eleventh field stays empty but keeps its tab, since a field is known only by its position.
std::string row(const Session& s) {
    const std::vector<std::string> f{std::to_string(s.id), std::to_string(s.section), s.date, "7",
                                     std::to_string(s.stop), std::to_string(s.typeMarket),
                                     std::to_string(s.sessionType), std::to_string(s.complete), s.name,
                                     std::to_string(s.stage), "", s.date + " 10:30:00", s.date + " 12:00:00",
                                     "Стадия " + std::to_string(s.stage), "1"};
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i)
        out += (i ? "\t" : "") + f[i];
    return out + "\n";
}

std::string text(const std::vector<Session>& sessions) {
    std::string out;
    for (const auto& s : sessions)
        out += row(s);
    return out;
}

const Session kSheet{101, 7, "21.12.2026", 5, "Торги листовым прокатом"};
// Its last four values, 12, 4, 1 and 0, differ from the defaults and from one another, so a choice
// that mixes up two of them is caught.
const Session kPipes{102, 8, "22.12.2026", 5, "Торги трубами", 12, 4, 1, 0};
const Session kFormed{103, 7, "23.12.2026", 14, "Торги арматурой"};
const Session kEnded{104, 9, "20.12.2026", 20, "Торги швеллером"};

// Gives each test its own settings, session record and scripted refresh answer. Forms hold plain
// pointers to settings and data and a callback that captures the fixture, so a form must be
// destroyed before the fixture; the tests keep it in a local unique_ptr, which sees to that.
class SessionsFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")));
        settings->setAppCaption(QStringLiteral("vemlodesk 1.0.0.1 - ВЕСК"));
    }

    // Shows the form without a modal loop, so a test can work on it directly; tests of the modal
    // run call ShowSessionsForm instead.
    std::unique_ptr<TSessionsForm> open(const std::string& sessions) {
        auto form = std::make_unique<TSessionsForm>(nullptr, sessions);
        form->FAppSettings = settings.get();
        form->FSessionData = &data;
        // Reads the refresh fields when it is called and not when it is set, so a test can change
        // the next answer between two refreshes.
        form->FCallBackSessionFunction = [this](std::string& err, std::string& list) {
            ++refreshes;
            err = refreshError;
            list = refreshText;
            return refreshCode;
        };
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    static QTableView* grid(TSessionsForm& f) { return f.findChild<QTableView*>(QStringLiteral("GridSessions")); }
    static QPushButton* button(TSessionsForm& f, const char* name) {
        return f.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // IdSession of the grid's current row.
    static int currentId(TSessionsForm& f) {
        const QModelIndex cur = grid(f)->selectionModel()->currentIndex();
        if (!cur.isValid())
            return -1;
        return grid(f)->model()->index(cur.row(), 0).data(Qt::UserRole).toInt();
    }
    static void makeCurrent(TSessionsForm& f, int row) {
        grid(f)->selectionModel()->setCurrentIndex(grid(f)->model()->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Declared before settings and so destroyed after them, which keeps the directory in place
    // until the settings given a path in it are gone.
    QTemporaryDir dir;
    std::unique_ptr<TAppSettings> settings;
    TSessionData data;
    int refreshes = 0;
    int refreshCode = 0;
    std::string refreshError;
    std::string refreshText;
};

TEST_F(SessionsFormTest, LayoutShowsTheListedColumnsAndRefreshesEveryFifteenSeconds) {
    auto form = open(text({kSheet, kPipes}));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Сессии"));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblSelectSession"))->text(), QStringLiteral("Выберите сессию"));
    EXPECT_EQ(button(*form, "btnSelect")->text(), QStringLiteral("Выбрать"));
    EXPECT_EQ(button(*form, "btnCancel")->text(), QStringLiteral("Отмена"));
    QStringList captions;
    auto* model = grid(*form)->model();
    for (int c = 0; c < model->columnCount(); ++c)
        captions << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, (QStringList{"Идентификатор сессии", "Дата проведения сессии", "Наименование торговой сессии",
                                     "Время начала торговой сессии", "Стадия торговой сессии"}));
    EXPECT_EQ(model->index(0, 3).data().toString(), QStringLiteral("10:30:00")); // start shown as a time
    EXPECT_EQ(grid(*form)->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid(*form)->selectionBehavior(), QAbstractItemView::SelectRows);
    auto* timer = form->findChild<QTimer*>(QStringLiteral("TimerSessions"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 15000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(currentId(*form), kSheet.id);
    form->reject();
    EXPECT_FALSE(timer->isActive());
}

TEST_F(SessionsFormTest, EmptyTextDisablesChoosingAndCancelStillWorks) {
    // Text with no lines or only blank ones counts as an empty list; a line with too few fields is
    // an error instead, as UnreadableTextAtOpeningIsAnError checks.
    for (const std::string empty : {"", "\n", "\n\n"}) {
        std::string sessions = empty;
        bool chosen = true;
        int id = -1, section = -1;
        // ShowSessionsForm does not return until its dialog is closed, so the answer is queued
        // first and runs inside the dialog's event loop. The form is created within the call,
        // hence the search through the visible top-level widgets.
        QTimer::singleShot(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<TSessionsForm*>(w); f && f->isVisible()) {
                    EXPECT_EQ(f->cdsSetSessions.rowCount(), 0);
                    EXPECT_FALSE(button(*f, "btnSelect")->isEnabled());
                    QTest::mouseClick(button(*f, "btnCancel"), Qt::LeftButton);
                }
        });
        chosen = ShowSessionsForm(sessions, settings.get(), data, {}, id, section);
        EXPECT_FALSE(chosen);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(section, 0);
    }
}

TEST_F(SessionsFormTest, ChoosingFillsTheSessionRecordAndHandsBackTheIds) {
    bool chosen = false;
    int id = 0, section = 0;
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TSessionsForm*>(w); f && f->isVisible()) {
                makeCurrent(*f, 1);
                QTest::mouseClick(button(*f, "btnSelect"), Qt::LeftButton);
            }
    });
    chosen = ShowSessionsForm(text({kSheet, kPipes}), settings.get(), data, {}, id, section);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(id, kPipes.id);
    EXPECT_EQ(section, kPipes.section);
    EXPECT_EQ(data.s_ID_Stage_Session, kPipes.stage);
    EXPECT_EQ(data.s_ID_Type_Market, kPipes.typeMarket);
    EXPECT_EQ(data.s_Stop, kPipes.stop);
    EXPECT_EQ(data.s_ID_Session_Type, kPipes.sessionType);
    EXPECT_EQ(data.s_Complete, kPipes.complete);
    EXPECT_EQ(data.s_NameSession, kPipes.name);
    // The date 22.12.2026 is kept as a day count; turned back, it has to be midnight of that day
    // in UTC, with no shift by a time zone.
    EXPECT_EQ(vemlo::fromDayCount(data.s_Date_Reg), QDateTime(QDate(2026, 12, 22), QTime(0, 0), Qt::UTC));
}

TEST_F(SessionsFormTest, SessionsOfStages14And20AreRefusedAndTheDialogStaysOpen) {
    struct Case {
        Session session;
        bool doubleClick;
        QString message;
    } cases[] = {
        {kFormed, false, QStringLiteral("Сессия сформирована, но не активна. Попробуйте подключиться позже.")},
        {kEnded, true, QStringLiteral("Сессия завершина.")},
        {kFormed, true, QStringLiteral("Сессия сформирована, но не активна. Попробуйте подключиться позже.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session.id);
        testing_support::ModalBoxes boxes;
        // The refused session sits in row 1 and an acceptable one in row 0, so each pass runs a
        // refusal and then a valid choice in the same open dialog.
        auto form = open(text({kSheet, c.session}));
        QSignalSpy finished(form.get(), &QDialog::finished);
        makeCurrent(*form, 1);
        if (c.doubleClick) {
            QTableView* g = grid(*form);
            const QRect cell = g->visualRect(g->model()->index(1, 2));
            // Cell rectangles are in viewport coordinates and the viewport is the widget that
            // receives the mouse, so the events go there and not to the table itself.
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            QTest::mouseClick(button(*form, "btnSelect"), Qt::LeftButton);
        }
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, c.message);
        EXPECT_EQ(boxes.seen()[0].caption, QStringLiteral("Сессии"));
        EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
        EXPECT_TRUE(form->isVisible());
        // finished is emitted when a dialog closes, so zero means the refusal left it open; after
        // the valid choice below it must have fired once.
        EXPECT_EQ(finished.count(), 0);
        // The record already holds the refused session; the next choice overwrites it again.
        EXPECT_EQ(data.s_ID_Stage_Session, c.session.stage);
        EXPECT_EQ(form->FIdSession, c.session.id);
        makeCurrent(*form, 0);
        QTest::mouseClick(button(*form, "btnSelect"), Qt::LeftButton);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(form->FIdSession, kSheet.id);
        EXPECT_EQ(data.s_NameSession, kSheet.name);
    }
}

TEST_F(SessionsFormTest, DoubleClickChoosesTheClickedSession) {
    auto form = open(text({kSheet, kPipes}));
    QTableView* g = grid(*form);
    const QPoint at = g->visualRect(g->model()->index(1, 0)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->FIdSession, kPipes.id);
    EXPECT_EQ(form->FIdSection, kPipes.section);
}

TEST_F(SessionsFormTest, RefreshKeepsTheCurrentSessionOrFallsBackToTheFirst) {
    auto form = open(text({kSheet, kPipes}));
    makeCurrent(*form, 1);

    // Listed again (with another session in front): still current.
    refreshText = text({kEnded, kSheet, kPipes});
    // Called directly in place of waiting out the 15-second interval. The current session is
    // compared by id, since its row number may differ once the list is rebuilt.
    form->TimerSessionsTimer();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(form->cdsSetSessions.rowCount(), 3);
    EXPECT_EQ(currentId(*form), kPipes.id);

    // Gone: the first session in the list becomes current.
    refreshText = text({kFormed, kSheet});
    form->TimerSessionsTimer();
    EXPECT_EQ(form->cdsSetSessions.rowCount(), 2);
    EXPECT_EQ(currentId(*form), kSheet.id);
    EXPECT_TRUE(button(*form, "btnSelect")->isEnabled());

    // An empty list disables choosing.
    refreshText.clear();
    // refreshCode is still 0, so the empty answer counts as a valid list with no sessions and
    // replaces the old rows, unlike an answer with an error code.
    form->TimerSessionsTimer();
    EXPECT_EQ(form->cdsSetSessions.rowCount(), 0);
    EXPECT_FALSE(button(*form, "btnSelect")->isEnabled());
}

TEST_F(SessionsFormTest, RefreshErrorsAreShownAndTheDialogGoesOn) {
    // In the first case code 12 makes the form ignore the list that came with the error, so the
    // two rows from the opening stay. In the second, substr(3) cuts 101 off kSheet's line and x1
    // takes its place, giving a good row, a bad one and another good one. Reading stops at the bad
    // row, which leaves 1 row: the old list is gone and the last row is not reached.
    struct Case {
        const char* what;
        int code;
        std::string error;
        std::string list;
        int rowsAfter;
        QString shown;
    } cases[] = {
        {"server error keeps the last list", 12, "Сервер занят", text({kEnded}), 2, QStringLiteral("Сервер занят")},
        {"non-integer keeps the rows before it", 0, "", text({kEnded}) + "x1" + row(kSheet).substr(3) + text({kSheet}), 1,
         QStringLiteral("«x1» не является целым числом")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ModalBoxes boxes;
        auto form = open(text({kSheet, kPipes}));
        // All three are set in every pass, since the fixture's fields keep the values of the pass
        // before.
        refreshCode = c.code;
        refreshError = c.error;
        refreshText = c.list;
        form->TimerSessionsTimer();
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, c.shown);
        EXPECT_EQ(boxes.seen()[0].caption, settings->AppCaption());
        EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(form->cdsSetSessions.rowCount(), c.rowsAfter);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->findChild<QTimer*>(QStringLiteral("TimerSessions"))->isActive());
        EXPECT_GE(currentId(*form), 0);
    }
}

TEST_F(SessionsFormTest, UnreadableTextAtOpeningIsAnError) {
    // Each text breaks one rule. The first has all fifteen fields but letters for the id. The
    // second finds stop 0 next to market type 3 in kSheet's line and turns the 0 into 0,5, where
    // an integer is due. The third has three fields of the fifteen.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"letters in IdSession", "abc\t7\t21.12.2026\t1\t0\t3\t0\t1\tИмя\t5\t\t\t\tСтадия\t1\n"},
        {"fraction in Stop", text({kSheet}).replace(text({kSheet}).find("\t0\t3\t"), 5, "\t0,5\t3\t")},
        {"row too short", "101\t7\t21.12.2026\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int id = 0, section = 0;
        // No answer is queued here, because the exception is expected to come out of the call in
        // place of a dialog.
        EXPECT_THROW(ShowSessionsForm(c.text, settings.get(), data, {}, id, section), soap::GeneralError);
    }
}

TEST_F(SessionsFormTest, UnreadableDateIsRefusedAtTheChoice) {
    testing_support::ModalBoxes boxes;
    Session bad = kSheet;
    // The form still opens with this year-first date, because the date is converted only when the
    // session is chosen. The single row is already current, so the click needs no makeCurrent.
    bad.date = "2026-12-21";
    auto form = open(text({bad}));
    QTest::mouseClick(button(*form, "btnSelect"), Qt::LeftButton);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.seen()[0].text.contains(QStringLiteral("2026-12-21")));
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->result(), QDialog::Accepted);
}

} // namespace

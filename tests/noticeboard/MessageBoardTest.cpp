// The notice board against the stand-in exchange: the notices shown as paragraphs, every failure in
// one message box, missing parameters; and what is shown for a response.
#include "noticeboard/MessageBoard.h"
#include "noticeboard/MessageBoardWidgetDialogs.h"
#include "noticeboard/fmBackground.h"
#include "noticeboard/fmMessageBoard.h"

#include "tests/support/ModalBoxes.h"
#include "tests/support/SuiteExchange.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// The fixture tests run the board's Execute against the exchange, while timers record and close
// the windows that open during the call. Those watchers must exist before Execute, because the
// test's own code cannot go on until it returns. The remaining tests need no exchange: scripted
// dialogs feed the board a response and record what it would show, or the window is built directly
// from converted text. Execute is expected to return false throughout, so outcomes are told apart
// by windows, boxes and ErrorMessage.
const QString kBoardId = QStringLiteral("{B2D4E6F8-1A3C-4E5F-8071-92A4C6E8F0B1}");
const QString kCaption = QStringLiteral("Доска объявлений - vemlodesk 1.0.0.1 - ВЕСК");

struct SeenBoard {
    QString caption, text;
};

// Records and closes every board window that opens.
class BoardCloser {
public:
    // Polls every 10 ms, since the board window appears inside a call that blocks the test. The
    // timer is a member, so the callback, which uses this object, cannot run after it is gone.
    BoardCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<TfmMessageBoard*>(w); b && b->isVisible() && !b->property("seen").toBool()) {
                    // The click below is only queued, so the window may still be visible at a
                    // later tick; the mark keeps it from being recorded twice.
                    b->setProperty("seen", true);
                    seen.push_back({b->windowTitle(), b->findChild<QPlainTextEdit*>(QStringLiteral("mmMessages"))->toPlainText()});
                    EXPECT_TRUE(b->findChild<QPlainTextEdit*>(QStringLiteral("mmMessages"))->isReadOnly());
                    auto* close = b->findChild<QPushButton*>(QStringLiteral("btnClose"));
                    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
                    // Queued so that this callback finishes its walk over the widgets before the
                    // window starts to close.
                    QMetaObject::invokeMethod(close, "click", Qt::QueuedConnection);
                }
        });
        timer_.start(10);
    }
    std::vector<SeenBoard> seen;

private:
    QTimer timer_;
};

class MessageBoardTest : public testing_support::SuiteExchangeTest {
protected:
    void SetUp() override {
        SuiteExchangeTest::SetUp();
        board = std::make_unique<TMessageBoard>(std::make_shared<TMessageBoardWidgetDialogs>());
        board->Caption = kCaption;
        board->SoftwareID = kBoardId;
        // The address is padded with spaces, so tests that keep it pass only if the board copes
        // with them.
        board->URL = QStringLiteral("  ") + QString::fromStdString(ex->noticesBase()) + QStringLiteral(" ");
    }

    std::unique_ptr<TMessageBoard> board;
};

TEST_F(MessageBoardTest, NoticesAreShownAsParagraphs) {
    BoardCloser closer;
    testing_support::ModalBoxes boxes;
    bool waitingSeen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfmBackground*>(w); b && b->isVisible()) {
                waitingSeen = true;
                EXPECT_EQ(b->findChild<QLabel*>(QStringLiteral("lblWait"))->text(),
                          QStringLiteral("Ожидайте, идет получение данных..."));
                EXPECT_TRUE(b->windowFlags() & Qt::FramelessWindowHint);
            }
    });
    // Ticks every millisecond while Execute runs. The 200 ms delay injected next keeps the waiting
    // window up long enough to be caught; a quick answer could close it between ticks.
    probe.start(1);
    ex->control().inject({"GetNotices", "delay", 1, 200});
    EXPECT_FALSE(board->Execute());
    EXPECT_TRUE(waitingSeen);
    EXPECT_TRUE(boxes.seen().empty());
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].caption, kCaption);
    // The window's text has plain line feeds, so an empty line between notices is two of them, and
    // three notices split into three parts.
    const QStringList paragraphs = closer.seen[0].text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 3);
    EXPECT_TRUE(paragraphs[0].startsWith(QStringLiteral("Уважаемые участники торгов!")));
    EXPECT_FALSE(closer.seen[0].text.contains(u'\r'));
    EXPECT_TRUE(board->ErrorMessage().isEmpty());
}

TEST_F(MessageBoardTest, FailuresEndInOneMessageBoxAndNoBoard) {
    // An empty softwareId or url means that the value from SetUp stays. The faults have a count of
    // 1, so each is used up by its own case.
    struct Case {
        const char* what;
        std::optional<exchange::FaultSpec> fault;
        QString softwareId;
        QString url;
        QString shown;
    } cases[] = {
        {"service says false", {}, QStringLiteral("{11111111-2222-3333-4444-555555555555}"), {},
         QStringLiteral("Неизвестный идентификатор приложения: {11111111-2222-3333-4444-555555555555}")},
        {"HTTP 404", exchange::FaultSpec{"GetNotices", "status", 1, 0, 404}, {}, {}, QStringLiteral("(404) Ресурс не найден")},
        {"HTTP 400", exchange::FaultSpec{"GetNotices", "status", 1, 0, 400}, {}, {}, QStringLiteral("(400) Плохой запрос")},
        {"HTTP 502", exchange::FaultSpec{"GetNotices", "status", 1, 0, 502}, {}, {}, QStringLiteral("(502) Плохой шлюз")},
        {"server fault", exchange::FaultSpec{"GetNotices", "soapFault", 1, 0, 0, "Доска недоступна"}, {}, {},
         QStringLiteral("Доска недоступна")},
        {"unreachable", {}, {}, QStringLiteral("http://127.0.0.1:1"),
         QStringLiteral("Невозможно установить соединение с сервером")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a new board for each case, so an identifier or address changed by one case does
        // not carry over to the next.
        SetUp();
        BoardCloser closer;
        testing_support::ModalBoxes boxes;
        if (c.fault)
            ex->control().inject(*c.fault);
        if (!c.softwareId.isEmpty())
            board->SoftwareID = c.softwareId;
        if (!c.url.isEmpty())
            board->URL = c.url;
        EXPECT_FALSE(board->Execute());
        // Exactly one box per failure: the cause must not be reported a second time, nor followed
        // by a board window.
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, c.shown);
        EXPECT_EQ(boxes.seen()[0].caption, kCaption);
        EXPECT_EQ(boxes.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_TRUE(closer.seen.empty());
    }
}

TEST_F(MessageBoardTest, MissingParametersAskNothing) {
    // The second row has both values empty and expects the message about the path, which fixes the
    // order of the checks: address first, then identifier.
    struct Case {
        QString url, softwareId, message;
    } cases[] = {
        {QString(), kBoardId, QStringLiteral("Не задан путь подключения")},
        {QString(), QString(), QStringLiteral("Не задан путь подключения")},
        {QStringLiteral("http://127.0.0.1:1"), QString(), QStringLiteral("Не задан идентификатор приложения")},
    };
    for (const auto& c : cases) {
        testing_support::ModalBoxes boxes;
        BoardCloser closer;
        ex->control().clearCalls();
        board->URL = c.url;
        board->SoftwareID = c.softwareId;
        EXPECT_FALSE(board->Execute());
        // Unlike a failed request, a missing parameter is reported only through ErrorMessage, with
        // no box.
        EXPECT_EQ(board->ErrorMessage(), c.message);
        // Gives the closer about three of its 10 ms ticks, so a window opened late would still be
        // recorded.
        QTest::qWait(30);
        EXPECT_TRUE(boxes.seen().empty());
        EXPECT_TRUE(closer.seen.empty());
    }
    EXPECT_TRUE(ex->control().calls().empty());
}

// The board's decision on a response, with the windows replaced.
struct ScriptedDialogs : TMessageBoardDialogs {
    bool ok = true;
    std::string response;
    std::vector<SeenBoard> shown;
    // The response is filled in even when ok is false, so a case can check that the flag decides
    // and the text is then ignored.
    bool RunBackground(const TMessageBoardInputs&, std::string& r) override {
        r = response;
        return ok;
    }
    void ShowBoard(const QString& caption, const QString& text) override { shown.push_back({caption, text}); }
};

TEST(MessageBoardResponse, BoardShowsOnlyNonBlankResponses) {
    // Each line feed becomes two CR LF pairs, and empty lines are not merged: "a\n\nb" has two
    // line feeds and so gets four pairs. A response of only spaces and tabs counts as blank, and
    // nullopt means that no window may open.
    struct Case {
        bool ok;
        std::string response;
        std::optional<QString> shown;
    } cases[] = {
        {true, "a\nb\nc", QStringLiteral("a\r\n\r\nb\r\n\r\nc")},
        {true, "one", QStringLiteral("one")},
        {true, "a\n\nb", QStringLiteral("a\r\n\r\n\r\n\r\nb")},
        {true, "   \t ", std::nullopt},
        {true, "", std::nullopt},
        {false, "text", std::nullopt},
    };
    for (const auto& c : cases) {
        // Shared with the board, so the test can still read what was shown after Execute.
        auto dialogs = std::make_shared<ScriptedDialogs>();
        dialogs->ok = c.ok;
        dialogs->response = c.response;
        TMessageBoard board(dialogs);
        board.URL = QStringLiteral("http://x");
        board.SoftwareID = kBoardId;
        EXPECT_FALSE(board.Execute());
        if (c.shown) {
            ASSERT_EQ(dialogs->shown.size(), 1u) << c.response;
            EXPECT_EQ(dialogs->shown[0].text, *c.shown);
            // Caption is not set in this test, so this is the board's default title.
            EXPECT_EQ(dialogs->shown[0].caption, QStringLiteral("Доска объявлений"));
        } else {
            EXPECT_TRUE(dialogs->shown.empty()) << c.response;
        }
    }
}

TEST(MessageBoardResponse, BoardWindowShowsParagraphs) {
    // NoticesText yields "a\r\n\r\nb\r\n\r\nc"; the text widget turns each CR LF into one line
    // break, hence the plain "\n\n" expected below.
    TfmMessageBoard form(QStringLiteral("Доска"), TMessageBoard::NoticesText("a\nb\nc"));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>(QStringLiteral("mmMessages"))->toPlainText(), QStringLiteral("a\n\nb\n\nc"));
}

} // namespace

// The messages screen of several terminals against the stand-in: who writes to whom, what each one
// reads, the editor's limit, the traders reload, and a slow server that must not stop the window painting.
#include "tests/support/BoardTerminal.h"

#include "messages/MessageFrame.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace testing_support;

namespace {

constexpr const char* kSoftwareId = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}";

struct Board {
    Terminal terminal;
    TMessageFrame frame{QString::fromLatin1(kSoftwareId)};
    std::vector<std::pair<QString, QString>> notices;

    Board(const exchange::ExchangeProcess& ex, const std::string& login, const std::string& password)
        : terminal(ex, login, password) {
        frame.SetNotifier([this](const QString& t, const QString& x) { notices.emplace_back(t, x); });
        frame.initialise(terminal.context());
    }
    template <class W> W* find(const char* name) { return frame.findChild<W*>(QString::fromLatin1(name)); }
    QTableWidget* messages() { return find<QTableWidget>("sgMessages"); }
    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < messages()->rowCount(); ++r) out << messages()->item(r, c)->text();
        return out;
    }
    void send(const QString& text, bool toAll = false) {
        find<QPlainTextEdit>("mMessage")->setPlainText(text);
        if (toAll) find<QCheckBox>("cbSendAll")->setChecked(true);
        find<QPushButton>("btnSend")->click();
    }
    void selectTrader(int id) {
        auto* grid = find<QTableWidget>("sgTraders");
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 1)->text() == QString::number(id)) grid->selectRow(r);
    }
    // The counts posted to the main window so far (posted messages delivered first).
    std::vector<qintptr> newMessages() {
        QCoreApplication::sendPostedEvents(&terminal.window);
        return terminal.window.of(vemlo::WM_NEW_MESSAGES);
    }
};

class MessageFrameTest : public BoardExchangeTest {
protected:
    void SetUp() override {
        BoardExchangeTest::SetUp();
        store().exec("DELETE FROM trader_messages");
    }
    // The messages the stand-in kept: sender, recipient, text.
    static std::vector<std::tuple<int, int, std::string>> kept() {
        std::vector<std::tuple<int, int, std::string>> out;
        auto db = store();
        for (const auto& r : db.query("SELECT sender, recipient, text FROM trader_messages ORDER BY id"))
            out.emplace_back(r.i32(0), r.i32(1), r.text(2));
        return out;
    }
};

TEST_F(MessageFrameTest, TraderWritesTwoLinesToTheBrokerWhoSeesThemAsUnread) {
    Board trader(*ex, "petrov", "Pokupatel-1"); // role 5, trader 3
    Board broker(*ex, "makler", "Makler-1");    // role 3

    // The trader's screen has no traders panel and no "to everybody"; the broker's has both.
    EXPECT_TRUE(trader.find<QCheckBox>("cbSendAll")->isHidden());
    EXPECT_TRUE(trader.find<QWidget>("pnlTraders")->isHidden());
    EXPECT_FALSE(broker.find<QCheckBox>("cbSendAll")->isHidden());
    EXPECT_FALSE(broker.find<QWidget>("pnlTraders")->isHidden());
    EXPECT_EQ(broker.frame.Templates()->actions().size(), 5); // roles 3 and 4 load the templates

    trader.send(QStringLiteral("A\nB"));
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(kept()[0], std::make_tuple(3, -2, std::string("A B")));
    EXPECT_EQ(trader.messages()->rowCount(), 1); // the sender reads his own message back
    EXPECT_EQ(trader.find<QPlainTextEdit>("mMessage")->toPlainText(), QString());

    broker.frame.refresh(0);
    ASSERT_EQ(broker.messages()->rowCount(), 1);
    EXPECT_EQ(broker.column(0), QStringList{QStringLiteral("Петров Сергей Александрович (ООО «СтройМеталлТорг»)")});
    EXPECT_EQ(broker.column(1), QStringList{QStringLiteral("Маклер")});
    EXPECT_EQ(broker.column(3), QStringList{QStringLiteral("A B")});
    EXPECT_EQ(broker.newMessages().back(), 1); // the count the main window turns into the red caption
    EXPECT_EQ(broker.notices.size(), 1u);      // the window is not active: a desktop notification
    broker.frame.refresh(0);
    EXPECT_EQ(broker.newMessages().back(), 0); // nothing new: 0

    // A double click on the message selects its sender for the reply.
    Q_EMIT broker.messages()->cellDoubleClicked(0, 0);
    EXPECT_EQ(broker.frame.CurTrader(), 3);

    // A template fills the editor and checks "to everybody".
    QAction* first = broker.frame.Templates()->actions().front();
    EXPECT_EQ(first->objectName(), QStringLiteral("miTemplate0"));
    first->trigger();
    EXPECT_EQ(broker.find<QPlainTextEdit>("mMessage")->toPlainText(), first->text());
    EXPECT_TRUE(broker.find<QCheckBox>("cbSendAll")->isChecked());
}

TEST_F(MessageFrameTest, BrokerWithNoTraderChosenSendsToNobodyAndIsTold) {
    Board broker(*ex, "makler", "Makler-1");
    ASSERT_EQ(broker.frame.CurTrader(), 0);
    broker.send(QStringLiteral("Кому-нибудь"));
    EXPECT_TRUE(kept().empty());
    ASSERT_EQ(broker.terminal.reactions->errors.size(), 1u);
    EXPECT_EQ(broker.terminal.reactions->errors[0], QStringLiteral("Не выбран трейдер, которому адресовано сообщение"));
    EXPECT_EQ(broker.find<QPlainTextEdit>("mMessage")->toPlainText(), QStringLiteral("Кому-нибудь")); // kept
}

TEST_F(MessageFrameTest, BrokerWritesToEverybodyThenToTraderSeventeenAlone) {
    Board broker(*ex, "makler", "Makler-1");
    Board petrov(*ex, "petrov", "Pokupatel-1");
    Board kravchenko(*ex, "kravchenko", "Pokupatel-4"); // trader 17

    broker.send(QStringLiteral("Торги начинаются"), /*toAll*/ true);
    EXPECT_FALSE(broker.find<QCheckBox>("cbSendAll")->isChecked()); // unchecked after sending
    broker.selectTrader(17);
    EXPECT_EQ(broker.frame.CurTrader(), 17);
    broker.send(QStringLiteral("Проверьте заявку"));
    ASSERT_EQ(kept().size(), 2u);
    EXPECT_EQ(kept()[0], std::make_tuple(-2, -1, std::string("Торги начинаются")));
    EXPECT_EQ(kept()[1], std::make_tuple(-2, 17, std::string("Проверьте заявку")));

    petrov.frame.refresh(0);
    kravchenko.frame.refresh(0);
    EXPECT_EQ(petrov.column(3), QStringList{QStringLiteral("Торги начинаются")});
    EXPECT_EQ(kravchenko.column(3), (QStringList{QStringLiteral("Торги начинаются"), QStringLiteral("Проверьте заявку")}));
    EXPECT_EQ(kravchenko.column(0), (QStringList{QStringLiteral("Маклер"), QStringLiteral("Маклер")}));
    EXPECT_EQ(kravchenko.column(1).back(), QStringLiteral("Кравченко Павел Игоревич"));
    EXPECT_EQ(petrov.newMessages().back(), 1);
    EXPECT_EQ(kravchenko.newMessages().back(), 2);

    // The message to 17 carries 17 as the other party; a double click selects him.
    Q_EMIT kravchenko.messages()->cellDoubleClicked(1, 0);
    EXPECT_EQ(kravchenko.messages()->item(1, 0)->data(Qt::UserRole).toInt(), 17);

    // Sorting by "Время" twice reverses the order, rows whole.
    Board reader(*ex, "kravchenko", "Pokupatel-4");
    const QStringList before = reader.column(3);
    Q_EMIT reader.messages()->horizontalHeader()->sectionClicked(3);
    const QStringList once = reader.column(3);
    Q_EMIT reader.messages()->horizontalHeader()->sectionClicked(3);
    QStringList reversed = once;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reader.column(3), reversed);
    EXPECT_EQ(once, (QStringList{QStringLiteral("Проверьте заявку"), QStringLiteral("Торги начинаются")}));
    EXPECT_EQ(before.size(), 2);
}

TEST_F(MessageFrameTest, MessageFromAnUnknownTraderReloadsTheTraders) {
    Board broker(*ex, "makler", "Makler-1");
    {
        auto db = store();
        db.exec("INSERT OR REPLACE INTO traders(id, firm_id, login, full_name, role, direction, pwd_salt, pwd_digest) "
                "VALUES(40, 2, 'novy', 'Новый Трейдер', 5, 2, '', '')");
        db.exec("INSERT INTO trader_messages(session_id, sender, recipient, posted, text) "
                "VALUES(118, 40, -2, '10:00', 'Я новый')");
    }
    ex->control().clearCalls();
    broker.frame.refresh(0);
    int traderReads = 0;
    for (const auto& c : ex->control().calls()) traderReads += c.operation == "GetAllTraders";
    EXPECT_EQ(traderReads, 2); // the refresh's own read and the reload for the unknown sender
    ASSERT_EQ(broker.messages()->rowCount(), 1);
    EXPECT_EQ(broker.column(0), QStringList{QStringLiteral("Новый Трейдер (ООО «МТЗ»)")});
    store().exec("DELETE FROM traders WHERE id = 40");
}

TEST_F(MessageFrameTest, EditorRefusesThe401stCharacterAndStillDeletes) {
    Board trader(*ex, "petrov", "Pokupatel-1");
    auto* editor = trader.find<QPlainTextEdit>("mMessage");
    editor->setPlainText(QString(399, u'я'));
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_A);
    EXPECT_EQ(editor->toPlainText().size(), 400);
    EXPECT_EQ(trader.find<QLabel>("lblCount")->text(), QStringLiteral("400/400"));
    QTest::keyClick(editor, Qt::Key_B);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText().size(), 400);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->toPlainText().size(), 399);
    EXPECT_EQ(trader.find<QLabel>("lblCount")->text(), QStringLiteral("399/400"));

    // Pasted text beyond the limit is cut when sent.
    editor->setPlainText(QString(450, u'ж'));
    trader.find<QPushButton>("btnSend")->click();
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(QString::fromStdString(std::get<2>(kept()[0])).size(), 400);
}

TEST_F(MessageFrameTest, TheStandInRefusesWhatTheRolesDoNotAllow) {
    Terminal trader(*ex, "petrov", "Pokupatel-1");
    Terminal broker(*ex, "makler", "Makler-1");
    struct Case { const char* what; Terminal* who; int to; std::string text; };
    const Case cases[] = {
        {"trader to everybody", &trader, -1, "всем"},
        {"trader to another trader", &trader, 17, "лично"},
        {"broker to nobody", &broker, 0, "никому"},
        {"broker to an unknown trader", &broker, 999, "кому-то"},
        {"401 characters", &broker, -1, std::string(401, 'x')},
        {"empty", &trader, -2, "  "},
    };
    for (const Case& c : cases) {
        auto server = c.who->proxy(*ex);
        int id = 0, code = 0;
        std::string msg;
        server->SendMessage(c.to, c.text, id, msg, code);
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_FALSE(msg.empty()) << c.what;
        EXPECT_TRUE(QString::fromStdString(msg).contains(QRegularExpression(QStringLiteral("[а-яА-Я]")))) << c.what;
    }
    EXPECT_TRUE(kept().empty());
    int id = 0, code = 0;
    std::string msg;
    broker.proxy(*ex)->SendMessage(-1, std::string(400, 'x'), id, msg, code);
    EXPECT_EQ(code, 0) << msg; // 400 is still taken
    EXPECT_GT(id, 0);
}

TEST_F(MessageFrameTest, WindowKeepsPaintingWhileTheServerIsSlow) {
    Board broker(*ex, "makler", "Makler-1");
    exchange::FaultSpec delay;
    delay.operation = "ReceiveMessage";
    delay.kind = "delay";
    delay.delayMs = 3000;
    delay.count = 1; // only the first read is slow
    ex->control().inject(delay);
    ex->control().clearCalls();

    // A timer on the user-interface thread stands for the painting and the countdown.
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    // The main window's refresh while the read waits runs after it, never inside it.
    QTimer::singleShot(500, [&] { broker.frame.refresh(0); });
    clock.start();
    ticker.start();
    broker.frame.refresh(0); // waits for the slow ReceiveMessage
    const qint64 took = clock.elapsed();
    ticker.stop();
    EXPECT_GE(took, 2900);
    EXPECT_GT(ticks, 50);
    EXPECT_LT(longestGap, 500) << "the user-interface thread stalled for " << longestGap << " ms";
    EXPECT_EQ(broker.newMessages(), (std::vector<qintptr>{0, 0, 0})); // the first read, this one and the deferred one
    int reads = 0;
    for (const auto& c : ex->control().calls()) reads += c.operation == "ReceiveMessage";
    EXPECT_EQ(reads, 2);
}

TEST_F(MessageFrameTest, StallLimitEndsAReadThatNeverAnswers) {
    Board broker(*ex, "makler", "Makler-1");
    broker.terminal.data->AppSettings->setStallTime(1);
    exchange::FaultSpec delay;
    delay.operation = "ReceiveMessage";
    delay.kind = "delay";
    delay.delayMs = 20000;
    ex->control().inject(delay);
    QElapsedTimer clock;
    clock.start();
    broker.frame.refresh(0);
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_EQ(broker.terminal.reactions->errors.size(), 1u); // shown in the error box, in Russian
    EXPECT_TRUE(broker.terminal.reactions->errors[0].contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))))
        << broker.terminal.reactions->errors[0].toStdString();
    ex->control().clearFaults();
    const unsigned before = broker.frame.LastMessageID();
    broker.frame.refresh(0); // the screen still works afterwards
    EXPECT_EQ(broker.frame.LastMessageID(), before);
    EXPECT_EQ(broker.terminal.reactions->errors.size(), 1u);
}

} // namespace

// The deposit screen against the stand-in: paging through the seeded 75 clients, the broker's switches
// and what the store keeps, the roles, and the stand-in's own refusals.
#include "tests/support/BoardTerminal.h"

#include "deposit/DepositFrame.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include <set>

using namespace testing_support;

namespace {

// Couples a logged-in terminal with the deposit frame. The member order matters: the terminal is
// built before the frame that takes its context and is destroyed after it. The confirmation
// callback captures this, so an instance must stay where it was built.
struct DepositScreen {
    Terminal terminal;
    TDepositFrame frame;
    std::vector<QString> asked;

    DepositScreen(const exchange::ExchangeProcess& ex, const std::string& login, const std::string& password)
        : terminal(ex, login, password) {
        // Answers yes to each question, so a click on a switch runs through to the server without
        // a person; the text is kept in asked, newest last.
        frame.SetConfirm([this](const QString& q) {
            asked.push_back(q);
            return true;
        });
        frame.initialise(terminal.context());
        frame.resize(1000, 600);
    }
    template <class W> W* find(const char* name) { return frame.findChild<W*>(QString::fromLatin1(name)); }
    QTableWidget* grid() { return find<QTableWidget>("sgFirms"); }
    QString range() { return find<QLabel>("lblRange")->text(); }
    // Uses isHidden, which reports an explicit hide even while the frame itself is not on screen;
    // isVisible would also depend on the parents being shown.
    bool shown(const char* button) { return !find<QWidget>(button)->isHidden(); }
    // A cell without an item reads as an empty string, so the comparison fails normally instead of
    // following a null pointer.
    QString text(int row, int col) { return grid()->item(row, col) ? grid()->item(row, col)->text() : QString(); }
};

class DepositFrameTest : public BoardExchangeTest {
protected:
    static int control() {
        auto db = store();
        return db.queryOne("SELECT control FROM deposit_control WHERE session_id = 118")->i32(0);
    }
    // The client's own flag has the opposite sense to the session's control: 1 takes the client
    // out of the control, 0 leaves him in it.
    static int excluded(const QString& firm, const QString& client) {
        auto db = store();
        return db.queryOne("SELECT excluded FROM deposit_accounts WHERE session_id = 118 AND firm_id = ? AND "
                           "client_id = ?", {std::int64_t(firm.toInt()), std::int64_t(client.toInt())})->i32(0);
    }
    // The updates have no WHERE, so each test starts with control on and no client excluded,
    // whatever an earlier one switched.
    void SetUp() override {
        BoardExchangeTest::SetUp();
        auto db = store();
        db.exec("UPDATE deposit_control SET control = 1");
        db.exec("UPDATE deposit_accounts SET excluded = 0");
    }
};

TEST_F(DepositFrameTest, BrokerPagesSeventyFiveClientsByThirty) {
    DepositScreen s(*ex, "makler", "Makler-1");
    EXPECT_EQ(s.range(), QStringLiteral("1-30"));
    EXPECT_FALSE(s.shown("btnPrev"));
    s.frame.refresh(1);
    EXPECT_EQ(s.grid()->rowCount(), 30);
    EXPECT_EQ(s.find<QLabel>("lblTotal")->text(), QStringLiteral("75"));
    EXPECT_EQ(s.text(0, 0), QStringLiteral("1"));

    // The steps form one walk, 1 to 2, 3, 2 and 1, so their order matters. firstNumber is the
    // running number over all pages, (frame - 1) * 30 + 1, which gives 61 on page 3.
    struct Step { const char* button; const char* range; int frame, rows, firstNumber; bool prev, next; };
    const Step steps[] = {
        {"btnNext", "31-60", 2, 30, 31, true, true},
        {"btnNext", "61-75", 3, 15, 61, true, false}, // the last page: ">>" hidden
        {"btnPrev", "31-60", 2, 30, 31, true, true},
        {"btnPrev", "1-30", 1, 30, 1, false, true},
    };
    for (const Step& st : steps) {
        s.find<QPushButton>(st.button)->click();
        EXPECT_EQ(s.range(), QString::fromLatin1(st.range)) << st.range;
        EXPECT_EQ(s.frame.FrameNum(), st.frame) << st.range;
        EXPECT_EQ(s.grid()->rowCount(), st.rows) << st.range;
        EXPECT_EQ(s.text(0, 0), QString::number(st.firstNumber)) << st.range;
        EXPECT_EQ(s.shown("btnPrev"), st.prev) << st.range;
        EXPECT_EQ(s.shown("btnNext"), st.next) << st.range;
    }
    // Pages hold different clients.
    std::set<QString> seen;
    // Starts on page 1, where the last step ended, and clicks twice. The set drops repeated firm
    // and client pairs, so 30 + 30 + 15 rows must give 75.
    for (int page = 0; page < 3; ++page) {
        for (const auto& rec : s.frame.FirmsDepositInfo()) seen.insert(rec.FirmID + u'/' + rec.ClientID);
        if (page < 2) s.find<QPushButton>("btnNext")->click();
    }
    EXPECT_EQ(seen.size(), 75u);

    // Another page size starts again at the first page.
    s.find<QComboBox>("cbPageSize")->setCurrentIndex(1);
    // The size was changed while page 3 was open: with the page number kept, 40 rows a page would
    // mean rows 81 to 120, past the 75 clients.
    EXPECT_EQ(s.range(), QStringLiteral("1-40"));
    EXPECT_EQ(s.frame.FrameNum(), 1);
    EXPECT_EQ(s.grid()->rowCount(), 40);
    EXPECT_FALSE(s.shown("btnPrev"));
    EXPECT_TRUE(s.shown("btnNext"));
}

TEST_F(DepositFrameTest, BrokerSwitchesOneClientAndTheSessionAndTheStoreKeepsIt) {
    DepositScreen s(*ex, "makler", "Makler-1");
    ASSERT_TRUE(s.shown("gbActions"));
    s.frame.refresh(1);
    s.grid()->selectRow(4);
    // A copy, because the clicks below reload the list.
    const auto rec = s.frame.FirmsDepositInfo()[4];
    // Column 7 shows the control in effect: a plus needs the session's control on and the client
    // not excluded.
    EXPECT_EQ(s.text(4, 7), QStringLiteral("+"));
    EXPECT_EQ(s.find<QPushButton>("btnControl")->text(), QStringLiteral("Отключить контроль"));
    EXPECT_EQ(s.find<QPushButton>("btnControlAll")->text(), QStringLiteral("Отключить контроль всем"));

    s.find<QPushButton>("btnControl")->click();
    EXPECT_EQ(s.asked.back(), QStringLiteral("Отключить контроль?"));
    EXPECT_EQ(excluded(rec.FirmID, rec.ClientID), 1);
    EXPECT_EQ(s.grid()->currentRow(), 4); // the selection stays across the reload
    EXPECT_EQ(s.text(4, 7), QStringLiteral("-"));
    EXPECT_EQ(s.find<QPushButton>("btnControl")->text(), QStringLiteral("Включить контроль"));
    s.find<QPushButton>("btnControl")->click(); // and back: AExcluded 0
    EXPECT_EQ(excluded(rec.FirmID, rec.ClientID), 0);

    s.find<QPushButton>("btnControlAll")->click();
    EXPECT_EQ(s.asked.back(), QStringLiteral("Отключить контроль всем?"));
    EXPECT_EQ(control(), 0);
    for (int r = 0; r < s.grid()->rowCount(); ++r) EXPECT_EQ(s.text(r, 7), QStringLiteral("-")) << r;
    EXPECT_FALSE(s.find<QPushButton>("btnControl")->isEnabled());
    EXPECT_EQ(s.find<QPushButton>("btnControlAll")->text(), QStringLiteral("Включить контроль всем"));
    s.find<QPushButton>("btnControlAll")->click();
    EXPECT_EQ(control(), 1);

    // A refused confirmation changes nothing.
    s.frame.SetConfirm([](const QString&) { return false; });
    s.find<QPushButton>("btnControlAll")->click();
    EXPECT_EQ(control(), 1);
}

TEST_F(DepositFrameTest, FiltersNarrowTheListAndClearRestoresIt) {
    DepositScreen s(*ex, "makler", "Makler-1");
    s.frame.refresh(1);
    // Typed in lower case while the names have a capital, so the match must ignore case in
    // Cyrillic too.
    s.find<QLineEdit>("edClientName")->setText(QStringLiteral("гранит"));
    s.find<QPushButton>("btnApply")->click();
    EXPECT_EQ(s.find<QLabel>("lblTotal")->text(), QStringLiteral("5"));
    for (const auto& rec : s.frame.FirmsDepositInfo()) EXPECT_TRUE(rec.ClientName.contains(QStringLiteral("Гранит")));
    s.find<QPushButton>("btnClear")->click();
    EXPECT_EQ(s.find<QLabel>("lblTotal")->text(), QStringLiteral("75"));
}

TEST_F(DepositFrameTest, TraderNeverSeesTheActionsAndTheStandInRefusesHim) {
    DepositScreen s(*ex, "petrov", "Pokupatel-1");
    EXPECT_FALSE(s.shown("gbActions"));
    s.frame.refresh(1);
    ASSERT_FALSE(s.terminal.reactions->errors.empty()); // the refusal is shown in the error box
    EXPECT_TRUE(s.terminal.reactions->errors.back().contains(QStringLiteral("маклер")));

    // Calls the server without the frame, since hidden buttons alone would not stop a trader. code
    // is zeroed between calls so that an earlier refusal cannot pass for a new one.
    auto server = s.terminal.proxy(*ex);
    std::string msg, response;
    int code = 0;
    server->SetControlDeposit(118, 0, msg, code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(QString::fromStdString(msg).contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))));
    code = 0;
    server->SetExcludedDepositFirm(118, 1, 1001, 1, msg, code);
    EXPECT_EQ(code, 1);
    code = 0;
    server->GetFirmDepositInfo(118, "", "", 1, 30, response, msg, code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(control(), 1);
}

} // namespace

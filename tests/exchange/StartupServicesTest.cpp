// The path, update, login and notice services through the terminal's own client proxies.
#include "ExchangeFixture.h"

#include <QString>

using namespace exchange;

// The menu names and the address lines come back as two parallel newline-separated lists. Each
// address line holds four tab-separated bases in a fixed order: trading, update, login, notices.
// Swapping two of them would send the terminal to the wrong service, so the test compares by
// position.
TEST_F(ExchangeTest, PathServiceGivesTwoMenusWhoseFourAddressesPointBackHere) {
    IPathLoaderSrv client(at(ex.pathLoaderEndpoint()));
    std::string menu, paths, msg;
    ASSERT_TRUE(client.GetDllPathAndMenu(kTerminalSoftwareId, "VESK", menu, paths, msg)) << msg;
    const QStringList menus = QString::fromStdString(menu).split('\n');
    const QStringList lines = QString::fromStdString(paths).split('\n');
    ASSERT_EQ(menus.size(), 2);
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        const QStringList a = line.split('\t');
        ASSERT_EQ(a.size(), 4) << line.toStdString();
        EXPECT_EQ(a[0].toStdString(), ex.tradingBase());
        EXPECT_EQ(a[1].toStdString(), ex.updateBase());
        EXPECT_EQ(a[2].toStdString(), ex.loginBase());
        EXPECT_EQ(a[3].toStdString(), ex.noticesBase());
    }
    // An empty menu id means the default menu; an address without the script path works too.
    EXPECT_TRUE(client.GetDllPathAndMenu(kTerminalSoftwareId, "", menu, paths, msg));
    // The addresses are compared with those of the empty-menu call just above, so this also shows
    // that the default menu and VESK lead to the same places.
    IPathLoaderSrv atRoot(at(ex.baseUrl() + "/soap/IPathLoaderSrv"));
    std::string rootMenu, rootPaths;
    EXPECT_TRUE(atRoot.GetDllPathAndMenu(kTerminalSoftwareId, "VESK", rootMenu, rootPaths, msg));
    EXPECT_EQ(rootPaths, paths);
}

// Covers an unknown software id, an empty one, and a menu that does not exist for a known id.
// Unlike an empty menu id, a wrong one does not fall back to the default.
TEST_F(ExchangeTest, PathServiceRefusesUnknownSoftwareAndMenusWithAMessage) {
    IPathLoaderSrv client(at(ex.pathLoaderEndpoint()));
    const struct { const char* software; const char* menu; } cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", "VESK"}, {"", "VESK"}, {kTerminalSoftwareId, "OTHER"}};
    for (const auto& c : cases) {
        // Both outputs start non-empty, so finding them empty after the call proves that a refusal
        // clears them.
        std::string menu = "x", paths = "y", msg;
        EXPECT_FALSE(client.GetDllPathAndMenu(c.software, c.menu, menu, paths, msg)) << c.software << c.menu;
        EXPECT_FALSE(msg.empty());
        EXPECT_TRUE(menu.empty());
        EXPECT_TRUE(paths.empty());
    }
}

TEST_F(ExchangeTest, UpdateServiceComparesTheFirstTwoNumbersWithTheCurrentVersion) {
    IUpdateSrv client(at(ex.updateEndpoint()));
    ex.control().setCurrentVersion("1.3.0.0");
    const struct { const char* software; const char* version; int code; const char* msg; } cases[] = {
        {kTerminalSoftwareId, "1.3.0.0", 0, ""},      {kTerminalSoftwareId, "1.3.9.77", 0, ""},
        {kTerminalSoftwareId, "2.0.0.1", 0, ""},      {kTerminalSoftwareId, "1.2.9.9", 2, "1.3.0.0"},
        {kTerminalSoftwareId, "0.9.0.0", 2, "1.3.0.0"}, {kTerminalSoftwareId, "1.3", 1, nullptr},
        {kTerminalSoftwareId, "abc", 1, nullptr},     {"{unknown}", "1.3.0.0", 1, nullptr},
    };
    for (const auto& c : cases) {
        // Neither starting value is an expected result, so the call has to write both outputs,
        // including the empty message that goes with code 0.
        std::string msg = "stale";
        int code = -5;
        const int result = client.CheckVersionNew(c.software, c.version, msg, code);
        EXPECT_EQ(code, c.code) << c.version;
        EXPECT_EQ(result, c.code) << c.version;
        // A null message in the table means that the wording is free but some text must be given.
        if (c.msg) {
            EXPECT_EQ(msg, c.msg) << c.version;
        } else {
            EXPECT_FALSE(msg.empty()) << c.version;
        }
    }
    std::string msg;
    int code = -1;
    const std::string link = client.GetDownloadLinkNew(kTerminalSoftwareId, msg, code);
    EXPECT_EQ(code, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the link must lead back to this server.
    EXPECT_EQ(link.rfind(ex.baseUrl(), 0), 0u) << link;
    client.GetDownloadLinkNew("{unknown}", msg, code);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(msg.empty());
}

// An unknown login gets the same text as a wrong password. The first row differs from the real
// password only in the case of one letter, and the last one carries SQL quoting that must be taken
// as plain text.
TEST_F(ExchangeTest, LoginRefusesAWrongPasswordWithARussianFault) {
    const struct { const char* login; const char* password; } wrong[] = {
        {"kovalev", "prodavec-1"}, {"kovalev", ""}, {"nobody", "Prodavec-1"}, {"' OR '1'='1", "' OR '1'='1"}};
    for (const auto& w : wrong) {
        try {
            login(w.login, w.password);
            ADD_FAILURE() << "accepted " << w.login << " / " << w.password;
        } catch (const soap::RemoteError& e) {
            EXPECT_EQ(std::string(e.what()), "Неверное имя пользователя или пароль");
        }
    }
}

TEST_F(ExchangeTest, LoginGivesEveryDemoTraderAFreshKeyAndHisIds) {
    for (const auto& d : demoLogins()) {
        const auto a = login(d.login, d.password);
        // Spaces around the login are ignored, and a second login gives a new key for the same
        // trader.
        const auto b = login("  " + d.login + " ", d.password);
        EXPECT_GE(a.SessionKey.size(), 32u) << d.login;
        EXPECT_NE(a.SessionKey, b.SessionKey) << d.login;
        EXPECT_GT(a.IDTrader, 0);
        EXPECT_GT(a.IDFirm, 0);
        EXPECT_EQ(a.IDTrader, b.IDTrader);
        EXPECT_EQ(a.IDRole, d.what == "маклер биржи" ? 3 : 5) << d.login;
    }
}

// The login and password are valid here, so the refusal can come only from the application id, and
// no session key may be handed out with it.
TEST_F(ExchangeTest, LoginRefusesAnUnregisteredApplication) {
    ILogin client(at(ex.loginEndpoint()));
    TAuthorisationData a{"kovalev", passwordHashForm("Prodavec-1"), "{not-registered}", "1.0.0.1"};
    TAuthorizedUserData u;
    EXPECT_THROW(client.LoginByPassword(a, u), soap::RemoteError);
    EXPECT_TRUE(u.SessionKey.empty());
}

TEST_F(ExchangeTest, LoginServiceTellsTheExchangeTimeAndHandsOutFreshTemporaryKeys) {
    ILogin client(at(ex.loginEndpoint()));
    const auto before = ex.control().state();
    EXPECT_DOUBLE_EQ(client.GetServerDateTime(), before.curTime); // the manual clock stands still
    double utc = 0;
    client.GetServerUTCDateTime(utc);
    // Times are counted in days, so multiplying a difference by 24 gives hours: exchange time is
    // two hours ahead of UTC here, and the 3600 seconds advanced below show up as 1.0.
    EXPECT_NEAR((before.curTime - utc) * 24, 2.0, 1e-9);
    ex.control().advance(3600);
    EXPECT_NEAR((client.GetServerDateTime() - before.curTime) * 24, 1.0, 1e-9);
    std::string k1, k2;
    client.GetTempKey(k1);
    client.GetTempKey(k2);
    EXPECT_GE(k1.size(), 16u);
    EXPECT_NE(k1, k2);
}

// The same output carries the notices on success and the reason on refusal, so the caller has to
// look at the returned flag first. Success with empty text means that there is nothing to show.
TEST_F(ExchangeTest, NoticeServiceGivesTheBoardsNoticesOnePerLine) {
    IVESKInfo client(at(ex.noticesEndpoint()));
    std::string response;
    ASSERT_TRUE(client.GetNotices(kNoticeBoardSoftwareId, response)) << response;
    const QStringList lines = QString::fromStdString(response).split('\n');
    EXPECT_EQ(lines.size(), 3);
    for (const QString& l : lines) EXPECT_FALSE(l.trimmed().isEmpty());
    EXPECT_FALSE(client.GetNotices("{unknown}", response));
    EXPECT_FALSE(response.empty());
    ASSERT_TRUE(client.GetNotices(kTerminalSoftwareId, response)); // registered, no notices
    EXPECT_TRUE(response.empty());
}

// The store in memory and on disk: seed, passwords, keys, workplaces, and request text kept literally.
#include "exchange/Secrets.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace exchange;

// The form is upper-case hex over the trimmed password's Windows-1251 bytes, so the first and last
// rows share one hash. Text that this code page cannot hold throws instead of being hashed with
// substitutes, which could make different passwords equal.
TEST(PasswordHashForm, MatchesMd5OfWindows1251Bytes) {
    // Expected values computed independently (Python: md5(text.encode("cp1251"))).
    const struct { const char* password; const char* hash; } cases[] = {
        {"Prodavec-1", "CFE3E578E062FBECED628F56E882EAEA"},
        {"Пароль-1", "9AF0CE3DB278B735B69AF37A604A625B"},
        {"Ёлка№5", "98FF054BBADC1A82B39315F2AA06C6D7"},
        {"  Prodavec-1 \t", "CFE3E578E062FBECED628F56E882EAEA"}, // trimmed first
    };
    for (const auto& c : cases) EXPECT_EQ(passwordHashForm(c.password), c.hash) << c.password;
    EXPECT_THROW(passwordHashForm("日本"), std::invalid_argument);
}

TEST(Store, SeedHasTheDemoTradersWithWorkingPasswords) {
    Store store(":memory:");
    EXPECT_TRUE(store.wasSeeded());
    EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
    ASSERT_GE(demoLogins().size(), 5u);
    int buyers = 0, sellers = 0, brokers = 0;
    for (const auto& login : demoLogins()) {
        const auto t = store.traderByLogin(login.login);
        ASSERT_TRUE(t) << login.login;
        // The check takes the hash form that the client sends, not the plain password.
        EXPECT_TRUE(store.checkPassword(t->id, passwordHashForm(login.password))) << login.login;
        EXPECT_FALSE(store.checkPassword(t->id, passwordHashForm(login.password + "x"))) << login.login;
        // Each comparison adds 0 or 1. Direction 1 counts as a buyer and 2 as a seller; role 3 is
        // the broker, of which the seed has exactly one.
        buyers += t->direction == 1;
        sellers += t->direction == 2;
        brokers += t->role == 3;
    }
    EXPECT_GE(buyers, 2);
    EXPECT_GE(sellers, 2);
    EXPECT_EQ(brokers, 1);
    // Only a verifier is kept: no column holds the hash form the client sends.
    const auto row = store.db().queryOne("SELECT pwd_salt || pwd_digest FROM traders WHERE login = 'kovalev'");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(0).find(passwordHashForm("Prodavec-1")), std::string::npos);
}

// A trader may hold several keys at once, and logging one off must not end the others. The key
// with an extra character shows that the whole key has to match, and the search by the raw key
// finds no row because the column does not store it as issued.
TEST(Store, SessionKeysLiveUntilLoggedOffAndAreKeptAsDigests) {
    Store store(":memory:");
    const std::string a = store.issueSessionKey(1, 45000.0);
    const std::string b = store.issueSessionKey(1, 45000.0);
    EXPECT_NE(a, b);
    EXPECT_EQ(store.sessionKeyOwner(a), 1);
    EXPECT_FALSE(store.sessionKeyOwner(""));
    EXPECT_FALSE(store.sessionKeyOwner(a + "0"));
    EXPECT_FALSE(store.db().queryOne("SELECT 1 FROM session_keys WHERE key_hash = ?", {a}));
    EXPECT_TRUE(store.logOffKey(a));
    EXPECT_FALSE(store.sessionKeyOwner(a));
    // Logging off reports whether a live key was ended, so the second call gives false.
    EXPECT_FALSE(store.logOffKey(a));
    EXPECT_EQ(store.sessionKeyOwner(b), 1); // the other login of the same trader stays
}

TEST(Store, TemporaryKeysAreSingleUseAndExpire) {
    Store store(":memory:");
    // Times are day counts, so 300 / 86400 is five minutes. The first use comes 150 seconds after
    // issue and is accepted; the key tried at 600 seconds has never been used, so only its age can
    // refuse it.
    const double now = 45000.5, life = 300.0 / 86400.0;
    const std::string k = store.issueTempKey(now);
    EXPECT_TRUE(store.consumeTempKey(k, now + life / 2, life));
    EXPECT_FALSE(store.consumeTempKey(k, now + life / 2, life)); // used
    const std::string old = store.issueTempKey(now);
    EXPECT_FALSE(store.consumeTempKey(old, now + 2 * life, life)); // expired
    EXPECT_FALSE(store.consumeTempKey("unknown", now, life));
}

TEST(Store, RequestTextIsStoredAndComparedLiterally) {
    Store store(":memory:");
    const std::string hostile[] = {
        "x'); DROP TABLE traders; --", "' OR '1'='1", "\"; DELETE FROM sessions; --", "Рабочее место №1 \\ %_",
    };
    for (const auto& text : hostile) {
        EXPECT_FALSE(store.traderByLogin(text)) << text;
        EXPECT_FALSE(store.software(text)) << text;
        // Each round registers for the same trader and session, so the new text must replace the
        // previous one and be read back unchanged.
        store.registerWorkplace(3, 118, text, 45000.0);
        EXPECT_EQ(store.workplace(3, 118), text);
    }
    // The full counts show that none of the embedded DROP or DELETE statements was carried out.
    EXPECT_EQ(store.traders().size(), demoLogins().size());
    EXPECT_EQ(store.sessions().size(), 4u);
}

TEST(Store, AFileKeepsItsDataAndIsSeededOnce) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("x.db").toStdString();
    std::string key;
    {
        Store store(path);
        EXPECT_TRUE(store.wasSeeded());
        key = store.issueSessionKey(2, 45000.0);
        store.setCurrentVersion(kTerminalSoftwareId, "1.7.0.0");
    }
    // The first store has gone out of scope by now, so what is read here comes from the file. The
    // changed version would fall back to the seeded value if opening seeded again.
    Store again(path);
    EXPECT_FALSE(again.wasSeeded());
    EXPECT_EQ(again.sessionKeyOwner(key), 2);
    EXPECT_EQ(again.software(kTerminalSoftwareId)->currentVersion, "1.7.0.0");
    EXPECT_EQ(again.traders().size(), demoLogins().size());
}

// The delete has already run when the exception is thrown, so the notices can still be there only
// if it was rolled back. The exception must also reach the caller, not be swallowed by the
// transaction.
TEST(Store, ATransactionThatFailsLeavesNothingBehind) {
    Store store(":memory:");
    EXPECT_THROW(store.db().transaction([&] {
        store.db().exec("DELETE FROM notices");
        throw std::runtime_error("half way");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store.notices(kNoticeBoardSoftwareId).empty());
}

TEST(Store, ReferenceListsAreConsistent) {
    Store store(":memory:");
    const auto currencies = store.currencies();
    ASSERT_FALSE(currencies.empty());
    EXPECT_EQ(currencies.front().code, "BYN");
    EXPECT_TRUE(currencies.front().national);
    // The national currency is unique as well as first in the list.
    EXPECT_EQ(std::count_if(currencies.begin(), currencies.end(), [](auto& c) { return c.national; }), 1);
    // Every condition names moments that exist, and only the shares its kind has.
    const auto moments = store.paymentMoments();
    auto known = [&](int id) { return std::any_of(moments.begin(), moments.end(), [&](auto& m) { return m.id == id; }); };
    for (const auto& c : store.paymentConditions()) {
        // Kind 1 is prepayment alone and has no deferral moment; kind 3 is deferral alone and has
        // no prepayment moment; a condition of another kind must name both.
        EXPECT_EQ(c.prepayMoment.has_value(), c.prepayKind != 3) << c.name;
        EXPECT_EQ(c.deferralMoment.has_value(), c.prepayKind != 1) << c.name;
        if (c.prepayMoment) {
            EXPECT_TRUE(known(*c.prepayMoment)) << c.name;
        }
        if (c.deferralMoment) {
            EXPECT_TRUE(known(*c.deferralMoment)) << c.name;
        }
    }
    const auto methods = store.deliveryMethods();
    for (const auto& t : store.deliveryTerms())
        EXPECT_TRUE(std::any_of(methods.begin(), methods.end(), [&](auto& m) { return m.id == t.methodId; })) << t.text;
}

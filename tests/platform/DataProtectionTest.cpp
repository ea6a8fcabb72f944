/*
 * Checks that a secret sealed by protect() comes back from unprotect(), and that a refusal gives
 * an error and no text. Protected text consists of a version prefix, a two-letter key source ("kf"
 * for the key file, "ss" for the secret store) and a base64 payload. The two fixtures exclude each
 * other: one environment variable decides for the whole run which of them skips its tests. Each
 * test builds a TestHome before it protects anything, because the key file's path follows the XDG
 * variables set there.
 */
#include "platform/DataProtection.h"

#include "TestHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace {

// Being set is enough: a variable with an empty value also selects the secret-store run.
bool secretStoreRun() {
    return qEnvironmentVariableIsSet("VEMLO_SECRET_STORE");
}

// Flips one bit of the sealed bytes (nonce, ciphertext or tag) and re-encodes the text.
QString flipBit(const QString& stored, int byteIndex) {
    // Base64 has no colon, so the last one ends the prefix and key source, and what follows is the
    // payload.
    const qsizetype colon = stored.lastIndexOf(u':');
    QByteArray sealed = QByteArray::fromBase64(stored.mid(colon + 1).toLatin1());
    // A negative index counts from the end: with 41 sealed bytes, -1 becomes 40, the last byte.
    const qsizetype i = byteIndex < 0 ? sealed.size() + byteIndex : byteIndex;
    // XOR with 1 changes the byte whatever its value and keeps the length, so a refusal is due to
    // the content.
    sealed[i] = char(sealed[i] ^ 0x01);
    return stored.left(colon + 1) + QString::fromLatin1(sealed.toBase64());
}

// The ASSERT macros return from this helper alone, so it must stay void, and a caller's loop goes
// on with the next sample after a failure.
void expectRoundTrip(const QString& plain, const QString& sourceTag) {
    const platform::SecretResult sealed = platform::protect(plain);
    ASSERT_TRUE(sealed.ok) << sealed.error.toStdString();
    EXPECT_TRUE(sealed.text.startsWith("vemlo-dp1:" + sourceTag + ":")) << sealed.text.toStdString();
    EXPECT_TRUE(platform::isProtected(sealed.text));
    if (plain.size() >= 8) {  // a short text may turn up in base64 by chance
        EXPECT_FALSE(sealed.text.contains(plain));
    }
    const platform::SecretResult opened = platform::unprotect(sealed.text);
    ASSERT_TRUE(opened.ok) << opened.error.toStdString();
    EXPECT_EQ(opened.text, plain);
}

// Covers the empty text, a single character, quotes and separators, non-Latin letters and a long
// run. The first two are shorter than eight characters, so the search for the plain text inside
// the sealed one passes over them.
const QString kSamples[] = {"", "p", "pässwörd;\"x\"=\\", "Пароль-123", QString(500, u'z')};

} // namespace

// ---- key file (no secret service) ---------------------------------------------------------------

class KeyFile : public testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a secret-store run
    // never reaches the replaced bus address. In the other run the address names a socket that
    // does not exist.
    void SetUp() override {
        if (secretStoreRun())
            GTEST_SKIP() << "runs without a secret service";
        // Never the developer's own session bus and keyring.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
};

// The round trips come first because protecting the first sample creates the key file that the
// checks below inspect.
TEST_F(KeyFile, RoundTripsAndCreatesAPrivateKeyFile) {
    TestHome home;
    for (const QString& plain : kSamples)
        expectRoundTrip(plain, "kf");
    // The struct keyword is needed because stat also names the function called below.
    struct stat file {}, folder {};
    ASSERT_EQ(stat(QFile::encodeName(platform::keyFilePath()).constData(), &file), 0);
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(platform::keyFilePath()).path()).constData(), &folder), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions, which must be the
    // owner's alone.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_size, 32);
    EXPECT_TRUE(platform::keyFilePath().startsWith(home.config() + "/"));
}

TEST_F(KeyFile, SameTextTwiceGivesDifferentProtectedTexts) {
    TestHome home;
    const auto a = platform::protect("secret");
    const auto b = platform::protect("secret");
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.text, b.text);  // a fresh nonce each time
}

TEST_F(KeyFile, KeyFileOpenToGroupOrOthersIsRefused) {
    // One mode per extra right: group read, others read, group write, others write. Each turn has
    // its own TestHome, so protect() starts without a key file and creates a private one before
    // chmod opens it up.
    for (const mode_t mode : {0640, 0604, 0620, 0602}) {
        TestHome home;
        const auto sealed = platform::protect("secret");
        ASSERT_TRUE(sealed.ok);
        ASSERT_EQ(chmod(QFile::encodeName(platform::keyFilePath()).constData(), mode), 0);
        const auto opened = platform::unprotect(sealed.text);
        EXPECT_FALSE(opened.ok) << std::oct << mode;
        EXPECT_TRUE(opened.text.isEmpty());
        EXPECT_TRUE(opened.error.contains(platform::keyFilePath())) << opened.error.toStdString();
        const auto again = platform::protect("other");
        EXPECT_FALSE(again.ok) << "a refused key file must not be used for new secrets either";
    }
}

TEST_F(KeyFile, ForeignKeyOrMissingKeyIsAnError) {
    // Declared outside the block so that the text outlives the first home, whose folder and key
    // are deleted at the closing brace.
    QString sealed;
    {
        TestHome home;
        const auto r = platform::protect("secret");
        ASSERT_TRUE(r.ok);
        sealed = r.text;
    }
    TestHome other;  // another user: no key file at all
    auto opened = platform::unprotect(sealed);
    EXPECT_FALSE(opened.ok);
    EXPECT_FALSE(QFile::exists(platform::keyFilePath())) << "reading must not create a key";
    ASSERT_TRUE(platform::protect("x").ok);  // now a different key exists
    opened = platform::unprotect(sealed);
    EXPECT_FALSE(opened.ok);
    EXPECT_TRUE(opened.text.isEmpty());
}

TEST_F(KeyFile, DamagedKeyFileIsAnError) {
    TestHome home;
    const auto sealed = platform::protect("secret");
    ASSERT_TRUE(sealed.ok);
    QFile key(platform::keyFilePath());
    // Truncating keeps the file's private mode, so the refusal must come from the contents: 5
    // bytes instead of 32.
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("short");
    // Closing flushes the buffered bytes; until then the file on disk could still be empty.
    key.close();
    EXPECT_FALSE(platform::unprotect(sealed.text).ok);
    // protect() must report the damage too, and not quietly write a new key over the file.
    EXPECT_FALSE(platform::protect("x").ok);
}

TEST_F(KeyFile, UncreatableKeyFolderIsAnErrorNotAPlainText) {
    TestHome home;
    QFile blocker(home.config() + "/Vemlodesk");  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto r = platform::protect("secret");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(r.text.contains("secret"));
}

TEST_F(KeyFile, TamperedTextIsAnErrorNotGarbage) {
    TestHome home;
    const auto sealed = platform::protect("correct horse");
    ASSERT_TRUE(sealed.ok);
    const QString t = sealed.text;
    const qsizetype colon = t.lastIndexOf(u':');
    // The first three cases keep the length and change one bit; the others break the form or the
    // key source. replace() edits in place, so it works on a copy and t stays whole for the next
    // case.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"nonce bit", flipBit(t, 0)},
        {"ciphertext bit", flipBit(t, 13)},
        {"tag bit", flipBit(t, -1)},
        {"truncated", t.left(t.size() - 8)},
        {"payload gone", t.left(colon + 1)},
        {"not base64", t.left(colon + 1) + "!!!!"},
        {"unknown key source", QString(t).replace("vemlo-dp1:kf:", "vemlo-dp1:zz:")},
        {"key source swapped", QString(t).replace("vemlo-dp1:kf:", "vemlo-dp1:ss:")},
        {"no source", QString("vemlo-dp1:") + t.mid(colon + 1)},
        {"prefix only", "vemlo-dp1:"},
    };
    for (const auto& c : cases) {
        const auto opened = platform::unprotect(c.text);
        EXPECT_FALSE(opened.ok) << c.name;
        EXPECT_TRUE(opened.text.isEmpty()) << c.name;
        EXPECT_FALSE(opened.error.isEmpty()) << c.name;
    }
}

TEST_F(KeyFile, PlainStoredTextIsTakenAsIs) {
    TestHome home;
    // Near misses count as plain text: another digit in the prefix, or a blank and half a prefix.
    for (const QString& plain : {QString("secret"), QString(""), QString("vemlo-dp2:x"), QString(" dp1:")}) {
        EXPECT_FALSE(platform::isProtected(plain));
        const auto r = platform::unprotect(plain);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, plain);
    }
    EXPECT_FALSE(QFile::exists(platform::keyFilePath())) << "a plain value needs no key";
}

// A session bus that accepts connections and never answers: the secret-store call must give up at
// its deadline and fall back to the key file instead of hanging.
TEST_F(KeyFile, SilentSessionBusFallsBackWithinTheDeadline) {
    TestHome home;
    QLocalServer bus;
    // An absolute path is used as the socket's address as it stands, so the bus address below can
    // name the same file.
    const QString socket = home.path() + "/silent-bus";
    ASSERT_TRUE(bus.listen(socket));
    QList<QLocalSocket*> held;
    QObject::connect(&bus, &QLocalServer::newConnection, [&] {
        // Accepted sockets are kept and never written to, so a client would see an open connection
        // without a reply. The server is their parent and deletes them.
        while (QLocalSocket* s = bus.nextPendingConnection())
            held.append(s);
    });
    // Set through TestHome, so the address from SetUp comes back when the test ends.
    home.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    QElapsedTimer t;
    t.start();
    const auto r = platform::protect("secret");
    EXPECT_LT(t.elapsed(), 30000) << "the deadline was not kept";
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.text.startsWith("vemlo-dp1:kf:"));
    EXPECT_EQ(platform::unprotect(r.text).text, "secret");
}

// ---- real secret service (gnome-keyring in a private D-Bus session) -----------------------------

class SecretStore : public testing::Test {
protected:
    void SetUp() override {
        if (!secretStoreRun())
            GTEST_SKIP() << "runs under the platform_tests_secret_store entry";
    }
};

TEST_F(SecretStore, RoundTripsWithTheKeyInTheStoreAndNoKeyFile) {
    TestHome home;
    for (const QString& plain : kSamples)
        expectRoundTrip(plain, "ss");
    // The home is new, so a key file found here could have come only from the calls above.
    EXPECT_FALSE(QFile::exists(platform::keyFilePath())) << "the secret store answered; no key file is needed";
}

TEST_F(SecretStore, KeepsUsingTheStoreKeyAcrossCalls) {
    TestHome home;
    // Both texts are sealed before either is opened: had the second call put a new key in the
    // store, the first text would no longer open.
    const auto first = platform::protect("one");
    const auto second = platform::protect("two");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(platform::unprotect(first.text).text, "one");
    EXPECT_EQ(platform::unprotect(second.text).text, "two");
}

TEST_F(SecretStore, TamperedTextIsAnError) {
    TestHome home;
    const auto sealed = platform::protect("correct horse");
    ASSERT_TRUE(sealed.ok);
    // Index 0 is the first sealed byte, 12 the thirteenth and -1 the last, so damage is tried at
    // both ends and in between.
    for (const int at : {0, 12, -1}) {
        const auto opened = platform::unprotect(flipBit(sealed.text, at));
        EXPECT_FALSE(opened.ok) << at;
        EXPECT_TRUE(opened.text.isEmpty()) << at;
    }
    // The key source is bound into the text: relabelled as a key-file text it no longer opens.
    const auto relabelled = platform::unprotect(QString(sealed.text).replace("vemlo-dp1:ss:", "vemlo-dp1:kf:"));
    EXPECT_FALSE(relabelled.ok);
}

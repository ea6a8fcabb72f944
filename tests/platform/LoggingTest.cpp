/*
 * Checks that secrets stay out of the log files and out of the settings copied into a diagnostics
 * archive. maskSecrets() is tested directly on SOAP, JSON, attribute and key=value text, and then
 * through the file log, which has to apply the same masking to each message. The file log tests
 * follow one order: install, write through a logging category, uninstall, then read the files
 * back. The settings tests work on single lines first and then on a whole text.
 */
#include "platform/Logging.h"
#include "platform/DiagnosticsArchive.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TEST(MaskSecrets, SecretFieldsAreMaskedOthersKept) {
    // A field is judged by its name, whatever its namespace or leading letters, and its tags, type
    // attribute and quotes are kept. "pin" counts only as a word of its own: CardPin and p_pin are
    // masked, while Spin, Opinion and Shipping merely contain the letters. In JSON the escaped
    // quote in "a\"b" must not end the value, or the b would be left readable, and the bare number
    // 1234 becomes the string "***". In key=value text the value ends at "&" or a blank.
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain element", "<Password>s3cr3t</Password>", "<Password>***</Password>"},
        {"prefixed, typed element",
         "<ns1:p_Password xsi:type=\"xsd:string\">s3cr3t</ns1:p_Password>",
         "<ns1:p_Password xsi:type=\"xsd:string\">***</ns1:p_Password>"},
        {"proxy password", "<ProxyPassword>s3cr3t</ProxyPassword>", "<ProxyPassword>***</ProxyPassword>"},
        {"session key", "<NS2:SessionKey>A1B2</NS2:SessionKey>", "<NS2:SessionKey>***</NS2:SessionKey>"},
        {"signature", "<TempKeySignature>MIIB</TempKeySignature>", "<TempKeySignature>***</TempKeySignature>"},
        {"pin", "<PIN>1234</PIN><p_pin>5678</p_pin><CardPin>9</CardPin>",
         "<PIN>***</PIN><p_pin>***</p_pin><CardPin>***</CardPin>"},
        {"not secrets", "<Login>ivan</Login><Spin>3</Spin><Opinion>ok</Opinion><Shipping>a</Shipping>",
         "<Login>ivan</Login><Spin>3</Spin><Opinion>ok</Opinion><Shipping>a</Shipping>"},
        {"empty secret stays empty", "<Password></Password>", "<Password></Password>"},
        {"json", R"({"user":"u","password":"a\"b","pin": 1234})", R"({"user":"u","password":"***","pin": "***"})"},
        {"attribute", "<login Password='x1' user=\"u\"/>", "<login Password='***' user=\"u\"/>"},
        {"key=value", "ProxyUser=u;ProxyPassword=pw&SessionKey=k1 next",
         "ProxyUser=u;ProxyPassword=***&SessionKey=*** next"},
        {"several in a SOAP body",
         "<Body><Login><UserName>ivan</UserName><Password>one</Password></Login>"
         "<h:TTraderHeader><SessionKey>two</SessionKey></h:TTraderHeader></Body>",
         "<Body><Login><UserName>ivan</UserName><Password>***</Password></Login>"
         "<h:TTraderHeader><SessionKey>***</SessionKey></h:TTraderHeader></Body>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::maskSecrets(c.text), c.expected) << c.name;
}

TEST(FileLog, RotatesBySizeKeepsSecretsOutAndIsPrivate) {
    TestHome home;
    const QString file = home.path() + "/logs/vemlo.log";
    // The arguments are the path, the size limit of one file in bytes and the number of older
    // files kept. The logs folder does not exist yet, so installing has to create it.
    ASSERT_TRUE(platform::installFileLog({file, 2048, 2}));
    // Each line takes at least 48 bytes even when masked, so 200 lines exceed 9600 bytes, while
    // three files of 2048 hold 6144. The oldest lines must therefore be dropped.
    for (int i = 0; i < 200; ++i)
        qCInfo(platform::lcTransport).noquote() << "call" << i << "<Password>hunter2</Password>";
    platform::uninstallFileLog();

    QStringList present;
    QByteArray all;
    // The name ending in ".3" is tried as well, to show that no third older file is left behind.
    for (const QString& name : {file, file + ".1", file + ".2", file + ".3"}) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        present << QFileInfo(name).fileName();
        EXPECT_LE(f.size(), 2048) << name.toStdString();
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0) << name.toStdString();
        all += f.readAll();
    }
    EXPECT_EQ(present, QStringList({"vemlo.log", "vemlo.log.1", "vemlo.log.2"}));
    EXPECT_FALSE(all.contains("hunter2"));
    // The newest line must be there with its value masked: leaving out the whole message would
    // also hide the secret, but lose the log entry.
    EXPECT_TRUE(all.contains("vemlo.transport: call 199 <Password>***</Password>"));
    EXPECT_FALSE(all.contains("call 0 ")) << "the oldest lines rotate away";
}

TEST(FileLog, DefaultFileIsUnderTheStateFolder) {
    TestHome home;
    ASSERT_TRUE(platform::installFileLog());
    qCWarning(platform::lcUi) << "hello";
    platform::uninstallFileLog();
    // TestHome creates only .config, so the state folder and the one inside it come from
    // installing the log.
    QFile f(home.path() + "/.local/state/Vemlodesk/vemlodesk.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("[warning] vemlo.ui: hello"));
}

TEST(FileLog, UnopenableFileIsReported) {
    TestHome home;
    QDir().mkpath(home.path() + "/dir.log");  // a folder where the file should be
    EXPECT_FALSE(platform::installFileLog({home.path() + "/dir.log", 4096, 1}));
}

// Settings files going into the diagnostics archive: every secret value goes, everything else stays.
TEST(DiagnosticsSettings, SecretValuesAreRemovedWhateverTheirSpelling) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Names match in any letter case. What follows the equals sign is replaced, blanks included,
    // but a closing CR stays, and an empty value stays empty, which shows that nothing was set.
    // "Stored" has a harmless name and is masked for its value, which starts like a protected
    // text. A commented-out password is masked too.
    const Case cases[] = {
        {"[Proxy]", "[Proxy]"},
        {"ProxyServer=proxy.local:3128", "ProxyServer=proxy.local:3128"},
        {"ProxyUser=ivanov", "ProxyUser=ivanov"},
        {"ProxyPassword=s3cret", "ProxyPassword=***"},
        {"ProxyPassword = s3cret with blanks", "ProxyPassword =***"},
        {"proxypassword=s3cret", "proxypassword=***"},
        {"KeyPassword=k3y\r", "KeyPassword=***\r"},
        {"PIN=1234", "PIN=***"},
        {"SessionKey=ABCDEF", "SessionKey=***"},
        {"Stored=vemlo-dp1:kf:QUJD", "Stored=***"},
        {"ProxyPassword=", "ProxyPassword="},
        {"; ProxyPassword=old", "; ProxyPassword=***"},
        {"Location=Алматы", "Location=Алматы"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::settingsWithoutSecrets(QString::fromUtf8(c.in)).toStdString(), c.out);
    }
    // Lines keep their order and their ends.
    EXPECT_EQ(platform::settingsWithoutSecrets(QStringLiteral("[Proxy]\r\nProxyPassword=x\r\nProxyUser=u\r\n")),
              QStringLiteral("[Proxy]\r\nProxyPassword=***\r\nProxyUser=u\r\n"));
}

/*
 * Checks that application settings are gathered from a program file beside the executable and a
 * per-user file, that a proxy password survives being saved and read back, and that address lists,
 * numbers and dates are parsed by fixed rules. The settings tests first put raw bytes on disk and
 * then create the settings object, because creation is when the program file is read. Problems do
 * not stop creation: they reach an error sink, which the Installation fixture gathers into a list
 * so that a test can count them. The password tests go round through SaveUserSettings and a second
 * object. The helper tests at the end need no files.
 */
#include "base/AppSettings.h"

#include "../platform/TestHome.h"
#include "platform/VersionInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <optional>

namespace {

// Makes the parent folders first, so a test may write a per-user file before any settings object
// has created its folder. The bytes are on disk when this returns, since the QFile closes as it
// goes out of scope. A failed ASSERT_TRUE leaves only this helper, not the calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file, so
// use QFile::exists where the difference matters.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program installed in <home>/opt with its settings file beside it, and a per-user file.
struct Installation {
    TestHome home;
    // Messages from every object made by create() add up here, so a test that creates twice counts
    // the errors of both.
    QStringList errors;

    QString exe() const { return home.path() + "/opt/Vemlodesk.exe"; }
    QString programIni() const { return home.path() + "/opt/Vemlodesk.ini"; }
    QString userIni() const { return home.config() + "/VESK/Vemlodesk/Vemlodesk.ini"; }

    // Makes the folder but not the settings file, which the test writes beforehand if it wants
    // one. Each call builds a new object that reads the disk again. The sink captures this, so the
    // Installation must outlive the settings it returns and must not be moved meanwhile.
    TAppSettings create() {
        QDir().mkpath(home.path() + "/opt");
        return TAppSettings(exe(), [this](const QString& m) { errors << m; });
    }
};

// Server, user and password all differ from those in kProgramProxy, so a result shows at once
// which of the two files it came from.
const QByteArray kUserProxy = "[Proxy]\nProxyServer=user.proxy:8080\nProxyUser=trader\nProxyPassword=userpw\n";
// The password holds a quote, a semicolon and a final backslash, characters that an ini reader
// with quoting or escapes would change.
const QByteArray kProgramProxy = "[Proxy]\nProxyServer=admin.proxy:3128\nProxyUser=admin\nProxyPassword=p@ss\"w;rd\\\n";

} // namespace

// With neither file present everything here is a default. The folder for the per-user file appears
// at creation, but the file itself must not, as only a save writes it.
TEST(AppSettings, CreationFillsPathsAndFixedValues) {
    Installation inst;
    const TAppSettings s = inst.create();
    EXPECT_EQ(s.WorkFolder(), inst.home.path() + "/opt/");
    EXPECT_EQ(s.IniFileName(), inst.programIni());
    EXPECT_EQ(s.UserIniFileName(), inst.userIni());
    EXPECT_TRUE(QFileInfo(QFileInfo(inst.userIni()).path()).isDir()) << "the per-user folder is made at creation";
    EXPECT_FALSE(QFile::exists(inst.userIni()));
    EXPECT_EQ(s.MACAddress(), QString());
    EXPECT_EQ(s.DataRefreshTime(), 15000);
    EXPECT_EQ(s.DeltaTime(), 0.0);
    EXPECT_EQ(s.FormatSettings().DecimalSeparator, u',');
    EXPECT_EQ(s.FormatSettings().DateSeparator, u'.');
    EXPECT_EQ(s.FormatSettings().ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(s.VersionString(), QString()) << "no such executable file, so no version record";
    EXPECT_EQ(s.Version(), 0);
    EXPECT_TRUE(inst.errors.isEmpty());
}

// Only the part after the last dot is replaced: vemlo.desk.exe gives vemlo.desk.ini, and a name
// without a dot just gets .ini added. The per-user path uses the same base name twice, for the
// folder and for the file.
TEST(AppSettings, ProgramSettingsFileNameReplacesOnlyTheLastExtension) {
    TestHome home;
    EXPECT_EQ(TAppSettings(home.path() + "/bin/vemlodesk").IniFileName(), home.path() + "/bin/vemlodesk.ini");
    EXPECT_EQ(TAppSettings(home.path() + "/bin/vemlo.desk.exe").IniFileName(),
              home.path() + "/bin/vemlo.desk.ini");
    EXPECT_EQ(TAppSettings(home.path() + "/bin/vemlo.desk.exe").UserIniFileName(),
              home.config() + "/VESK/vemlo.desk/vemlo.desk.ini");
}

// Uses the running test program as the executable, so that program must carry a version record.
// The number is the first part times 100 plus the second, so 3.7.x.x would give 307; the last two
// parts do not count.
TEST(AppSettings, VersionComesFromTheExecutableFile) {
    TestHome home;
    const TAppSettings s(QCoreApplication::applicationFilePath());
    const auto m = QRegularExpression("^(\\d+)\\.(\\d+)\\.\\d+\\.\\d+$").match(s.VersionString());
    // Stops here on a mismatch, because the captured parts used below would be empty.
    ASSERT_TRUE(m.hasMatch()) << s.VersionString().toStdString();
    EXPECT_EQ(s.VersionString(), platform::buildVersionString());
    EXPECT_EQ(s.Version(), m.captured(1).toInt() * 100 + m.captured(2).toInt());
}

// One row: the bytes of both files and what the settings must then hold. A missing file and an
// empty one are different inputs, so the contents are optional: no program file gives
// AllowSetProxy false, while an empty one gives true.
struct FilesCase {
    const char* name;
    std::optional<QByteArray> program;  // nullopt: no program settings file
    std::optional<QByteArray> user;     // nullopt: no per-user file
    QString menuID;
    bool allowSetProxy;
    int urlType;
    QString pathURL;
    QString proxyServer, proxyUser, proxyPassword;
    QString place;
    // Exact number of messages expected in the sink, so an unexpected extra report fails the row
    // too.
    int errors;
};

// AllowSetProxy decides where the proxy comes from: any non-zero number takes it from the per-user
// file, 0 from the program file, and a missing key counts as true. Without a program file the
// per-user file is not even read. The address list is taken only for type 2, though another type
// number is still kept.
TEST(AppSettings, SettingsFiles) {
    // The error rows also fix the order of reading. With PathLoaderURLType=two, MenuID and
    // AllowSetProxy keep their values, but the type stays 0 and neither proxy nor Location is
    // filled. With AllowSetProxy=yes the flag stays false, so the per-user proxy is not taken
    // either. A damaged protected password is milder: it costs one error and an empty password,
    // while server, user and Location are still read.
    const FilesCase cases[] = {
        {"neither file", std::nullopt, std::nullopt, "", false, 0, "", "", "", "", "", 0},
        {"no program file: the per-user file is not read", std::nullopt, kUserProxy, "", false, 0, "", "", "", "",
         "", 0},
        {"empty program file: defaults, AllowSetProxy true", QByteArray(), std::nullopt, "", true, 0, "", "", "",
         "", "", 0},
        {"AllowSetProxy missing: proxy from the per-user file", QByteArray("[PathLoader]\nMenuID=VESK\n") +
         kProgramProxy, kUserProxy, "VESK", true, 0, "", "user.proxy:8080", "trader", "userpw", "", 0},
        {"AllowSetProxy=1: proxy from the per-user file", "[PathLoader]\nAllowSetProxy=1\n" + kProgramProxy,
         kUserProxy, "", true, 0, "", "user.proxy:8080", "trader", "userpw", "", 0},
        {"AllowSetProxy=5 is true", "[PathLoader]\nAllowSetProxy=5\n", kUserProxy, "", true, 0, "",
         "user.proxy:8080", "trader", "userpw", "", 0},
        {"AllowSetProxy=0: proxy from the program file, read as written",
         "[PathLoader]\nAllowSetProxy=0\n" + kProgramProxy, kUserProxy, "", false, 0, "", "admin.proxy:3128",
         "admin", "p@ss\"w;rd\\", "", 0},
        {"AllowSetProxy=0 without a [Proxy] section: no proxy", "[PathLoader]\nAllowSetProxy=0\n", kUserProxy, "",
         false, 0, "", "", "", "", "", 0},
        {"type 2 reads the address list raw", "[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=a;\"b;c\"\n",
         std::nullopt, "", true, 2, "a;\"b;c\"", "", "", "", "", 0},
        {"type 1 ignores the address list", "[PathLoader]\nPathLoaderURLType=1\nPathLoaderURL=a;b\n", std::nullopt,
         "", true, 1, "", "", "", "", "", 0},
        {"type 7 is kept, the list ignored", "[PathLoader]\nPathLoaderURLType=7\nPathLoaderURL=a\n", std::nullopt,
         "", true, 7, "", "", "", "", "", 0},
        {"Location raw, UTF-8", "[Global]\nLocation=Минск, ул. \"Ленина\", 1\\2\n", std::nullopt, "", true, 0, "",
         "", "", "", "Минск, ул. \"Ленина\", 1\\2", 0},
        {"Location in Windows-1251", "[Global]\nLocation=\xCC\xE8\xED\xF1\xEA\n", std::nullopt, "", true, 0, "", "",
         "", "", "Минск", 0},
        {"CRLF and BOM", "\xEF\xBB\xBF[PathLoader]\r\nMenuID=VESK\r\nAllowSetProxy=0\r\n[Global]\r\nLocation=L\r\n",
         std::nullopt, "VESK", false, 0, "", "", "", "", "L", 0},
        {"keys and sections by any case", "[pathloader]\nmenuid=M\nallowsetproxy=0\n[PROXY]\nPROXYSERVER=h\n",
         std::nullopt, "M", false, 0, "", "h", "", "", "", 0},
        {"error mid file keeps what was read before it",
         "[PathLoader]\nMenuID=VESK\nAllowSetProxy=0\nPathLoaderURLType=two\n" + kProgramProxy +
             "[Global]\nLocation=L\n",
         std::nullopt, "VESK", false, 0, "", "", "", "", "", 1},
        {"bad AllowSetProxy: nothing after it is read", "[PathLoader]\nMenuID=VESK\nAllowSetProxy=yes\n",
         kUserProxy, "VESK", false, 0, "", "", "", "", "", 1},
        {"per-user password kept in clear is the password", "[PathLoader]\nAllowSetProxy=1\n",
         "[Proxy]\nProxyServer=h\nProxyPassword=plain;\"pw\"\n", "", true, 0, "", "h", "", "plain;\"pw\"", "", 0},
        {"damaged protected password: error, empty password, the rest read",
         "[PathLoader]\nAllowSetProxy=1\n[Global]\nLocation=L\n",
         "[Proxy]\nProxyServer=h\nProxyUser=u\nProxyPassword=vemlo-dp1:kf:AAAA\n", "", true, 0, "", "h", "u", "",
         "L", 1},
    };
    for (const FilesCase& c : cases) {
        // A new Installation for each row, so that no file or error of an earlier row can reach
        // this one.
        Installation inst;
        if (c.program)
            writeBytes(inst.programIni(), *c.program);
        if (c.user)
            writeBytes(inst.userIni(), *c.user);
        // Must come after both files are written, since creation reads them.
        const TAppSettings s = inst.create();
        EXPECT_EQ(s.PathMenuID(), c.menuID) << c.name;
        EXPECT_EQ(s.PathAllowSetProxy(), c.allowSetProxy) << c.name;
        EXPECT_EQ(s.PathURLType(), c.urlType) << c.name;
        EXPECT_EQ(s.PathURL(), c.pathURL) << c.name;
        EXPECT_EQ(s.ProxyServer(), c.proxyServer) << c.name;
        EXPECT_EQ(s.ProxyUser(), c.proxyUser) << c.name;
        EXPECT_EQ(s.ProxyPassword(), c.proxyPassword) << c.name;
        EXPECT_EQ(s.Place(), c.place) << c.name;
        EXPECT_EQ(inst.errors.size(), c.errors) << c.name << ": " << inst.errors.join(" | ").toStdString();
        // Compares the whole file, which matters most for the row with a password in clear:
        // reading accepts it but must not convert it on disk. Only a save does that.
        if (c.user) {
            EXPECT_EQ(readBytes(inst.userIni()), *c.user) << c.name << ": reading never writes";
        }
    }
}

// A file that exists but cannot be read is reported once, unlike a missing one, which is silent.
// The values afterwards are the same as with no file: AllowSetProxy false and the fixed refresh
// time.
TEST(AppSettings, UnreadableProgramFileIsReportedAndCreationGoesOn) {
    Installation inst;
    QDir().mkpath(inst.programIni());  // a folder where the file should be
    const TAppSettings s = inst.create();
    // Has to be an ASSERT, as the next line takes the first element.
    ASSERT_EQ(inst.errors.size(), 1);
    EXPECT_TRUE(inst.errors[0].contains("Vemlodesk.ini")) << inst.errors[0].toStdString();
    EXPECT_FALSE(s.PathAllowSetProxy());
    EXPECT_EQ(s.DataRefreshTime(), 15000);
}

// The default sink serves objects created without a sink of their own. The bad AllowSetProxy makes
// each creation report exactly one error, so the size of the list tells which sink was in use.
TEST(AppSettings, DefaultErrorSinkCanBeReplacedForTheProcess) {
    Installation inst;
    writeBytes(inst.programIni(), "[PathLoader]\nAllowSetProxy=yes\n");
    QStringList seen;
    // The sink is shared by the whole process and refers to a local list, so it has to be taken
    // out again before this test ends.
    TAppSettings::setDefaultErrorSink([&seen](const QString& m) { seen << m; });
    { const TAppSettings s(inst.exe()); }
    // An empty function brings the built-in sink back; the second creation below then leaves the
    // count at 1.
    TAppSettings::setDefaultErrorSink({});
    EXPECT_EQ(seen.size(), 1);
    { const TAppSettings s(inst.exe()); }
    EXPECT_EQ(seen.size(), 1) << "the built-in sink is back";
}

// ---- proxy password in the per-user file (key file here; the secret-store entry runs them again) --

TEST(ProxyPassword, SavedProtectedAndReadBack) {
    Installation inst;
    // Needed for the reading back: without a program file, create() would skip the per-user file
    // and the second object would have no proxy at all.
    writeBytes(inst.programIni(), "[PathLoader]\nAllowSetProxy=1\n");
    const QString password = "Sup3r;secret\"pw\\";
    {
        // This object lives only inside the block, so the values checked later can come only from
        // the file.
        TAppSettings s = inst.create();
        s.setProxyServer("10.0.0.1:3128");
        s.setProxyUser("ivanov");
        s.setProxyPassword(password);
        s.SaveUserSettings();
    }
    const QByteArray written = readBytes(inst.userIni());
    EXPECT_FALSE(written.contains(password.toUtf8())) << written.constData();
    // Looks for the start of the password as well, which would catch a clear password that was
    // merely quoted or escaped at its special characters.
    EXPECT_FALSE(written.contains("Sup3r")) << written.constData();
    EXPECT_TRUE(written.contains("ProxyServer=10.0.0.1:3128\n"));
    EXPECT_TRUE(written.contains("ProxyUser=ivanov\n"));
    // Only the presence of the variable counts, not its value. It selects which of the two markers
    // the stored password must begin with.
    const bool secretStore = qEnvironmentVariableIsSet("VEMLO_SECRET_STORE");
    EXPECT_TRUE(written.contains(secretStore ? "ProxyPassword=vemlo-dp1:ss:" : "ProxyPassword=vemlo-dp1:kf:"))
        << written.constData();

    const TAppSettings again = inst.create();
    EXPECT_EQ(again.ProxyServer(), "10.0.0.1:3128");
    EXPECT_EQ(again.ProxyUser(), "ivanov");
    EXPECT_EQ(again.ProxyPassword(), password);
    EXPECT_TRUE(inst.errors.isEmpty()) << inst.errors.join(" | ").toStdString();
}

// There is no program file here, so creation skips the per-user file and LoadUserSettings has to
// be called by hand. The load takes the clear password into memory, and the save then writes it
// back in protected form although only the server was changed.
TEST(ProxyPassword, SaveKeepsTheRestOfThePerUserFileAndReplacesAPlainPassword) {
    Installation inst;
    writeBytes(inst.userIni(), "; mine\n[Proxy]\nProxyServer=old\nProxyPassword=plainpw\n[Extra]\nKeep=1\n");
    TAppSettings s = inst.create();
    s.LoadUserSettings();
    EXPECT_EQ(s.ProxyPassword(), "plainpw");
    s.setProxyServer("new:1");
    s.SaveUserSettings();
    const QByteArray written = readBytes(inst.userIni());
    // One prefix checks several things: the comment line stays first, the server is replaced in
    // place, and the password line, still directly after it, now holds the protected form.
    EXPECT_TRUE(written.startsWith("; mine\n[Proxy]\nProxyServer=new:1\nProxyPassword=vemlo-dp1:")) << written.constData();
    // The file had no ProxyUser line; saving adds one even for an empty user.
    EXPECT_TRUE(written.contains("ProxyUser=\n"));
    EXPECT_TRUE(written.endsWith("[Extra]\nKeep=1\n")) << written.constData();
    EXPECT_FALSE(written.contains("plainpw"));
    // Cleared in memory first, so that the password found after the load must have come from the
    // protected form on disk.
    s.setProxyPassword({});
    s.LoadUserSettings();
    EXPECT_EQ(s.ProxyPassword(), "plainpw");
}

// An empty password is written as an empty value, without the protection marker. The exact
// comparison also fixes what a save into a new file makes: one section with server, user and
// password in that order.
TEST(ProxyPassword, EmptyPasswordIsStoredEmpty) {
    Installation inst;
    TAppSettings s = inst.create();
    s.setProxyServer("h:1");
    s.SaveUserSettings();
    EXPECT_EQ(readBytes(inst.userIni()), "[Proxy]\nProxyServer=h:1\nProxyUser=\nProxyPassword=\n");
    EXPECT_TRUE(inst.errors.isEmpty());
}

TEST(ProxyPassword, SaveToAnUnwritableFolderIsReportedNotFatal) {
    Installation inst;
    TAppSettings s = inst.create();
    // The per-user folder is replaced by a file: nothing can be written there.
    QDir(QFileInfo(inst.userIni()).path()).removeRecursively();
    // Creation had already made the folder, so it is removed first. With a plain file under its
    // name, no path below it can be opened for writing.
    writeBytes(QFileInfo(inst.userIni()).path(), "blocker");
    s.setProxyServer("h:1");
    s.setProxyPassword("topsecret");
    s.SaveUserSettings();
    // The save reports once and returns normally. The values set before it stay in memory, as the
    // last two checks show.
    ASSERT_EQ(inst.errors.size(), 1);
    EXPECT_TRUE(inst.errors[0].contains("Vemlodesk.ini")) << inst.errors[0].toStdString();
    EXPECT_EQ(s.ProxyServer(), "h:1");
    EXPECT_EQ(s.ProxyPassword(), "topsecret");
}

TEST(ProxyPassword, NeverInAnErrorText) {
    Installation inst;
    writeBytes(inst.programIni(), "[PathLoader]\nAllowSetProxy=1\n");
    TAppSettings s = inst.create();
    s.setProxyPassword("topsecret");
    s.SaveUserSettings();
    // Tamper the stored form, then read it back: an error, and the password is not in it.
    QByteArray written = readBytes(inst.userIni());
    // Skips the 10 characters of the marker and the 3 of the kind, such as kf:, which makes 13;
    // adding 16 therefore lands on the fourth character of the protected data and leaves the
    // marker readable.
    const qsizetype at = written.indexOf("vemlo-dp1:") + 16;
    // Always changes the byte: an A becomes B, and anything else becomes A.
    written[at] = written[at] == 'A' ? 'B' : 'A';
    writeBytes(inst.userIni(), written);
    const TAppSettings again = inst.create();
    EXPECT_EQ(again.ProxyPassword(), QString());
    // The list covers both objects, so a count of 1 also shows that the save itself reported
    // nothing.
    ASSERT_EQ(inst.errors.size(), 1);
    for (const QString& e : inst.errors)
        EXPECT_FALSE(e.contains("topsecret"));
}

// ---- helpers -------------------------------------------------------------------------------------

TEST(SplitPathLoaderURLs, Rules) {
    // A semicolon separates only outside quotes, and a doubled quote inside quotes stands for one.
    // Blanks are trimmed even when they were quoted, and empty items are dropped. An unclosed
    // quote runs to the end of the text, and what follows a closing quote joins the same item, so
    // "x"y;z gives xy and z.
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a;b", {"a", "b"}},
        {"a;\"b;c\"", {"a", "b;c"}},
        {"\"a;b\";c", {"a;b", "c"}},
        {" a ; b ", {"a", "b"}},
        {" \"a;b\" ; c", {"a;b", "c"}},
        {"\" a \"", {"a"}},
        {"a;;b;", {"a", "b"}},
        {";", {}},
        {"\"a\"\"b\";c", {"a\"b", "c"}},
        {"\"a;b", {"a;b"}},
        {"\"x\"y;z", {"xy", "z"}},
        {"http://h1/scripts/PathLoaderSrv.dll;http://10.0.0.1/scripts/PathLoaderSrv.dll",
         {"http://h1/scripts/PathLoaderSrv.dll", "http://10.0.0.1/scripts/PathLoaderSrv.dll"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitPathLoaderURLs(c.text), c.expected) << c.text;
}

TEST(FormatSettings, NumbersWithTheTradingServersSeparator) {
    const TFormatSettings f = TFormatSettings::forTradingServer();
    const struct {
        double value;
        const char* text;
    } out[] = {{12.5, "12,5"}, {3, "3"}, {-0.25, "-0,25"}, {1e-7, "1E-7"}, {1234567.125, "1234567,125"},
               {1e20, "1E20"}};
    // Each value goes both ways. Exact comparison works because none of these needs more than 15
    // significant digits.
    for (const auto& c : out) {
        EXPECT_EQ(f.FloatToStr(c.value), c.text) << c.value;
        EXPECT_EQ(f.TryStrToFloat(c.text), c.value) << c.text;
    }
    EXPECT_EQ(f.FloatToStr(0.1 + 0.2), "0,3") << "15 significant digits";
    // Blanks around the number are accepted, blanks inside it are not. A dot is refused rather
    // than taken as a decimal sign, and 1E999 is refused because it does not fit a double.
    const struct {
        const char* text;
        std::optional<double> value;
    } in[] = {{"12,5", 12.5}, {" 7 ", 7.0}, {"-1,5E3", -1500.0}, {",5", 0.5}, {"12.5", std::nullopt},
              {"1 000,5", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"1,2,3", std::nullopt},
              {"inf", std::nullopt}, {"1E999", std::nullopt}};
    for (const auto& c : in)
        EXPECT_EQ(f.TryStrToFloat(c.text), c.value) << c.text;
    EXPECT_EQ(f.StrToFloatDef("x", 4.5), 4.5);
}

TEST(FormatSettings, Dates) {
    const TFormatSettings f = TFormatSettings::forTradingServer();
    EXPECT_EQ(f.DateToStr(QDate(2024, 3, 5)), "05.03.2024");
    // Day and month may have one digit, but the year needs four. The calendar is checked as well:
    // 29 February passes for 2024 and fails for 2023. A time after the date makes the whole text
    // invalid.
    const struct {
        const char* text;
        QDate date;  // invalid: no date
    } cases[] = {{"05.03.2024", QDate(2024, 3, 5)}, {"5.3.2024", QDate(2024, 3, 5)}, {" 29.02.2024 ", QDate(2024, 2, 29)},
                 {"29.02.2023", QDate()}, {"2024-03-05", QDate()}, {"05.03.24", QDate()}, {"", QDate()},
                 {"05.03.2024 10:00:00", QDate()}};
    // No result is turned into an invalid QDate, which equals the invalid date in the table, so
    // one comparison serves both kinds of row.
    for (const auto& c : cases)
        EXPECT_EQ(f.TryStrToDate(c.text).value_or(QDate()), c.date) << c.text;
}

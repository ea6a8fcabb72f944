/*
 * Checks an ini file class that takes values exactly as written, reads numbers strictly, and
 * changes one key while leaving the other lines alone. Most tests write bytes to a temporary file,
 * parse it through loaded(), and then either query it or call writeString followed by save and
 * compare the bytes. The line-end tests do the same in memory with loadBytes and toBytes. Refused
 * input and failed reads or saves come out as IniFileError, whose text is checked in several
 * places.
 */
#include "base/IniFile.h"

#include "../platform/TestHome.h"

#include <QFile>

using vemlo::IniFile;
using vemlo::IniFileError;

namespace {

// Truncates, so the rows of a table can reuse one file name. The folder must exist already. Uses
// EXPECT because an ASSERT cannot stand in a function that returns a value; the path is returned
// so that the call can be passed straight to loaded().
QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Constructing the object does not read anything; load() is a separate step. An IniFileError from
// it passes on to the caller.
IniFile loaded(const QString& path) {
    IniFile ini(path);
    ini.load();
    return ini;
}

} // namespace

// Only the blanks around names and values are removed; quotes, commas, backslashes and further
// equals signs belong to the value. Names match without regard to case, in Cyrillic too. Sections
// that repeat are merged and the first value of a key wins: with A=1 under [S] and later A=9 under
// [s], A reads as 1, while a C found only in the later part is still seen.
TEST(IniFileRead, ValuesAreReadAsWritten) {
    const struct {
        const char* name;
        QByteArray file;
        const char* section;
        const char* key;
        // An empty string means something else than nullptr here: the key is present with an empty
        // value, and reading it must not fall back to the default.
        const char* expected;  // nullptr: key absent
    } cases[] = {
        {"quotes kept", "[S]\nK=\"a;b\"\n", "S", "K", "\"a;b\""},
        {"backslashes kept", "[S]\nK=C:\\Temp\\x\\\n", "S", "K", "C:\\Temp\\x\\"},
        {"commas kept", "[S]\nK=a,b, c\n", "S", "K", "a,b, c"},
        {"value holds '='", "[S]\nK=a=b==\n", "S", "K", "a=b=="},
        {"blanks around key and value trimmed", "[S]\n \t K \t=  v w \t\n", "S", "K", "v w"},
        {"section name blanks trimmed", "[ S ]\nK=v\n", "S", "K", "v"},
        {"names without regard to case", "[pAtHlOaDeR]\nmenuid=VESK\n", "PathLoader", "MenuID", "VESK"},
        {"CRLF", "[S]\r\nK=v\r\nL=w\r\n", "S", "L", "w"},
        {"CRLF value has no CR", "[S]\r\nK=v\r\n", "S", "K", "v"},
        {"UTF-8 BOM", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
        {"UTF-8 Cyrillic", "[Global]\nLocation=Минск\n", "Global", "Location", "Минск"},
        {"Windows-1251 Cyrillic", "[Global]\nLocation=\xCC\xE8\xED\xF1\xEA \xB9 1\n", "Global", "Location",
         "Минск № 1"},
        {"Cyrillic key names match by case", "[Раздел]\nКЛЮЧ=1\n", "раздел", "ключ", "1"},
        {"comment line ignored", "[S]\n;K=x\n  ; K=y\nK=v\n", "S", "K", "v"},
        {"commented key is absent", "[S]\n;K=x\n", "S", "K", nullptr},
        {"first duplicate wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        {"repeated section merges, first value wins", "[S]\nA=1\n[T]\nB=2\n[s]\nC=3\nA=9\n", "S", "C", "3"},
        {"repeated section keeps the first value", "[S]\nA=1\n[T]\nB=2\n[s]\nA=9\n", "S", "A", "1"},
        {"key before any section ignored", "K=v\n[S]\n", "S", "K", nullptr},
        {"line without '=' ignored", "[S]\nnothing here\nK=v\n", "S", "K", "v"},
        {"empty value present", "[S]\nK=\n", "S", "K", ""},
        {"last line without line end", "[S]\nK=v", "S", "K", "v"},
        {"key in another section", "[S]\nK=v\n[T]\n", "T", "K", nullptr},
        {"empty file", "", "S", "K", nullptr},
    };
    TestHome home;
    for (const auto& c : cases) {
        const IniFile ini = loaded(writeBytes(home.path() + "/t.ini", c.file));
        EXPECT_EQ(ini.hasKey(c.section, c.key), c.expected != nullptr) << c.name;
        // The default is a text that no row contains, so getting it back proves the key was not
        // found.
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"),
                  c.expected ? QString::fromUtf8(c.expected) : QString("<default>"))
            << c.name;
    }
}

// An absent key and an empty value both give the default, 77. Hexadecimal is taken with 0x or $,
// so 0x1F is 31 and $10 is 16. Anything else that is not one whole number within the range of int
// throws instead of falling back to the default.
TEST(IniFileRead, Integers) {
    const struct {
        const char* value;  // nullptr: key absent
        int expected;
        bool error;
    } cases[] = {
        {"12", 12, false},     {" -3 ", -3, false},  {"+4", 4, false},         {"0x1F", 31, false},
        {"$10", 16, false},    {"", 77, false},      {nullptr, 77, false},     {"abc", 0, true},
        {"1.5", 0, true},      {"1 2", 0, true},     {"99999999999", 0, true}, {"--1", 0, true},
        {"0x", 0, true},       {"- 1", 0, true},
    };
    TestHome home;
    for (const auto& c : cases) {
        // A null value writes the section without the key, which keeps absent apart from empty.
        const QByteArray file = c.value ? QByteArray("[S]\nK=") + c.value + "\n" : QByteArray("[S]\n");
        const IniFile ini = loaded(writeBytes(home.path() + "/t.ini", file));
        if (c.error) {
            try {
                ini.readInteger("S", "K", 77);
                // Reached only if the read did not throw.
                ADD_FAILURE() << "no error for " << c.value;
            } catch (const IniFileError& e) {
                // The message must name both the offending text and the file, so that a user can
                // find the line to correct.
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.value))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains("t.ini")) << e.message().toStdString();
            }
        } else {
            EXPECT_EQ(ini.readInteger("S", "K", 77), c.expected) << (c.value ? c.value : "absent");
        }
    }
}

// Any non-zero number is true, -1 included. For the numeric keys the default passed is the
// opposite of the expected result, so a read that wrongly fell back to it would fail. Empty and
// Missing do return the default.
TEST(IniFileRead, BooleansAreIntegers) {
    TestHome home;
    const IniFile ini = loaded(writeBytes(home.path() + "/t.ini", "[S]\nZero=0\nOne=1\nFive=5\nNeg=-1\nEmpty=\n"));
    EXPECT_FALSE(ini.readBool("S", "Zero", true));
    EXPECT_TRUE(ini.readBool("S", "One", false));
    EXPECT_TRUE(ini.readBool("S", "Five", false));
    EXPECT_TRUE(ini.readBool("S", "Neg", false));
    EXPECT_TRUE(ini.readBool("S", "Empty", true));
    EXPECT_FALSE(ini.readBool("S", "Missing", false));
}

// A file that does not exist is a normal start and loads as empty. One that exists but cannot be
// read must throw, or its contents would be taken for absent.
TEST(IniFileRead, MissingFileIsEmptyUnreadableFileIsAnError) {
    TestHome home;
    IniFile missing(home.path() + "/none.ini");
    EXPECT_NO_THROW(missing.load());
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.hasSection("S"));

    QDir().mkpath(home.path() + "/folder.ini");  // exists, but cannot be read as a file
    IniFile unreadable(home.path() + "/folder.ini");
    try {
        unreadable.load();
        ADD_FAILURE() << "no error";
    } catch (const IniFileError& e) {
        EXPECT_TRUE(e.message().startsWith("Не удалось прочитать файл настроек")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("folder.ini"));
    }
}

// Replacing rewrites the whole line but keeps the key's own spelling: "proxyserver = old" becomes
// "proxyserver=new", without the blanks. A new key goes directly after the last key of its
// section, before any blank line or comment that leads to the next one.
TEST(IniFileWrite, RewritesKeepingEverythingElse) {
    const struct {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        const char* value;
        QByteArray after;
    } cases[] = {
        {"new file", "", "Proxy", "ProxyServer", "h:3128", "[Proxy]\nProxyServer=h:3128\n"},
        {"replace keeps comments, order and the key's spelling",
         "; admin note\n[proxy]\nproxyserver = old\nProxyUser=u\n\n[Other]\nX=1\n", "Proxy", "ProxyServer", "new",
         "; admin note\n[proxy]\nproxyserver=new\nProxyUser=u\n\n[Other]\nX=1\n"},
        {"new key goes after the section's last key", "[Proxy]\nA=1\n\n; next\n[Other]\nX=1\n", "Proxy", "B", "2",
         "[Proxy]\nA=1\nB=2\n\n; next\n[Other]\nX=1\n"},
        {"new section appended after a blank line", "[Other]\nX=1\n", "Proxy", "A", "1",
         "[Other]\nX=1\n\n[Proxy]\nA=1\n"},
        {"CRLF kept", "[Proxy]\r\nA=1\r\n", "Proxy", "B", "2", "[Proxy]\r\nA=1\r\nB=2\r\n"},
        {"BOM kept", "\xEF\xBB\xBF[Proxy]\nA=1\n", "Proxy", "A", "3", "\xEF\xBB\xBF[Proxy]\nA=3\n"},
        {"raw value written as is", "", "S", "K", "\"a;b\",c\\d", "[S]\nK=\"a;b\",c\\d\n"},
        {"Windows-1251 file rewritten as UTF-8", "[S]\nL=\xCC\xE8\xED\xF1\xEA\n", "S", "K", "1",
         "[S]\nL=Минск\nK=1\n"},
    };
    TestHome home;
    for (const auto& c : cases) {
        const QString path = home.path() + "/w.ini";
        // Without this the file of the previous row would remain, and the row with no earlier
        // contents would not start from a missing file.
        QFile::remove(path);
        if (!c.before.isEmpty())
            writeBytes(path, c.before);
        IniFile ini = loaded(path);
        ini.writeString(c.section, c.key, QString::fromUtf8(c.value));
        ini.save();
        // The bytes alone would not show that the result can be parsed, so the file is also loaded
        // again and the value read back.
        EXPECT_EQ(readBytes(path), c.after) << c.name;
        EXPECT_EQ(loaded(path).readString(c.section, c.key), QString::fromUtf8(c.value)) << c.name;
    }
}

// CR, LF and CR LF each end a line, in any mix; writing one key keeps every other line's bytes, its line
// end included, and a new line takes the file's first line end (a last line without one gets it when a
// line is added after it).
TEST(IniFileLineEnds, EveryKindEndsALineAndIsKeptOnWrite) {
    // In the mixed row the first line ends in CR LF, so the new User line does too, although Port
    // before it ends in LF and the comment after it in CR. In the row whose last line has no line
    // end, Host lies in section X: it reads as absent from Proxy, and the new key goes in above
    // it, so that last line stays as it was.
    const struct {
        const char* name;
        QByteArray before;
        const char* host; // Proxy/Host as read
        const char* port; // Proxy/Port as read
        QByteArray after; // after writing Proxy/User=u
    } cases[] = {
        {"LF", "[Proxy]\nHost=h\nPort=1\n", "h", "1", "[Proxy]\nHost=h\nPort=1\nUser=u\n"},
        {"CR LF", "[Proxy]\r\nHost=h\r\nPort=1\r\n", "h", "1", "[Proxy]\r\nHost=h\r\nPort=1\r\nUser=u\r\n"},
        {"CR only", "[Proxy]\rHost=h\rPort=1\r", "h", "1", "[Proxy]\rHost=h\rPort=1\rUser=u\r"},
        {"value before a lone CR and CR LF", "[Proxy]\nHost=h\r\r\nPort=1\n", "h", "1",
         "[Proxy]\nHost=h\r\r\nPort=1\nUser=u\n"},
        {"mixed, new line takes the first", "[Proxy]\r\nHost=h\rPort=1\n; end\r", "h", "1",
         "[Proxy]\r\nHost=h\rPort=1\nUser=u\r\n; end\r"},
        {"lone CR inside what was one line", "[Proxy]\nHost=h\rPort=1", "h", "1",
         "[Proxy]\nHost=h\rPort=1\nUser=u\n"},
        {"last line without a line end stays so", "[Proxy]\nPort=1\n[X]\nHost=h", nullptr, "1",
         "[Proxy]\nPort=1\nUser=u\n[X]\nHost=h"},
        {"blank CR lines kept", "[Proxy]\r\rHost=h\r\r\rPort=1", "h", "1", "[Proxy]\r\rHost=h\r\r\rPort=1\rUser=u\r"},
    };
    for (const auto& c : cases) {
        // The name is never opened here; the contents come from loadBytes and go out through
        // toBytes.
        IniFile ini(QStringLiteral("t.ini"));
        ini.loadBytes(c.before);
        EXPECT_EQ(ini.readString("Proxy", "Host", "<none>"), c.host ? QString(c.host) : QString("<none>")) << c.name;
        EXPECT_EQ(ini.readString("Proxy", "Port"), QString(c.port)) << c.name;
        ini.writeString("Proxy", "User", "u");
        EXPECT_EQ(ini.toBytes(), c.after) << c.name;
        IniFile again(QStringLiteral("t.ini"));
        // Parses the written bytes again, to show that the added line did not run together with a
        // neighbour and that Host still reads the same.
        again.loadBytes(ini.toBytes());
        EXPECT_EQ(again.readString("Proxy", "Host", "<none>"), ini.readString("Proxy", "Host", "<none>")) << c.name;
        EXPECT_EQ(again.readString("Proxy", "User"), QString("u")) << c.name;
    }
}

// Each row would read back as something else. The first value would bring in a section of its own,
// A=B would be split at the first equals sign into key A, a leading semicolon would make the line
// a comment, and a bracket would spoil the section line.
TEST(IniFileWrite, NamesAndValuesThatWouldBreakTheFileAreRefused) {
    TestHome home;
    const QString path = writeBytes(home.path() + "/w.ini", "[Proxy]\nA=1\n");
    IniFile ini = loaded(path);
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Proxy", "A", "1\n[PathLoader]\nAllowSetProxy=1"},
        {"Proxy", "A", "x\ry"},
        {"Proxy", "A=B", "1"},
        {"Proxy", "", "1"},
        {"Proxy", ";A", "1"},
        {"Proxy", "[A", "1"},
        {"Pro]xy", "A", "1"},
        {"Pro\nxy", "A", "1"},
        {"", "A", "1"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(ini.writeString(c.section, c.key, c.value), IniFileError) << c.section << "/" << c.key;
    // Saving after all the refusals shows that none of them left a partial change in the object.
    ini.save();
    EXPECT_EQ(readBytes(path), "[Proxy]\nA=1\n");
}

TEST(IniFileWrite, FailedSaveIsAnErrorAndLeavesNoFile) {
    TestHome home;
    writeBytes(home.path() + "/blocker", "not a folder");
    IniFile ini(home.path() + "/blocker/w.ini");
    // A path below a plain file counts as missing when loading, so the error is expected from
    // save() and not here.
    ini.load();
    ini.writeString("S", "K", "v");
    try {
        ini.save();
        ADD_FAILURE() << "no error";
    } catch (const IniFileError& e) {
        EXPECT_TRUE(e.message().startsWith("Не удалось записать файл настроек")) << e.message().toStdString();
    }
}

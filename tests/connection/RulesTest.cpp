// The data-side rules of the connection subsystem: HTTP error texts, browser kinds, the browser
// preference files, and the choice of a connection from the path service's answer.
#include "connection/BrowserProxy.h"
#include "connection/PathLoader.h"
#include "connection/TranslateHTTPError.h"

#include "DialogDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The ASSERT leaves only this helper: the failure is recorded, but the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    // Creates the missing parent folders, which QFile::open would not do.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

} // namespace

// A status with a known text decides the result. Otherwise the transport's message is searched for
// known phrases in any letter case, and a message without one comes back unchanged.
TEST(TranslateHTTPError, StatusAndTransportTexts) {
    struct Case {
        int status;
        const char* transport;
        const char* expected;
    };
    // For example, 404 with a "could not be established" message still gives the 404 text, while
    // 504 has no text of its own and keeps "(504) Gateway Timeout".
    const Case cases[] = {
        {400, "(400) Bad Request", "Плохой запрос"},
        {401, "", "Не авторизован"},
        {403, "", "Запрещено"},
        {404, "", "Ресурс не найден"},
        {407, "(407) Proxy Authentication Required", "Необходима авторизация прокси"},
        {408, "", "Время ожидания истекло"},
        {500, "", "Внутренняя ошибка сервера"},
        {502, "", "Плохой шлюз"},
        {503, "", "Сервис недоступен"},
        // A status of its own wins over the transport's text.
        {404, "A connection with the server could not be established", "Ресурс не найден"},
        {0, "A connection with the server could not be established", "Невозможно установить соединение с сервером"},
        {0, "a CONNECTION with the server COULD NOT be established (proxy)", "Невозможно установить соединение с сервером"},
        {0, "The connection with the server was reset", "Соединение с сервером было сброшено"},
        {0, "THE CONNECTION WITH THE SERVER WAS RESET", "Соединение с сервером было сброшено"},
        {504, "(504) Gateway Timeout", "(504) Gateway Timeout"},
        {0, "The server did not answer in time", "The server did not answer in time"},
        {0, "", ""},
    };
    // The literals hold UTF-8 bytes, so the Cyrillic has to go through fromUtf8 on both sides of
    // the comparison.
    for (const Case& c : cases)
        EXPECT_EQ(TranslateHTTPError(c.status, QString::fromUtf8(c.transport)), QString::fromUtf8(c.expected))
            << c.status << " " << c.transport;
}

// The kind comes from the file name without regard to case, and additions such as "-esr" or
// "-stable" do not matter.
TEST(BrowserProxy, KindFromTheExecutableName) {
    struct Case {
        const char* path;
        TBrowserKind kind;
    };
    // "chromium" does not contain "chrome", so it counts as brOther, like an unknown browser or an
    // empty path.
    const Case cases[] = {
        {"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE", brIE},
        {"/usr/lib/firefox-esr/firefox-esr", brFirefox},
        {"/usr/bin/opera", brOpera},
        {"/usr/bin/google-chrome-stable", brChrome},
        {"/usr/bin/chromium", brOther},
        {"/Applications/Safari", brSafari},
        {"/usr/bin/epiphany", brOther},
        {"", brOther},
        // the folder does not count, only the file name
        {"/opt/firefox/chromium", brOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserKindOf(QString::fromUtf8(c.path)), c.kind) << c.path;
}

// A host counts only when the proxy type is 1, and the order of the lines does not matter. The
// port is joined on with a colon if present, but a port without a host gives nothing.
TEST(BrowserProxy, FirefoxPreferenceRules) {
    struct Case {
        const char* name;
        const char* prefs;
        const char* proxy;
    };
    const Case cases[] = {
        {"manual with port",
         "user_pref(\"network.proxy.http\", \"10.0.0.1\");\nuser_pref(\"network.proxy.http_port\", 3128);\n"
         "user_pref(\"network.proxy.type\", 1);\n",
         "10.0.0.1:3128"},
        {"manual without port", "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"proxy.local\");\n",
         "proxy.local"},
        {"type in another case", "USER_PREF(\"NETWORK.PROXY.TYPE\", 1);\nuser_pref(\"network.proxy.http\", \"p\");\n", "p"},
        {"CR LF lines", "user_pref(\"network.proxy.type\", 1);\r\nuser_pref(\"network.proxy.http\", \"p\");\r\n"
                        "user_pref(\"network.proxy.http_port\", 8080);\r\n",
         "p:8080"},
        {"system proxy type", "user_pref(\"network.proxy.type\", 5);\nuser_pref(\"network.proxy.http\", \"p\");\n", ""},
        {"type only as part of a line", "// user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"p\");\n", ""},
        {"no type line", "user_pref(\"network.proxy.http\", \"p\");\n", ""},
        {"port without host", "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http_port\", 3128);\n", ""},
        {"unterminated host entry", "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"p\"", ""},
        {"a host that is no address", "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"a b\nc\");\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirefoxProxyFromPrefs(QString::fromUtf8(c.prefs)), QString::fromUtf8(c.proxy)) << c.name;
}

// Follows profiles.ini to the profile folder and reads prefs.js there. The two prefs.js files stay
// the same throughout; only profiles.ini changes from row to row.
TEST(BrowserProxy, FirefoxProfileFolder) {
    QTemporaryDir dir;
    const QString fx = dir.path() + "/firefox";
    const QByteArray prefs = "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"10.0.0.1\");\n"
                             "user_pref(\"network.proxy.http_port\", 3128);\n";
    // Lies outside the firefox folder, so it can be reached only through the absolute path.
    writeFile(dir.path() + "/abs/prefs.js", prefs);
    writeFile(fx + "/rel.default/prefs.js", prefs);
    struct Case {
        const char* name;
        QByteArray profiles; // empty: no profiles.ini
        const char* proxy;
    };
    // With IsRelative=0, "rel.default" finds nothing although that folder exists under fx, so the
    // flag is obeyed rather than both readings tried. The absolute path is put together here
    // because the temporary folder's name is known only at run time.
    const Case cases[] = {
        {"relative profile", "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=rel.default\n",
         "10.0.0.1:3128"},
        {"absolute profile", QByteArray("[Profile0]\nIsRelative=0\nPath=") + dir.path().toUtf8() + "/abs\n", "10.0.0.1:3128"},
        {"relative path is not absolute", "[Profile0]\nIsRelative=0\nPath=rel.default\n", ""},
        {"profile without prefs.js", "[Profile0]\nIsRelative=1\nPath=missing\n", ""},
        {"no Profile0 section", "[Profile1]\nIsRelative=1\nPath=rel.default\n", ""},
        {"IsRelative that is no number", "[Profile0]\nIsRelative=yes\nPath=rel.default\n", ""},
        {"no profiles.ini", "", ""},
    };
    for (const Case& c : cases) {
        // Without this the "no profiles.ini" row would read the file left by the row before it.
        QFile::remove(fx + "/profiles.ini");
        if (!c.profiles.isEmpty())
            writeFile(fx + "/profiles.ini", c.profiles);
        EXPECT_EQ(FirefoxProxyFromFolder(fx), QString::fromUtf8(c.proxy)) << c.name;
    }
}

// An oversized prefs.js gives no proxy at all, even when its first lines are valid.
TEST(BrowserProxy, FirefoxPrefsLargerThanAnyRealOneGiveNoProxy) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\n");
    // On their own these lines would give the proxy "h", so an empty result must come from the
    // size.
    QByteArray prefs = "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"h\");\n";
    // 17 << 20 is 17,825,792 bytes of padding, or 17 MiB.
    prefs += QByteArray(17 << 20, ' ');
    writeFile(dir.path() + "/p/prefs.js", prefs);
    EXPECT_EQ(FirefoxProxyFromFolder(dir.path()), QString());
}

// The proxy is taken only when "Use HTTP" is on; 0, a missing key or a word such as "on" gives
// none. The server value already carries its port and is returned as written.
TEST(BrowserProxy, OperaPreferenceRules) {
    QTemporaryDir dir;
    const QString first = dir.path() + "/a/operaprefs.ini", second = dir.path() + "/b/operaprefs.ini";
    struct Case {
        const char* name;
        QByteArray firstFile; // empty: missing
        QByteArray secondFile;
        const char* proxy;
    };
    // In "first existing file decides" the first file turns the proxy off and the second offers
    // other:1. The result is empty, so a file that exists ends the search even when it yields no
    // proxy.
    const Case cases[] = {
        {"HTTP proxy on", "[Proxy]\nUse HTTP=1\nHTTP server=10.1.1.1:8080\n", "", "10.1.1.1:8080"},
        {"HTTP proxy off", "[Proxy]\nUse HTTP=0\nHTTP server=10.1.1.1:8080\n", "", ""},
        {"no Use HTTP key", "[Proxy]\nHTTP server=10.1.1.1:8080\n", "", ""},
        {"first existing file decides", "[Proxy]\nUse HTTP=0\n", "[Proxy]\nUse HTTP=1\nHTTP server=other:1\n", ""},
        {"second file when the first is missing", "", "[Proxy]\nUse HTTP=1\nHTTP server=other:1\n", "other:1"},
        {"Use HTTP that is no number", "[Proxy]\nUse HTTP=on\nHTTP server=h:1\n", "", ""},
        {"no file", "", "", ""},
    };
    for (const Case& c : cases) {
        // Both files are removed before each row, since a leftover first file would hide the
        // second.
        QFile::remove(first);
        QFile::remove(second);
        if (!c.firstFile.isEmpty())
            writeFile(first, c.firstFile);
        if (!c.secondFile.isEmpty())
            writeFile(second, c.secondFile);
        EXPECT_EQ(OperaProxyFromFiles({first, second}), QString::fromUtf8(c.proxy)) << c.name;
    }
}

// The executable is reached through a symbolic link, and the candidates must lie beside the link's
// target, not in bin. The order matters too: configuration folder, home folder, then the program's
// folder and its Profile subfolder.
TEST(BrowserProxy, OperaFilesAreLookedForBesideTheRealExecutable) {
    QTemporaryDir dir;
    // The content is irrelevant; the file only has to exist as the link's target.
    writeFile(dir.path() + "/lib/opera/opera", "");
    QDir().mkpath(dir.path() + "/bin");
    ASSERT_TRUE(QFile::link(dir.path() + "/lib/opera/opera", dir.path() + "/bin/opera"));
    const QStringList files = OperaPrefsCandidates("/cfg", "/home/u", dir.path() + "/bin/opera");
    // The temporary path may itself contain links, so the expected folder is made canonical as
    // well. canonicalFilePath returns an empty string for a path that does not exist, so the
    // folder has to be created first.
    const QString real = QFileInfo(dir.path() + "/lib/opera").canonicalFilePath();
    EXPECT_EQ(files, QStringList({"/cfg/opera/operaprefs.ini", "/home/u/.opera/operaprefs.ini",
                                  real + "/operaprefs.ini", real + "/Profile/operaprefs.ini"}));
    // Without an executable only the two per-user places remain.
    EXPECT_EQ(OperaPrefsCandidates("/cfg", "/home/u", QString()).size(), 2);
}

// Line n of the menu belongs to line n of the paths, and tabs separate the addresses within a
// line. The callback is asked only when there is more than one entry, and its answer is an index
// counted from 0.
TEST(PathLoaderChoice, MenuAndPathsGiveTheChosenConnection) {
    struct Case {
        const char* name;
        const char* menu;
        const char* paths;
        // In the first row 7 would be out of range, so success there proves that the answer was
        // not used.
        int choice;          // what the choice dialog answers
        bool asked;          // whether it is shown
        bool ok;
        const char* caption;
        QStringList pathList;
    };
    // In "second of two" choice 1 picks "Боевая" and the line b1 to b4. In "no address line for
    // the entry" the same choice is valid for the menu, but the paths have a single line, so the
    // selection fails.
    const Case cases[] = {
        {"one entry, no choice", "Боевая", "A\tB\tC\tD", 7, false, true, "Боевая", {"A", "B", "C", "D"}},
        {"three addresses", "Боевая", "A\tB\tC", 0, false, true, "Боевая", {"A", "B", "C"}},
        {"second of two", "Учебная\nБоевая", "a1\ta2\nb1\tb2\tb3\tb4", 1, true, true, "Боевая", {"b1", "b2", "b3", "b4"}},
        {"choice closed", "Учебная\nБоевая", "a\nb", -1, true, false, "", {}},
        {"choice out of range", "Учебная\nБоевая", "a\nb", 2, true, false, "", {}},
        {"empty menu", "", "a", 0, false, false, "", {}},
        {"no address line for the entry", "Учебная\nБоевая", "a", 1, true, false, "", {}},
        {"blank address line", "Боевая", "  ", 0, false, false, "", {}},
    };
    for (const Case& c : cases) {
        // Declared anew for each row, so a failed selection is compared with empty values and not
        // with the previous row's result.
        bool asked = false;
        QString caption;
        QStringList paths;
        const bool ok = TPathLoader::SelectConnection(
            QString::fromUtf8(c.menu), QString::fromUtf8(c.paths),
            [&](const QStringList&) {
                // Records that the choice was requested, which the result alone would not show.
                asked = true;
                return c.choice;
            },
            caption, paths);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.name;
        EXPECT_EQ(paths, c.pathList) << c.name;
    }
}

// The type decides which list is used, and the text joins the addresses with CR LF. The steps
// build on one another, because the same loader keeps its type and list throughout.
TEST(PathLoaderChoice, AddressListByType) {
    TPathLoader pl;
    // Taken before any setter is called, as the reference for the later comparisons.
    const QString builtIn = pl.AddressListText();
    EXPECT_EQ(builtIn.split("\r\n").size(), 2);
    for (const QString& url : builtIn.split("\r\n"))
        EXPECT_TRUE(url.endsWith("/scripts/PathLoaderSrv.dll")) << url.toStdString();

    pl.setPathLoaderURL({"http://a/scripts/PathLoaderSrv.dll", "http://b/scripts/PathLoaderSrv.dll"});
    EXPECT_EQ(pl.AddressListText(), builtIn) << "the custom list counts only for plCustom";
    // Switching the type is enough: the list set earlier was kept, although it was not in use.
    pl.setPathLoaderURLType(plCustom);
    EXPECT_EQ(pl.AddressListText(), "http://a/scripts/PathLoaderSrv.dll\r\nhttp://b/scripts/PathLoaderSrv.dll");
    pl.setPathLoaderURL({});
    EXPECT_EQ(pl.AddressListText(), builtIn) << "an empty custom list is the built-in one";
    // The local type has a single address, against two in the built-in list.
    pl.setPathLoaderURLType(plLocal);
    EXPECT_EQ(pl.AddressListText().split("\r\n").size(), 1);
    EXPECT_TRUE(pl.AddressListText().endsWith("/scripts/PathLoaderSrv.dll"));

    // The setter must leave the text unchanged, so About() still returns the component's own
    // string.
    pl.setAbout("other");
    EXPECT_EQ(pl.About(), "PathLoader Client Component v2.02");
}

// The Linux system queries behind the proxy import: system proxy sources, default browser, module name.
#include "platform/AppModule.h"
#include "platform/DefaultBrowser.h"
#include "platform/SystemProxy.h"

#include "DialogDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <thread>
#include <vector>

namespace {

using Answers = QMap<QString, QString>; // "program arg arg" -> output; missing: the tool fails

platform::QueryRunner answering(const Answers& answers, QStringList* asked = nullptr) {
    return [answers, asked](const QString& program, const QStringList& args) -> std::optional<QString> {
        const QString key = (QStringList{program} + args).join(u' ');
        if (asked)
            *asked << key;
        if (!answers.contains(key))
            return std::nullopt;
        return answers.value(key);
    };
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const Answers kGnomeManual = {
    {"gsettings get org.gnome.system.proxy mode", "'manual'"},
    {"gsettings get org.gnome.system.proxy.https host", "'secure.proxy'"},
    {"gsettings get org.gnome.system.proxy.https port", "8443"},
    {"gsettings get org.gnome.system.proxy.http host", "'plain.proxy'"},
    {"gsettings get org.gnome.system.proxy.http port", "3128"},
};

} // namespace

TEST(SystemProxy, AddressFromProxyUrls) {
    struct Case {
        const char* text;
        const char* proxy;
    };
    const Case cases[] = {
        {"http://proxy.local:3128/", "proxy.local:3128"},
        {"http://user:secret@proxy.local:3128", "proxy.local:3128"},
        {"proxy.local:3128", "proxy.local:3128"},
        {"  10.0.0.1  ", "10.0.0.1"},
        {"socks5://[::1]:1080", "[::1]:1080"},
        {"", ""},
        {"http://a b:1", ""},
        {"http://host\x01:1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::proxyAddressFromUrl(QString::fromUtf8(c.text)), QString::fromUtf8(c.proxy)) << c.text;
}

TEST(SystemProxy, SourcesInOrder) {
    QTemporaryDir dir;
    const QString kde = dir.path() + "/kioslaverc";
    struct Case {
        const char* name;
        QMap<QString, QString> env;
        Answers answers;
        QByteArray kdeFile; // empty: missing
        const char* proxy;
    };
    const Case cases[] = {
        {"https_proxy first", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:2"}}, kGnomeManual, "", "s:1"},
        {"then upper case", {{"HTTPS_PROXY", "http://S:1"}, {"http_proxy", "http://p:2"}}, {}, "", "S:1"},
        {"http_proxy", {{"http_proxy", "http://user:pw@p:2"}}, kGnomeManual, "", "p:2"},
        {"unusable variable is skipped", {{"https_proxy", "http://a b"}, {"http_proxy", "p:2"}}, {}, "", "p:2"},
        {"GNOME manual, https first", {}, kGnomeManual, "", "secure.proxy:8443"},
        {"GNOME manual, http only",
         {},
         {{"gsettings get org.gnome.system.proxy mode", "'manual'"},
          {"gsettings get org.gnome.system.proxy.https host", "''"},
          {"gsettings get org.gnome.system.proxy.http host", "'plain.proxy'"},
          {"gsettings get org.gnome.system.proxy.http port", "uint32 3128"}},
         "",
         "plain.proxy:3128"},
        {"GNOME port 0 gives the host", {}, {{"gsettings get org.gnome.system.proxy mode", "'manual'"},
                                              {"gsettings get org.gnome.system.proxy.https host", "'h'"},
                                              {"gsettings get org.gnome.system.proxy.https port", "0"}},
         "", "h"},
        {"GNOME automatic is not manual",
         {},
         {{"gsettings get org.gnome.system.proxy mode", "'auto'"},
          {"gsettings get org.gnome.system.proxy.http host", "'plain.proxy'"}},
         "",
         ""},
        {"KDE manual, space before port", {}, {}, "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.proxy 8080\n",
         "kde.proxy:8080"},
        {"KDE manual, https first", {}, {},
         "[Proxy Settings]\nhttpProxy=http://kde.proxy:8080\nhttpsProxy=http://kde.secure:8443\nProxyType=1\n",
         "kde.secure:8443"},
        {"KDE not manual", {}, {}, "[Proxy Settings]\nProxyType=0\nhttpProxy=http://kde.proxy 8080\n", ""},
        {"KDE key in another section", {}, {}, "[Other]\nProxyType=1\nhttpProxy=http://kde.proxy 8080\n", ""},
        {"nothing", {}, {}, "", ""},
    };
    for (const Case& c : cases) {
        QFile::remove(kde);
        if (!c.kdeFile.isEmpty())
            writeFile(kde, c.kdeFile);
        platform::SystemProxySources s;
        s.env = [&](const char* name) { return c.env.value(QString::fromLatin1(name)); };
        s.run = answering(c.answers);
        s.kdeConfigFile = kde;
        EXPECT_EQ(platform::systemProxy(s), QString::fromUtf8(c.proxy)) << c.name;
    }
}

TEST(DefaultBrowser, DesktopIdFromTheDesktopTools) {
    struct Case {
        const char* name;
        Answers answers;
        const char* id;
    };
    const Case cases[] = {
        {"xdg-settings", {{"xdg-settings get default-web-browser", "firefox-esr.desktop"},
                          {"xdg-mime query default x-scheme-handler/http", "chromium.desktop"}},
         "firefox-esr.desktop"},
        {"xdg-mime for http links", {{"xdg-mime query default x-scheme-handler/http", "chromium.desktop"}}, "chromium.desktop"},
        {"xdg-mime for HTML files", {{"xdg-settings get default-web-browser", ""},
                                     {"xdg-mime query default text/html", "opera.desktop;firefox.desktop"}},
         "opera.desktop"},
        {"a path is not an id", {{"xdg-settings get default-web-browser", "../../evil.desktop"}}, ""},
        {"no desktop suffix", {{"xdg-settings get default-web-browser", "firefox"}}, ""},
        {"nothing associated", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::defaultBrowserDesktopId(answering(c.answers)), QString::fromUtf8(c.id)) << c.name;

    // The tools are started with fixed arguments only.
    QStringList asked;
    platform::defaultBrowserDesktopId(answering({}, &asked));
    EXPECT_EQ(asked, QStringList({"xdg-settings get default-web-browser", "xdg-mime query default x-scheme-handler/http",
                                  "xdg-mime query default text/html"}));
}

TEST(DefaultBrowser, ProgramFromTheDesktopEntry) {
    QTemporaryDir first, second;
    const QString shPath = QStandardPaths::findExecutable("sh");
    struct Case {
        const char* name;
        const char* id;
        QByteArray entry;
        QString program;
    };
    const Case cases[] = {
        {"absolute program", "a.desktop", "[Desktop Entry]\nName=A\nExec=/opt/firefox/firefox %u\n", "/opt/firefox/firefox"},
        {"found on PATH", "b.desktop", "[Desktop Entry]\nExec=sh -c true\n", shPath},
        {"not on PATH stays a name", "c.desktop", "[Desktop Entry]\nExec=no-such-browser-xyz %U\n", "no-such-browser-xyz"},
        {"env prefix", "d.desktop", "[Desktop Entry]\nExec=env MOZ_X=1 A=b /opt/fx/firefox %u\n", "/opt/fx/firefox"},
        {"quoted program", "e.desktop", "[Desktop Entry]\nExec=\"/opt/my browser/opera\" %u\n", "/opt/my browser/opera"},
        {"Exec of another group", "f.desktop", "[Desktop Action new]\nExec=/x/other\n[Desktop Entry]\nExec=/x/main\n", "/x/main"},
        {"TryExec is not Exec", "g.desktop", "[Desktop Entry]\nTryExec=/x/try\n", ""},
        {"missing entry", "missing.desktop", "", ""},
    };
    for (const Case& c : cases)
        if (!c.entry.isEmpty())
            writeFile(second.path() + "/applications/" + c.id, c.entry);
    // An entry in an earlier folder wins.
    writeFile(first.path() + "/applications/a.desktop", "[Desktop Entry]\nExec=/first/firefox\n");
    for (const Case& c : cases) {
        const QString expected = QString::fromUtf8(c.id) == "a.desktop" ? "/first/firefox" : c.program;
        EXPECT_EQ(platform::desktopEntryProgram(c.id, {first.path(), second.path()}), expected) << c.name;
    }
    EXPECT_EQ(platform::desktopEntryProgram("../applications/a.desktop", {first.path() + "/x"}), QString());
}

TEST(AppModule, NameWithAndWithoutFolder) {
    struct Case {
        const char* path;
        bool full;
        const char* name;
    };
    const Case cases[] = {
        {"/opt/vemlodesk/bin/vemlodesk", false, "vemlodesk"},
        {"/opt/vemlodesk/bin/vemlodesk", true, "/opt/vemlodesk/bin/vemlodesk"},
        {"\\\\?\\C:\\Program Files\\VESK\\Brov.exe", false, "Brov"},
        {"\\\\?\\C:\\Program Files\\VESK\\Brov.exe", true, "C:\\Program Files\\VESK\\Brov.exe"},
        {"/opt/my.app/bin/term.v2.exe", false, "term.v2"},
        {"/opt/bin/.hidden", false, ".hidden"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::moduleNameOf(QString::fromUtf8(c.path), c.full), QString::fromUtf8(c.name)) << c.path;
    EXPECT_EQ(platform::appModuleName(false), "connection_tests");
}

TEST(ProcessQuery, ToolsRunWithoutAShellAndFailuresGiveNothing) {
    // Arguments reach the program as they are: no shell expands them.
    EXPECT_EQ(platform::runQuery("printf", {"%s|", "a b", "$(id)", ";true"}), std::optional<QString>("a b|$(id)|;true|"));
    EXPECT_EQ(platform::runQuery("no-such-tool-vemlo", {}), std::nullopt);
    EXPECT_EQ(platform::runQuery("false", {}), std::nullopt);
    EXPECT_EQ(platform::runQuery("sleep", {"10"}, 300), std::nullopt) << "a tool past its deadline gives nothing";
}

// The desktop tools behind the system proxy and the default browser run once per program run, however
// many callers ask and from which threads; the environment's proxy is still read at every call.
TEST(DesktopLookUps, ToolsRunOncePerRunAndTheEnvironmentIsReadEachTime) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString calls = dir.filePath("calls");
    const auto tool = [&](const char* name, const char* answer) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writeFile(path, QStringLiteral("#!/bin/sh\necho %1 >> '%2'\necho \"%3\"\n")
                            .arg(QLatin1String(name), calls, QLatin1String(answer))
                            .toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    tool("gsettings", "'none'");
    tool("xdg-settings", "fakebrowser.desktop");
    writeFile(dir.filePath("share/applications/fakebrowser.desktop"),
              "[Desktop Entry]\nType=Application\nExec=/opt/fake/bin/firefox %u\n");

    const QByteArray oldPath = qgetenv("PATH"), oldData = qgetenv("XDG_DATA_HOME");
    const char* proxyVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    for (const char* v : proxyVars)
        qunsetenv(v);
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    qputenv("XDG_DATA_HOME", dir.filePath("share").toUtf8());

    std::vector<std::thread> askers;
    std::vector<QString> proxies(4, QStringLiteral("unset")), browsers(4);
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&, i] {
            proxies[i] = platform::systemProxy();
            browsers[i] = platform::defaultBrowserPath();
        });
    for (auto& t : askers)
        t.join();
    EXPECT_EQ(proxies, std::vector<QString>(4, QString()));
    EXPECT_EQ(browsers, std::vector<QString>(4, QStringLiteral("/opt/fake/bin/firefox")));

    qputenv("https_proxy", "http://env.proxy:8080");
    EXPECT_EQ(platform::systemProxy(), QStringLiteral("env.proxy:8080"));
    qunsetenv("https_proxy");
    EXPECT_EQ(platform::systemProxy(), QString());
    EXPECT_EQ(platform::defaultBrowserPath(), QStringLiteral("/opt/fake/bin/firefox"));

    qputenv("PATH", oldPath);
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
    QFile log(calls);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList ran = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ran.sort();
    EXPECT_EQ(ran, (QStringList{"gsettings", "xdg-settings"}));
}

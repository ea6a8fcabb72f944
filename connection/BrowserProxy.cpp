/*
 * Reads the proxy settings of the system and of the default browser, and yields an empty string
 * wherever no usable setting is found. GetDefaultBrowserProxy classifies the default browser by
 * its file name, then goes to Firefox's profile files, Opera's ini file or the system proxy. The
 * Get functions supply the real folders, while the functions they call take folders, file lists or
 * text as arguments and so can be run on given input. No state is kept between calls: each call
 * reads the files again.
 */
#include "connection/BrowserProxy.h"

#include "base/IniFile.h"
#include "platform/AppModule.h"
#include "platform/DefaultBrowser.h"
#include "platform/Folders.h"
#include "platform/SystemProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Preference files are a few hundred kilobytes at most; anything far larger is not one.
constexpr qint64 kMaxPrefsBytes = 16 << 20;

// The size is checked before opening, so an oversized file is never loaded. Reading one byte
// beyond the limit catches a file that grew after that check: 16 MiB + 1 bytes read means false,
// with bytes already filled.
bool readSmallFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.exists() || file.size() > kMaxPrefsBytes || !file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.read(kMaxPrefsBytes + 1);
    return bytes.size() <= kMaxPrefsBytes;
}

// The value after the first occurrence of key up to the next ");", quotes removed, trimmed.
QString prefValue(const QString& prefs, const QString& key) {
    const qsizetype start = prefs.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype from = start + key.size();
    const qsizetype end = prefs.indexOf(QStringLiteral(");"), from);
    if (end < 0)
        return {};
    QString value = prefs.mid(from, end - from);
    value.remove(u'"');
    return value.trimmed();
}

} // namespace

QString GetAppModuleName(bool fullPath) { return platform::appModuleName(fullPath); }

QString GetAppDataFolder() { return platform::appDataFolder(); }

QString GetDefaultBrowserPath() { return platform::defaultBrowserPath(); }

TBrowserKind BrowserKindOf(const QString& browserPath) {
    // Only the file name counts, so a folder called firefox does not decide the kind. An empty
    // path has an empty name and falls through to brOther.
    const QString name = QFileInfo(browserPath).fileName().toLower();
    if (name.contains(QStringLiteral("iexplore")))
        return brIE;
    if (name.contains(QStringLiteral("firefox")))
        return brFirefox;
    if (name.contains(QStringLiteral("opera")))
        return brOpera;
    if (name.contains(QStringLiteral("chrome")))
        return brChrome;
    if (name.contains(QStringLiteral("safari")))
        return brSafari;
    return brOther;
}

TBrowserKind GetDefaultBrowserKind() { return BrowserKindOf(GetDefaultBrowserPath()); }

QString GetSystemProxy() { return platform::systemProxy(); }

QString FirefoxProxyFromPrefs(const QString& prefs) {
    bool manual = false;
    // Type 1 is Firefox's manual proxy setting. Without that line the host and port may still be
    // in the file from earlier use, so they must not be read. Trimming also drops the CR of a CR
    // LF file.
    for (const QString& line : prefs.split(u'\n')) {
        if (line.trimmed().compare(QStringLiteral("user_pref(\"network.proxy.type\", 1);"), Qt::CaseInsensitive) ==
            0) {
            manual = true;
            break;
        }
    }
    if (!manual)
        return {};
    const QString host = prefValue(prefs, QStringLiteral("user_pref(\"network.proxy.http\","));
    const QString port = prefValue(prefs, QStringLiteral("user_pref(\"network.proxy.http_port\","));
    // A port without a host is no proxy.
    if (host.isEmpty())
        return {};
    return platform::checkedProxyAddress(port.isEmpty() ? host : host + u':' + port);
}

QString FirefoxProxyFromFolder(const QString& firefoxFolder) {
    try {
        vemlo::IniFile profiles(firefoxFolder + QStringLiteral("/profiles.ini"));
        profiles.load();
        if (!profiles.exists())
            return {};
        const QString path = profiles.readString(QStringLiteral("Profile0"), QStringLiteral("Path"));
        if (path.isEmpty())
            return {};
        // A relative path is joined to the folder of profiles.ini, with backslashes turned into
        // slashes. With IsRelative missing or 0 the path is used exactly as written.
        QString profile = path;
        if (profiles.readInteger(QStringLiteral("Profile0"), QStringLiteral("IsRelative"), 0) > 0)
            profile = firefoxFolder + u'/' + QString(path).replace(u'\\', u'/');
        QByteArray bytes;
        if (!readSmallFile(profile + QStringLiteral("/prefs.js"), bytes))
            return {};
        return FirefoxProxyFromPrefs(QString::fromUtf8(bytes));
    } catch (const vemlo::IniFileError&) {
        return {};
    }
}

QStringList FirefoxFolderCandidates(const QString& home) {
    return {home + QStringLiteral("/.mozilla/firefox"), home + QStringLiteral("/snap/firefox/common/.mozilla/firefox"),
            home + QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox")};
}

QString GetFirefoxProxy() {
    // The first folder with a profiles.ini decides, even when it gives no proxy; later folders are
    // not tried as a fallback.
    for (const QString& folder : FirefoxFolderCandidates(QDir::homePath()))
        if (QFileInfo::exists(folder + QStringLiteral("/profiles.ini")))
            return FirefoxProxyFromFolder(folder);
    return {};
}

QString OperaProxyFromFiles(const QStringList& candidates) {
    // Missing files are skipped, but the first existing one ends the search whatever it holds: too
    // large, unreadable or with its proxy switched off all give an empty result.
    for (const QString& file : candidates) {
        if (!QFileInfo(file).isFile())
            continue;
        try {
            if (QFileInfo(file).size() > kMaxPrefsBytes)
                return {};
            vemlo::IniFile prefs(file);
            prefs.load();
            if (prefs.readInteger(QStringLiteral("Proxy"), QStringLiteral("Use HTTP"), 0) > 0)
                return platform::checkedProxyAddress(
                    prefs.readString(QStringLiteral("Proxy"), QStringLiteral("HTTP server")));
            return {};
        } catch (const vemlo::IniFileError&) {
            return {};
        }
    }
    return {};
}

QStringList OperaPrefsCandidates(const QString& appDataFolder, const QString& home, const QString& browserPath) {
    // The order is the priority for OperaProxyFromFiles: the user's own files come before those
    // beside the program.
    QStringList files{appDataFolder + QStringLiteral("/opera/operaprefs.ini"), home + QStringLiteral("/.opera/operaprefs.ini")};
    if (!browserPath.isEmpty()) {
        // The package's own folder, not the folder of a launcher link on PATH.
        const QFileInfo exe(browserPath);
        const QString dir = (exe.exists() ? QFileInfo(exe.canonicalFilePath()) : exe).absolutePath();
        files << dir + QStringLiteral("/operaprefs.ini") << dir + QStringLiteral("/Profile/operaprefs.ini");
    }
    return files;
}

QString GetOperaProxy() {
    return OperaProxyFromFiles(OperaPrefsCandidates(GetAppDataFolder(), QDir::homePath(), GetDefaultBrowserPath()));
}

QString GetDefaultBrowserProxy() {
    switch (GetDefaultBrowserKind()) {
    case brFirefox: return GetFirefoxProxy();
    case brOpera: return GetOperaProxy();
    default: return GetSystemProxy();
    }
}

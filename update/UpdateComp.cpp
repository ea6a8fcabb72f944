/*
 * Decides before login whether the program may go on, and hands over to the external updater when
 * it may not. Execute reads the executable's version data, checks the required parameters, asks
 * the service through the splash window and then branches on the code. When the trader agrees to
 * update, startUpdater fetches the download link, checks it and starts the updater's working copy.
 * PrepareFiles must have put that copy in place beforehand, because startUpdater only looks for
 * it.
 */
#include "update/UpdateComp.h"

#include "interfaces/UpdateSrvIntf.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/VersionInfo.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"
#include "soap/ServiceOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

const QString kQuotedBlank = QStringLiteral("\" \"");

// The updater's arguments are positional. An empty value would leave just two separators side by
// side, splitCommand would drop it and the later arguments would move up by one. The quoted blank
// survives as an argument of one blank.
QString orQuotedBlank(const QString& v) { return v.isEmpty() ? kQuotedBlank : v; }

// Text from the service that goes on the updater's command line: a blank, a quote or a control
// character would shift or add the updater's arguments.
bool fitsCommandLine(const QString& v) {
    for (const QChar c : v)
        if (c.isSpace() || c == u'"' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// splitCommand removes the double quotes again, so a folder such as "C:\My Programs" arrives as
// one argument.
bool startDetached(const QString& program, const QString& commandLine, const QString& folder) {
    return QProcess::startDetached(program, QProcess::splitCommand(commandLine), folder);
}

} // namespace

TUpdateComp::TUpdateComp(std::shared_ptr<TUpdateDialogs> dialogs) : FDialogs(std::move(dialogs)) {}

TUpdateComp::~TUpdateComp() = default;

QString TUpdateComp::ExecutableSuffix() {
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

QString TUpdateComp::GetUserAppDir() const { return platform::appDataFolder(); }

// Only the last extension is cut: for /opt/app/trader.exe the marker is /opt/app/trader.loc, for
// a.b.exe it is a.b.loc.
bool TUpdateComp::IsVESKTrader(const QString& strAppPath) const {
    const QFileInfo exe(strAppPath);
    return QFileInfo::exists(exe.dir().filePath(exe.completeBaseName() + QStringLiteral(".loc")));
}

QString TUpdateComp::UpdaterPath(const QString& moduleName) const {
    return QDir(GetUserAppDir()).filePath(QStringLiteral("VESK/%1/VOZovizi%2").arg(moduleName, ExecutableSuffix()));
}

// Each early exit returns 0 as well, so a copy that could not be made does not stop the start-up.
// It shows only later, when startUpdater finds no file at UpdaterPath.
int TUpdateComp::PrepareFiles(const QString& strAppPath) {
    if (IsVESKTrader(strAppPath))
        return 0;
    // The folder is named after the executable without its extension (on Linux there is none to cut).
    const QFileInfo exe(strAppPath);
    // startUpdater builds this path from FModuleName, the internal name of the executable. The
    // copy is found only when that name equals the base name used here.
    const QString target = UpdaterPath(exe.completeBaseName());
    if (!QDir().mkpath(QFileInfo(target).path()))
        return 0;
    // The master copy lies beside the program, or with the installed program's own files.
    const QString prefix = platform::installedPrefix(exe.absoluteFilePath());
    const QDir masterFolder = prefix.isEmpty() ? exe.dir() : QDir(platform::installedLibraryFolder(prefix));
    const QString master = masterFolder.filePath(QStringLiteral("_VOZovizi") + ExecutableSuffix());
    if (!QFileInfo::exists(master))
        return 0;
    // QFile::copy refuses to overwrite, so the old copy has to go first or a newer master would
    // never replace it.
    QFile::remove(target);
    QFile::copy(master, target);
    return 0;
}

QString TUpdateComp::UpdaterCommandLine(const QString& moduleName, const QString& curVersion,
                                        const QString& actVersion, const QString& proxyServer,
                                        const QString& proxyUser, const QString& proxyPass,
                                        const QString& initialDir, const QString& downloadURL, TLanguage language) {
    // The proxy is split at its first colon: "proxy:3128" gives host "proxy" and port 3128. With
    // no colon, or with text that is not a number as in "proxy:abc", the port stays 0.
    QString host = proxyServer;
    int port = 0;
    if (const int colon = proxyServer.indexOf(u':'); colon >= 0) {
        host = proxyServer.left(colon);
        bool ok = false;
        port = proxyServer.mid(colon + 1).toInt(&ok);
        if (!ok)
            port = 0;
    }
    // The order is the updater's argument order and must not change. The folder is quoted because
    // it may contain blanks; the values without quotes must have none.
    return QStringList{moduleName,
                       curVersion,
                       actVersion,
                       orQuotedBlank(host),
                       QString::number(port),
                       orQuotedBlank(proxyUser),
                       orQuotedBlank(proxyPass),
                       u'"' + initialDir + u'"',
                       u'"' + downloadURL + u'"',
                       language == TLanguage::en ? QStringLiteral("en") : QStringLiteral("ru")}
        .join(u' ');
}

int TUpdateComp::Execute() {
    const QString exe = ExeName.isEmpty() ? platform::executablePath() : ExeName;
    FCurVersion = platform::fileVersionString(exe);
    FModuleName = platform::internalName(exe);
    FInitialDir = exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();

    // The order of the entries decides which missing parameter is named first, as the loop stops
    // at the first empty one. Proxy settings are absent because they are optional.
    const std::pair<const QString*, const char*> required[] = {
        {&FModuleName, "InternalName"}, {&FCurVersion, "CurVersion"}, {&SoftwareID, "SoftwareID"},
        {&FInitialDir, "InitialDir"},   {&ServerPath, "ServerPath"},
    };
    for (const auto& [value, name] : required)
        if (value->isEmpty()) {
            FDialogs->ShowError(FModuleName, QStringLiteral("Не задан параметр \"%1\"").arg(QLatin1String(name)));
            return 2;
        }

    int code = 0;
    // Only the version check is inside the try block. startUpdater is called after it, so what it
    // throws leaves Execute.
    try {
        code = runCheck();
    } catch (const std::exception& e) {
        FDialogs->ShowError(FModuleName, QStringLiteral("В процессе проверки версии произошла ошибка: ") +
                                             QString::fromUtf8(e.what()));
        return 2;
    }

    switch (code) {
    case trading::VersionCheck::Outdated:
        if (!FDialogs->AskYesNo(FModuleName, QStringLiteral("Версия программы устарела. Обновить программу?")))
            return 2;
        return startUpdater();
    case trading::VersionCheck::Failed:
        FDialogs->ShowError(FModuleName, FActVersion);
        return 2;
    // Codes other than Outdated and Failed let the program continue.
    default:
        return 0;
    }
}

int TUpdateComp::runCheck() {
    int code = 0;
    QString text;
    FDialogs->RunSplash({SoftwareID, FCurVersion, ServerPath, ProxyServer, ProxyUser, ProxyPass}, code, text);
    // The text has two meanings: with Outdated it is the version to update to and goes on the
    // command line, with Failed it is the error message that Execute shows.
    FActVersion = text;
    return code;
}

int TUpdateComp::startUpdater() {
    IUpdateSrv client(soap::serviceOptions(ServerPath, "IUpdateSrv", ProxyServer, ProxyUser, ProxyPass));
    std::string errMsg;
    int errCode = 0;
    const std::string link = client.GetDownloadLinkNew(SoftwareID.toStdString(), errMsg, errCode);
    if (errCode != 0)
        throw soap::GeneralError(errMsg);
    FDownloadURL = QString::fromStdString(link);

    // Both the link and the version come from the service and end up on a command line. StrictMode
    // rejects malformed addresses, and the scheme test keeps out others such as file: or ftp:.
    const QUrl url(FDownloadURL, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        !fitsCommandLine(FDownloadURL))
        throw soap::GeneralError(QStringLiteral("Некорректная ссылка для загрузки новой версии: %1").arg(FDownloadURL));
    if (!fitsCommandLine(FActVersion))
        throw soap::GeneralError(QStringLiteral("Некорректный номер текущей версии программы: %1").arg(FActVersion));

    const QString updater = UpdaterPath(FModuleName);
    if (!QFileInfo(updater).isFile()) {
        FDialogs->ShowError(FModuleName, QStringLiteral("Невозможно найти файл: ") + updater);
        return 2;
    }
    // This must come before ProxyServer is cut below. UpdaterCommandLine takes the port from the
    // same string, so "proxy:3128" already cut to "proxy" would be passed on with port 0.
    const QString commandLine = UpdaterCommandLine(FModuleName, FCurVersion, FActVersion, ProxyServer, ProxyUser,
                                                   ProxyPass, FInitialDir, FDownloadURL, Language);
    if (const int colon = ProxyServer.indexOf(u':'); colon >= 0) {
        FProxyPort = ProxyServer.mid(colon + 1).toInt();
        ProxyServer = ProxyServer.left(colon);
    } else {
        FProxyPort = 0;
    }
    qCInfo(platform::lcUi) << "starting the updater" << updater; // the command line holds the proxy password
    // A starter set from outside takes precedence over the detached start.
    const TProcessStarter start = ProcessStarter ? ProcessStarter : TProcessStarter(startDetached);
    if (!start(updater, commandLine, QFileInfo(updater).absolutePath())) {
        FDialogs->ShowError(FModuleName, QStringLiteral("Невозможно запустить файл: ") + updater);
        return 2;
    }
    return 1;
}

#pragma once
// TUpdateComp: the update check before login. Asks the update service whether this version is current;
// an outdated terminal may not be used: the trader lets the external updater replace it, or the program
// ends. The check runs on TUpdateThread while the splash window is shown (see TUpdateDialogs).
//
// Threading contract: user-interface thread only.
//
// The updater's command line carries the proxy password, because the updater needs it to download
// through the proxy; it is never logged.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

enum class TLanguage { ru, en };

// What the splash window hands to its worker.
struct TUpdateCheckInputs {
    QString SoftwareID, Version, URL, Proxy, ProxyUserName, ProxyPassword;
};

// The windows of the check; update/UpdateDialogs.h has the real ones, tests may use others.
class TUpdateDialogs {
public:
    virtual ~TUpdateDialogs() = default;
    // Shows the splash window modally; it runs TUpdateThread with the inputs and closes when the worker
    // reports. code/text: the service's iErrCode and strErrMsg, or 1 and the error's text.
    virtual void RunSplash(const TUpdateCheckInputs& inputs, int& code, QString& text) = 0;
    // System-modal box with an error icon.
    virtual void ShowError(const QString& caption, const QString& text) = 0;
    // System-modal Yes/No question; true for Yes.
    virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
};

class TUpdateComp {
public:
    // Starts program with the command line (items separated by blanks, quoted items in double quotes)
    // in folder; true when it started.
    using TProcessStarter = std::function<bool(const QString& program, const QString& commandLine, const QString& folder)>;

    explicit TUpdateComp(std::shared_ptr<TUpdateDialogs> dialogs);
    ~TUpdateComp();

    // Properties.
    QString SoftwareID;
    QString ProxyServer, ProxyUser, ProxyPass;
    QString ServerPath; // base address of the update service (entry 1 of the path loader's Paths)
    TLanguage Language = TLanguage::ru;
    // The executable whose version record is checked; the running program unless set.
    QString ExeName;
    // How the updater is started; QProcess::startDetached with the split command line unless set.
    TProcessStarter ProcessStarter;

    // Prepares the updater's working copy in the user's application-data folder; always 0.
    int PrepareFiles(const QString& strAppPath);
    // 0: continue the start-up; 1: the updater was started, the program must end; 2: the program must
    // end. An error of GetDownloadLinkNew (or a download address that cannot go on a command line) is
    // raised to the caller.
    int Execute();
    // Whether the ".loc" marker next to the executable exists.
    bool IsVESKTrader(const QString& strAppPath) const;
    QString GetUserAppDir() const;

    // The executable suffix of the platform ("" on Linux, ".exe" on Windows).
    static QString ExecutableSuffix();
    // The updater's working copy for a module: <app data>/VESK/<module>/VOZovizi<suffix>.
    QString UpdaterPath(const QString& moduleName) const;
    // The command line of the updater: module, current version, actual version, proxy host, proxy port,
    // proxy user, proxy password, "folder", "download address", ru|en. Empty host, user or password
    // become the three characters quote, blank, quote.
    static QString UpdaterCommandLine(const QString& moduleName, const QString& curVersion, const QString& actVersion,
                                      const QString& proxyServer, const QString& proxyUser, const QString& proxyPass,
                                      const QString& initialDir, const QString& downloadURL, TLanguage language);

    // Read after Execute.
    const QString& ModuleName() const { return FModuleName; }
    const QString& CurVersion() const { return FCurVersion; }
    const QString& ActVersion() const { return FActVersion; }
    const QString& DownloadURL() const { return FDownloadURL; }

private:
    int runCheck();
    int startUpdater();

    std::shared_ptr<TUpdateDialogs> FDialogs;
    QString FModuleName, FCurVersion, FActVersion, FInitialDir, FDownloadURL;
    int FProxyPort = 0;
};

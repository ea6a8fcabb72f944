#pragma once
// TAppSettings: the one settings object of the program, created once and shared by pointer.
//
// Files:
// - program settings file (IniFileName): the executable's path with ".ini" (an installed program:
//   <etc>/vemlodesk/<base name>.ini, platform::installedConfigFolder); read only, and only when it
//   exists. Sections [PathLoader] (MenuID, AllowSetProxy, PathLoaderURLType, PathLoaderURL), [Proxy]
//   (ProxyServer, ProxyUser, ProxyPassword: the administrator's, read as written) and [Global] (Location).
// - per-user settings file (UserIniFileName): <app data>/VESK/<base name>/<base name>.ini, section [Proxy];
//   ProxyPassword is written only in protected form (platform/DataProtection.h); a value stored in clear is
//   still read as the password.
//
// Without a program settings file nothing of either file is read: MenuID empty, AllowSetProxy false,
// PathLoaderURLType 0, no proxy; the per-user file is consulted only when the program file says
// AllowSetProxy (missing key: true).
//
// Errors (an unreadable or malformed program file, an undecryptable stored password, a failed save) go
// to the error sink, and the settings keep what was read before the error. The proxy password never
// reaches the sink or the log.
//
// Threads: written on the user-interface thread only; workers read values that are final before they
// start (ServerURL, proxy values, DataRefreshTime, FormatSettings).
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Number and date format used for every value exchanged with the trading server.
struct TFormatSettings {
    QChar DecimalSeparator = u',';
    QChar ThousandSeparator = u' ';
    QChar DateSeparator = u'.';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");

    // The system locale's settings with the trading server's separators and date format.
    static TFormatSettings forTradingServer();

    // Shortest text of up to 15 significant digits, DecimalSeparator for the point ("12,5", "3", "1E-7").
    QString FloatToStr(double value) const;
    // Decimal number with DecimalSeparator (blanks around it allowed, no group separators); nullopt when
    // the text is not a finite number.
    std::optional<double> TryStrToFloat(const QString& text) const;
    double StrToFloatDef(const QString& text, double defaultValue) const;
    QString DateToStr(const QDate& date) const;
    // Day, month and year separated by DateSeparator (one or two digits for day and month); nullopt for
    // anything else or an impossible date.
    std::optional<QDate> TryStrToDate(const QString& text) const;
};

// PathLoaderURL's list: elements separated by ';'. An element that starts with '"' is quoted and may hold
// ';'; a doubled '"' inside it stands for one '"'; text after the closing quote up to the next ';' is kept.
// Blanks around elements are trimmed; empty elements are dropped; an unterminated quote runs to the end.
QStringList splitPathLoaderURLs(const QString& text);

class TAppSettings {
public:
    using ErrorSink = std::function<void(const QString& message)>;

    // Runs the creation steps: folders and file names, per-user folder created, host facts, version from
    // the executable's version record, DataRefreshTime, FormatSettings, then the settings files. An empty
    // sink means the process default (see setDefaultErrorSink).
    explicit TAppSettings(const QString& exeName, ErrorSink errorSink = {});

    // The sink used by settings objects created without one. Initially it writes a warning to the log;
    // the program entry installs one that shows the standard error box.
    static void setDefaultErrorSink(ErrorSink sink);
    void setErrorSink(ErrorSink sink);

    // Reads ProxyServer, ProxyUser and ProxyPassword from the per-user file (no effect without one).
    void LoadUserSettings();
    // Writes them to the per-user file, the password protected; a failure goes to the error sink and is
    // otherwise ignored (nothing is written when the password cannot be protected).
    void SaveUserSettings();

    const QString& WorkFolder() const { return FWorkFolder; }
    void setWorkFolder(const QString& v) { FWorkFolder = v; }
    const QString& IniFileName() const { return FIniFileName; }
    void setIniFileName(const QString& v) { FIniFileName = v; }
    // No property in the settings' public face; for tests and diagnostics.
    const QString& UserIniFileName() const { return FUserIniFileName; }
    const QString& TempFolderName() const { return FTempFolderName; }
    void setTempFolderName(const QString& v) { FTempFolderName = v; }
    const QString& IPAddress() const { return FIPAddress; }
    void setIPAddress(const QString& v) { FIPAddress = v; }
    const QString& MACAddress() const { return FMACAddress; }
    void setMACAddress(const QString& v) { FMACAddress = v; }
    int Version() const { return FVersion; }
    void setVersion(int v) { FVersion = v; }
    const QString& VersionString() const { return FVersionString; }
    void setVersionString(const QString& v) { FVersionString = v; }
    const QString& AppCaption() const { return FAppCaption; }
    void setAppCaption(const QString& v) { FAppCaption = v; }
    const QString& Place() const { return FPlace; }
    void setPlace(const QString& v) { FPlace = v; }
    const QString& ServerURL() const { return FServerURL; }
    void setServerURL(const QString& v) { FServerURL = v; }
    const QString& ProxyServer() const { return FProxyServer; }
    void setProxyServer(const QString& v) { FProxyServer = v; }
    const QString& ProxyUser() const { return FProxyUser; }
    void setProxyUser(const QString& v) { FProxyUser = v; }
    const QString& ProxyPassword() const { return FProxyPassword; }
    void setProxyPassword(const QString& v) { FProxyPassword = v; }
    int DataRefreshTime() const { return FDataRefreshTime; }
    void setDataRefreshTime(int ms) { FDataRefreshTime = ms; }
    // Limits of every trading-server call, so that a dead peer cannot hang a worker for good: the time
    // to establish the connection, how long the answer may stall without a byte, and how long the whole
    // call may take even while bytes trickle in. Not read from a file.
    int ConnectTimeout() const { return FConnectTimeout; }
    void setConnectTimeout(int ms) { FConnectTimeout = ms; }
    int StallTime() const { return FStallTime; }
    void setStallTime(int seconds) { FStallTime = seconds; }
    int CallDeadline() const { return FCallDeadline; }
    void setCallDeadline(int seconds) { FCallDeadline = seconds; }
    double DeltaTime() const { return FDeltaTime; }
    void setDeltaTime(double days) { FDeltaTime = days; }
    const TFormatSettings& FormatSettings() const { return FFormatSettings; }
    void setFormatSettings(const TFormatSettings& v) { FFormatSettings = v; }
    bool PathAllowSetProxy() const { return FPathAllowSetProxy; }
    void setPathAllowSetProxy(bool v) { FPathAllowSetProxy = v; }
    const QString& PathMenuID() const { return FPathMenuID; }
    void setPathMenuID(const QString& v) { FPathMenuID = v; }
    const QString& PathURL() const { return FPathURL; }
    void setPathURL(const QString& v) { FPathURL = v; }
    int PathURLType() const { return FPathURLType; }
    void setPathURLType(int v) { FPathURLType = v; }

    // The executable's file name without folder and extension ("vemlodesk").
    const QString& BaseName() const { return FBaseName; }

private:
    void readProgramSettings();
    void reportError(const QString& message) const;

    ErrorSink FErrorSink;
    QString FBaseName;
    QString FWorkFolder;
    QString FIniFileName;
    QString FUserIniFileName;
    QString FTempFolderName;
    QString FIPAddress;
    QString FMACAddress;
    int FVersion = 0;
    QString FVersionString;
    QString FAppCaption;
    QString FPlace;
    QString FServerURL;
    QString FProxyServer;
    QString FProxyUser;
    QString FProxyPassword;
    int FDataRefreshTime = 15000;
    int FConnectTimeout = 30000; // ms
    int FStallTime = 120;        // s
    int FCallDeadline = 600;     // s: the largest answer allowed (64 MB) at 1 Mbit/s takes about 540 s
    double FDeltaTime = 0;
    TFormatSettings FFormatSettings;
    bool FPathAllowSetProxy = false;
    QString FPathMenuID;
    QString FPathURL;
    int FPathURLType = 0;
};

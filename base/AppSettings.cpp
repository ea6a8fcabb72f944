/*
 * Works out where the program's settings live, fills one settings object from them and writes back
 * only the proxy values. Construction derives the file names from the executable's path;
 * readProgramSettings then reads the program file and, when that file allows it, hands over to
 * LoadUserSettings for the per-user proxy values. INI errors end in reportError, which picks the
 * object's own sink or the process default. TFormatSettings converts numbers and dates with
 * explicit separators, independently of that flow.
 */
#include "base/AppSettings.h"

#include "base/IniFile.h"
#include "base/Utility.h"
#include "platform/DataProtection.h"
#include "platform/Folders.h"
#include "platform/Network.h"
#include "platform/VersionInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "vemlo.settings")

const QString kPathLoader = QStringLiteral("PathLoader");
const QString kProxy = QStringLiteral("Proxy");
const QString kGlobal = QStringLiteral("Global");
const QString kProxyServer = QStringLiteral("ProxyServer");
const QString kProxyUser = QStringLiteral("ProxyUser");
const QString kProxyPassword = QStringLiteral("ProxyPassword");

// Guards the replacement and the copying of the process-wide sink, which are the two ways it is
// touched.
std::mutex defaultSinkMutex;
TAppSettings::ErrorSink& defaultSink() {
    static TAppSettings::ErrorSink sink = [](const QString& message) {
        qCWarning(lcSettings).noquote() << message;
    };
    return sink;
}

} // namespace

// ---- TFormatSettings ----------------------------------------------------------------------------

TFormatSettings TFormatSettings::forTradingServer() {
    // Starts from the member defaults, so whatever the locale does not supply keeps its fixed
    // value. With a locale that groups by ',' the separator equals the decimal ',' and the default
    // blank stays.
    TFormatSettings f;
    const QString group = QLocale::system().groupSeparator();
    // The group separator must differ from the decimal one, or numbers could not be read back.
    if (group.size() == 1 && group.at(0) != f.DecimalSeparator)
        f.ThousandSeparator = group.at(0);
    const QString time = QLocale::system().timeFormat(QLocale::ShortFormat);
    // The first character that is neither a letter nor a space is taken as the separator: "HH:mm"
    // gives ':'.
    for (const QChar c : time) {
        if (!c.isLetter() && !c.isSpace()) {
            f.TimeSeparator = c;
            break;
        }
    }
    return f;
}

QString TFormatSettings::FloatToStr(double value) const {
    // The 'g' form with 15 digits drops trailing zeros and switches to an exponent for very large
    // or small values, hence the rewriting below.
    QString s = QString::number(value, 'g', 15);
    const qsizetype e = s.indexOf(u'e');
    if (e >= 0) {
        // 1e-07 -> 1E-7, 1e+20 -> 1E20
        QString exponent = s.mid(e + 1);
        const bool negative = exponent.startsWith(u'-');
        if (exponent.startsWith(u'-') || exponent.startsWith(u'+'))
            exponent.remove(0, 1);
        // Stops at one digit, so an exponent is never left empty: "07" becomes "7".
        while (exponent.size() > 1 && exponent.startsWith(u'0'))
            exponent.remove(0, 1);
        s = s.left(e) + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    // Comes last, while the point is still '.': 1.5e+20 has become "1.5E20" and now turns into
    // "1,5E20".
    s.replace(u'.', DecimalSeparator);
    return s;
}

std::optional<double> TFormatSettings::TryStrToFloat(const QString& text) const {
    QString t = vemlo::trimBlanks(text);
    // A point is refused when it is not the separator; otherwise "1.5" would pass as a number
    // after the replacement below.
    if (DecimalSeparator != u'.' && t.contains(u'.'))
        return std::nullopt;
    t.replace(DecimalSeparator, u'.');
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"));
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Text of the right shape can still overflow, as "1E999" does, and then counts as no number.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double TFormatSettings::StrToFloatDef(const QString& text, double defaultValue) const {
    return TryStrToFloat(text).value_or(defaultValue);
}

QString TFormatSettings::DateToStr(const QDate& date) const {
    QString format = ShortDateFormat;
    // The format is written with '.', which stands for whatever DateSeparator holds at the time of
    // the call.
    format.replace(u'.', DateSeparator);
    return date.toString(format);
}

std::optional<QDate> TFormatSettings::TryStrToDate(const QString& text) const {
    // Escaped because a bare '.' in the pattern would match any character and let "1x2x2024"
    // through.
    const QString sep = QRegularExpression::escape(QString(DateSeparator));
    const QRegularExpression re(QStringLiteral("^(\\d{1,2})%1(\\d{1,2})%1(\\d{4})$").arg(sep));
    const auto m = re.match(vemlo::trimBlanks(text));
    if (!m.hasMatch())
        return std::nullopt;
    // The text runs day, month, year while QDate takes year, month, day. The pattern checks only
    // digit counts, so "31.02.2024" gets this far and is refused by isValid.
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// ---- PathLoaderURL list -------------------------------------------------------------------------

QStringList splitPathLoaderURLs(const QString& text) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Each pass takes one element and moves past its ';'. For "a;b";c the quoted part gives a;b,
    // the next ';' ends the element, and the second pass gives c. The bound includes n, so text
    // ending in ';' gets one more pass, whose empty element is dropped.
    while (i <= n) {
        while (i < n && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        QString element;
        if (i < n && text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    // Two quotes in a row add one and stay inside the quoted part; a single quote
                    // closes it.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        element += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                element += text[i++];
            }
        }
        // The search starts after the closing quote, so a ';' inside the quotes never ends the
        // element.
        const qsizetype semicolon = text.indexOf(u';', i);
        const qsizetype end = semicolon < 0 ? n : semicolon;
        element += text.mid(i, end - i);
        element = vemlo::trimBlanks(element);
        if (!element.isEmpty())
            out.append(element);
        // Without a further ';' end is n, so i becomes n + 1 and the loop stops.
        i = end + 1;
    }
    return out;
}

// ---- TAppSettings -------------------------------------------------------------------------------

void TAppSettings::setDefaultErrorSink(ErrorSink sink) {
    std::lock_guard lock(defaultSinkMutex);
    // An empty sink restores the log warning, so reportError always finds something to call.
    defaultSink() = sink ? std::move(sink) : [](const QString& message) {
        qCWarning(lcSettings).noquote() << message;
    };
}

void TAppSettings::setErrorSink(ErrorSink sink) {
    FErrorSink = std::move(sink);
}

void TAppSettings::reportError(const QString& message) const {
    if (FErrorSink) {
        FErrorSink(message);
        return;
    }
    ErrorSink sink;
    {
        // The sink is copied under the lock and called after its release. A sink may show a dialog
        // or set a new default; calling it with the mutex held would block other threads or
        // deadlock on itself.
        std::lock_guard lock(defaultSinkMutex);
        sink = defaultSink();
    }
    sink(message);
}

// The order matters: the sink is in place before anything can fail, and the files are read last
// because their names are built in the earlier steps.
TAppSettings::TAppSettings(const QString& exeName, ErrorSink errorSink) : FErrorSink(std::move(errorSink)) {
    // 1. The executable's folder and the program settings file beside it.
    const QFileInfo exe(exeName);
    // Only the last extension is cut, so "a.b.exe" gives "a.b".
    FBaseName = exe.completeBaseName();
    FWorkFolder = QDir::toNativeSeparators(exe.absolutePath());
    // FWorkFolder ends with a separator in every case; a root folder already has one and must not
    // get a second.
    if (!FWorkFolder.endsWith(QDir::separator()))
        FWorkFolder += QDir::separator();
    FIniFileName = QDir::toNativeSeparators(exe.absolutePath() + u'/' + FBaseName + QStringLiteral(".ini"));
    // An installed program keeps the administrator's file where the system keeps settings, not beside a
    // system-wide executable.
    if (const QString prefix = platform::installedPrefix(exe.absoluteFilePath()); !prefix.isEmpty())
        FIniFileName = QDir::toNativeSeparators(platform::installedConfigFolder(prefix) + u'/' + FBaseName +
                                                QStringLiteral(".ini"));

    // 2. The per-user file; its folder is made now so that saving later needs no more than a write.
    const QString appData = platform::appDataFolder();
    // If either part is empty, FUserIniFileName stays empty, and loading and saving user settings
    // both return at once.
    if (!appData.isEmpty() && !FBaseName.isEmpty()) {
        const QString folder = appData + QStringLiteral("/VESK/") + FBaseName;
        FUserIniFileName = QDir::toNativeSeparators(folder + u'/' + FBaseName + QStringLiteral(".ini"));
        // A failure here is only logged and the file name is kept, so start-up goes on.
        if (!QDir().mkpath(folder))
            qCWarning(lcSettings) << "cannot create the per-user settings folder" << folder;
    }

    // 3. Host facts.
    FTempFolderName = platform::tempFolder();
    FIPAddress = platform::localIPv4Address();
    FMACAddress.clear();

    // 4. The version record of the executable file.
    FVersionString = platform::fileVersionString(exe.absoluteFilePath());
    FVersion = VersionNumber(FVersionString);

    // 5., 6.
    FDataRefreshTime = 15000;
    FFormatSettings = TFormatSettings::forTradingServer();

    // 7.
    readProgramSettings();
}

void TAppSettings::readProgramSettings() {
    if (!QFileInfo::exists(FIniFileName))
        return;
    // Each value is stored as soon as it is read, so an error keeps everything before it.
    try {
        vemlo::IniFile ini(FIniFileName);
        ini.load();
        FPathMenuID = ini.readString(kPathLoader, QStringLiteral("MenuID"));
        FPathAllowSetProxy = ini.readBool(kPathLoader, QStringLiteral("AllowSetProxy"), true);
        // Text that is not an integer throws here: the menu ID and the AllowSetProxy flag stay
        // set, while the proxy values and the location are not read.
        FPathURLType = ini.readInteger(kPathLoader, QStringLiteral("PathLoaderURLType"), 0);
        if (FPathURLType == 2)
            FPathURL = ini.readString(kPathLoader, QStringLiteral("PathLoaderURL"));
        if (FPathAllowSetProxy) {
            // LoadUserSettings catches its own INI errors, so a bad per-user file does not keep
            // the location below from being read.
            LoadUserSettings();
        } else {
            // The administrator's file: its password is read as written.
            FProxyServer = ini.readString(kProxy, kProxyServer);
            FProxyUser = ini.readString(kProxy, kProxyUser);
            FProxyPassword = ini.readString(kProxy, kProxyPassword);
        }
        FPlace = ini.readString(kGlobal, QStringLiteral("Location"));
    } catch (const vemlo::IniFileError& e) {
        reportError(e.message());
    }
}

void TAppSettings::LoadUserSettings() {
    if (FUserIniFileName.isEmpty())
        return;
    try {
        vemlo::IniFile ini(FUserIniFileName);
        ini.load();
        // A missing key reads as an empty string, so after a successful load nothing of the
        // previous proxy values remains.
        FProxyServer = ini.readString(kProxy, kProxyServer);
        FProxyUser = ini.readString(kProxy, kProxyUser);
        const platform::SecretResult password = platform::unprotect(ini.readString(kProxy, kProxyPassword));
        if (password.ok) {
            FProxyPassword = password.text;
        } else {
            // An old password must not stay paired with the server and user just read. Those two
            // are kept, and the user can enter the password again.
            FProxyPassword.clear();
            reportError(QStringLiteral("Пароль прокси-сервера из файла \"%1\" не прочитан: %2")
                            .arg(FUserIniFileName, password.error));
        }
    } catch (const vemlo::IniFileError& e) {
        reportError(e.message());
    }
}

void TAppSettings::SaveUserSettings() {
    if (FUserIniFileName.isEmpty())
        return;
    QString storedPassword;
    // An empty password skips protection and is stored as an empty value, which also wipes one
    // saved earlier.
    if (!FProxyPassword.isEmpty()) {
        const platform::SecretResult protectedPassword = platform::protect(FProxyPassword);
        if (!protectedPassword.ok) {
            reportError(QStringLiteral("Настройки прокси-сервера не сохранены: не удалось защитить пароль (%1)")
                            .arg(protectedPassword.error));
            // Leaves before the file is touched, so server and user are not saved either and the
            // old trio stays consistent.
            return;
        }
        storedPassword = protectedPassword.text;
    }
    try {
        vemlo::IniFile ini(FUserIniFileName);
        // save() replaces the whole file, so its present lines must be loaded first or everything
        // but the three proxy keys would be lost. If loading throws, save() is not reached and the
        // file stays as it was.
        ini.load();
        ini.writeString(kProxy, kProxyServer, FProxyServer);
        ini.writeString(kProxy, kProxyUser, FProxyUser);
        ini.writeString(kProxy, kProxyPassword, storedPassword);
        ini.save();
    } catch (const vemlo::IniFileError& e) {
        reportError(e.message());
    }
}

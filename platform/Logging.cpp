#include "platform/Logging.h"

#include "platform/Folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

namespace platform {

Q_LOGGING_CATEGORY(lcSoap, "vemlo.soap")
Q_LOGGING_CATEGORY(lcTransport, "vemlo.transport")
Q_LOGGING_CATEGORY(lcWorkers, "vemlo.workers")
Q_LOGGING_CATEGORY(lcLogin, "vemlo.login")
Q_LOGGING_CATEGORY(lcUi, "vemlo.ui")

namespace {

bool isSecretName(QStringView name) {
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon >= 0)
        name = name.mid(colon + 1);
    const QString lower = name.toString().toLower();
    if (lower.contains(u"password") || lower.contains(u"signature") || lower.endsWith(u"sessionkey"))
        return true;
    QStringView bare = name;
    if (lower.startsWith(u"p_") || lower.startsWith(u"v_"))
        bare = bare.mid(2);
    const QString bareLower = bare.toString().toLower();
    if (bareLower == u"pin" || bareLower.startsWith(u"pin_") || bareLower.startsWith(u"pincode") ||
        bareLower.endsWith(u"_pin") || bareLower.endsWith(u"pincode") || bareLower.endsWith(u"pin_code"))
        return true;
    // CamelCase: UserPin, CardPIN, PinValue.
    return bare.endsWith(u"PIN") || bare.endsWith(u"Pin") || bare.startsWith(u"Pin") || bare.startsWith(u"PIN");
}

QString replaceMatches(const QString& text, const QRegularExpression& re, int nameGroup, int valueGroup,
                       const QString& replacement) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!isSecretName(m.capturedView(nameGroup)) || m.capturedLength(valueGroup) == 0)
            continue;
        out += QStringView(text).mid(last, m.capturedStart(valueGroup) - last);
        out += replacement;
        last = m.capturedEnd(valueGroup);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// ---- file log ---------------------------------------------------------------------------------

struct FileLog {
    std::mutex mutex;
    QFile file;
    FileLogOptions options;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

FileLog& fileLog() {
    static FileLog log;
    return log;
}

const char* typeName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

bool openLogFile(FileLog& log) {
    log.file.setFileName(log.options.filePath);
    if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    log.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void rotate(FileLog& log) {
    log.file.close();
    const QString base = log.options.filePath;
    QFile::remove(base + u'.' + QString::number(log.options.keepFiles));
    for (int i = log.options.keepFiles - 1; i >= 1; --i)
        QFile::rename(base + u'.' + QString::number(i), base + u'.' + QString::number(i + 1));
    if (log.options.keepFiles > 0)
        QFile::rename(base, base + QStringLiteral(".1"));
    else
        QFile::remove(base);
    openLogFile(log);
}

// Set while this thread writes the file: a message raised on the way (by the file layer) goes only to
// the previous handler instead of re-entering the lock.
thread_local bool writing = false;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    FileLog& log = fileLog();
    const QString masked = maskSecrets(message);
    QtMessageHandler previous = nullptr;
    if (writing) {
        previous = log.previous;
    } else {
        writing = true;
        std::lock_guard lock(log.mutex);
        previous = log.previous;
        const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                         QLatin1String(typeName(type)),
                                         QLatin1String(context.category ? context.category : "default"), masked)
                                    .toUtf8();
        if (log.file.isOpen() && log.file.size() > 0 && log.file.size() + line.size() > log.options.maxBytes)
            rotate(log);
        if (log.file.isOpen()) {
            log.file.write(line);
            log.file.flush();
        }
        writing = false;
    }
    if (previous)
        previous(type, context, masked);
}

QString defaultLogFilePath() {
    return stateFolder() + QStringLiteral("/Vemlodesk/vemlodesk.log");
}

} // namespace

QString logFilePath() {
    FileLog& log = fileLog();
    std::lock_guard lock(log.mutex);
    return log.file.isOpen() ? log.options.filePath : defaultLogFilePath();
}

QString maskSecrets(const QString& text) {
    static const QString stars = QStringLiteral("***");
    // <ns:Name attr="...">value</ns:Name>; values of secret fields hold no markup.
    static const QRegularExpression xmlElement(
        QStringLiteral(R"re(<((?:[A-Za-z_][\w.\-]*:)?([A-Za-z_][\w.\-]*))(?:\s[^<>]*)?>([^<]*)</\1\s*>)re"));
    // Name="value" or Name='value' (XML attributes and similar).
    static const QRegularExpression quotedAttr(
        QStringLiteral(R"re(([A-Za-z_][\w.:\-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
    // "name": "value" or "name": 1234 (JSON).
    static const QRegularExpression jsonMember(
        QStringLiteral(R"re("([^"\\]+)"\s*:\s*(\"(?:[^"\\]|\\.)*\"|-?[0-9][0-9.eE+\-]*))re"));
    // Name=value up to a blank, '&' or ';' (query strings, INI lines).
    static const QRegularExpression bareAssign(
        QStringLiteral(R"re((?<![\w.:\-])([A-Za-z_][\w.\-]*)=(?!["'])([^\s&;]*))re"));

    QString out = replaceMatches(text, xmlElement, 2, 3, stars);
    out = replaceMatches(out, quotedAttr, 1, 2, stars);
    out = replaceMatches(out, quotedAttr, 1, 3, stars);
    out = replaceMatches(out, jsonMember, 1, 2, QStringLiteral("\"***\""));
    out = replaceMatches(out, bareAssign, 1, 2, stars);
    return out;
}

bool installFileLog(const FileLogOptions& options) {
    FileLog& log = fileLog();
    std::lock_guard lock(log.mutex);
    if (log.file.isOpen())
        log.file.close();
    log.options = options;
    if (log.options.filePath.isEmpty())
        log.options.filePath = defaultLogFilePath();
    if (log.options.maxBytes < 1024)
        log.options.maxBytes = 1024;
    if (log.options.keepFiles < 0)
        log.options.keepFiles = 0;
    QDir().mkpath(QFileInfo(log.options.filePath).path());
    if (!openLogFile(log))
        return false;
    if (!log.installed) {
        log.previous = qInstallMessageHandler(handler);
        log.installed = true;
    }
    return true;
}

void uninstallFileLog() {
    FileLog& log = fileLog();
    std::lock_guard lock(log.mutex);
    if (log.installed) {
        qInstallMessageHandler(log.previous);
        log.installed = false;
        log.previous = nullptr;
    }
    log.file.close();
}

} // namespace platform

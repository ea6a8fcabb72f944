/*
 * Asks the desktop tools for an entry id, then reads that desktop entry to learn which program it
 * starts. defaultBrowserPath joins the steps: the id from defaultBrowserDesktopId goes, with the
 * folders from xdgDataDirs, into desktopEntryProgram, and the result is kept in a static guarded
 * by a mutex. An empty string means "nothing found" at each step, and no step gives a reason for
 * it.
 */
#include "platform/DefaultBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <mutex>
#include <optional>

namespace platform {
namespace {

// The id is later joined into a file path, so slashes are refused and the first character may not
// be a dot or hyphen: "../x.desktop" fails, "firefox-esr.desktop" passes.
bool isDesktopId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._+-]{0,200}\\.desktop$"));
    return re.match(id).hasMatch();
}

// Splits an Exec value into words the way the desktop-entry rules quote them.
QStringList execWords(const QString& exec) {
    QStringList words;
    QString word;
    // `any` records that the current word had an opening quote, so an empty pair of quotes still
    // yields an (empty) word. Backslash escapes count only inside quotes. For example, "/opt/My
    // App/run" in quotes followed by %u gives two words, /opt/My App/run and %u.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = any = true;
        } else if (c.isSpace()) {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty())
        words << word;
    return words;
}

} // namespace

QString defaultBrowserDesktopId(const QueryRunner& run) {
    if (!run)
        return {};
    const QList<QStringList> queries = {
        {QStringLiteral("xdg-settings"), QStringLiteral("get"), QStringLiteral("default-web-browser")},
        {QStringLiteral("xdg-mime"), QStringLiteral("query"), QStringLiteral("default"),
         QStringLiteral("x-scheme-handler/http")},
        {QStringLiteral("xdg-mime"), QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")},
    };
    // The order is the priority: a query that fails, or whose answer is not a valid id, falls
    // through to the next one.
    for (const QStringList& q : queries) {
        const auto answer = run(q.first(), q.mid(1));
        if (!answer)
            continue;
        // Some tools answer several ids separated by ';'; the first one is the default.
        const QString id = answer->section(u';', 0, 0).trimmed();
        if (isDesktopId(id))
            return id;
    }
    return {};
}

QString desktopEntryProgram(const QString& desktopId, const QStringList& dataDirs) {
    if (!isDesktopId(desktopId))
        return {};
    // The first folder that holds the entry decides. If that file is over 1 MiB, cannot be opened
    // or has no Exec line, the result is empty and later folders are not tried.
    for (const QString& dir : dataDirs) {
        QFile file(dir + QStringLiteral("/applications/") + desktopId);
        if (!file.exists())
            continue;
        if (file.size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
            return {};
        bool inEntry = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(u'[')) {
                // Other groups, such as [Desktop Action new-window], can have their own Exec
                // lines, which must not be taken for the main one.
                inEntry = line == u"[Desktop Entry]";
                continue;
            }
            if (!inEntry || !line.startsWith(QStringLiteral("Exec")))
                continue;
            const qsizetype eq = line.indexOf(u'=');
            // The prefix test above also lets through longer keys that begin with Exec; only the
            // exact key counts.
            if (eq < 0 || line.left(eq).trimmed() != u"Exec")
                continue;
            QStringList words = execWords(line.mid(eq + 1).trimmed());
            // "env VAR=value program %u"
            if (!words.isEmpty() && QFileInfo(words.first()).fileName() == u"env") {
                // "env A=1 firefox %u" loses env and A=1, which leaves firefox as the program.
                words.removeFirst();
                while (!words.isEmpty() && words.first().contains(u'='))
                    words.removeFirst();
            }
            if (words.isEmpty())
                return {};
            const QString program = words.first();
            if (QFileInfo(program).isAbsolute())
                return program;
            const QString found = QStandardPaths::findExecutable(program);
            return found.isEmpty() ? program : found;
        }
        return {};
    }
    return {};
}

QStringList xdgDataDirs() {
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    dirs << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString rest = qEnvironmentVariable("XDG_DATA_DIRS");
    if (rest.isEmpty())
        rest = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : rest.split(u':', Qt::SkipEmptyParts))
        dirs << d;
    return dirs;
}

QString defaultBrowserPath() {
    // xdg-settings and xdg-mime are shell scripts that may start a session bus: asked once per run.
    static std::mutex mutex;
    static std::optional<QString> kept;
    std::lock_guard lock(mutex);
    // An empty result is kept too, so a desktop without a default browser is not asked again. The
    // lock is held during the queries, so a second caller waits for the first one's answer.
    if (!kept) {
        const QString id = defaultBrowserDesktopId(
            [](const QString& program, const QStringList& args) { return runQuery(program, args); });
        kept = id.isEmpty() ? QString() : desktopEntryProgram(id, xdgDataDirs());
    }
    return *kept;
}

} // namespace platform

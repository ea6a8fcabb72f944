/*
 * Works out folders from Qt's standard locations, environment variables and the place of the
 * executable. installedConfigFolder and installedLibraryFolder take a prefix of the kind
 * installedPrefix returns; the functions keep no state.
 */
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

QString appDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString documentsFolder() {
    // xdg-user-dirs' DOCUMENTS entry, else ~/Documents; empty only when there is no home at all.
    // The folder may not exist yet: writers create it.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString tempFolder() {
    const QString path = QDir::tempPath();
    if (path.isEmpty() || path.size() > 255)
        return {};
    return path;
}

QString stateFolder() {
    const QString fromEnv = qEnvironmentVariable("XDG_STATE_HOME");
    // The base-directory rules ignore relative paths.
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv))
        return QDir::cleanPath(fromEnv);
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString executablePath() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
    // Resolves the kernel's link to the running program, which works without an application
    // object.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return self;
#endif
    return {};
}

QString installedPrefix(const QString& executable) {
    const QFileInfo exe(executable);
    QDir bin = exe.absoluteDir();
    // cdUp moves `bin` itself: for /opt/x/bin/app it becomes /opt/x, and the marker file is looked
    // up from there.
    if (executable.isEmpty() || bin.dirName() != QLatin1String("bin") || !bin.cdUp())
        return {};
    return QFileInfo::exists(bin.filePath(QStringLiteral("share/vemlodesk/installed"))) ? bin.absolutePath() : QString();
}

QString installedConfigFolder(const QString& prefix) {
    // Cleaning first makes "/usr/" match "/usr". An empty prefix would give /etc/vemlodesk, so
    // callers must check installedPrefix's result before passing it on.
    const QString clean = QDir::cleanPath(prefix);
    return clean == QLatin1String("/usr") ? QStringLiteral("/etc/vemlodesk") : clean + QStringLiteral("/etc/vemlodesk");
}

QString installedLibraryFolder(const QString& prefix) {
    return QDir::cleanPath(prefix) + QStringLiteral("/lib/vemlodesk");
}

} // namespace platform

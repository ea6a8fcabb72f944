#pragma once
// The archive a trader sends to support: recent logs, the settings files with every secret removed, the
// version facts, the platform and the timings of recent server calls, in one zip file.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace platform {

struct DiagnosticsContent {
    // (name in the archive, file on disk); a file that does not exist is left out.
    std::vector<std::pair<QString, QString>> logFiles;
    std::vector<std::pair<QString, QString>> settingsFiles;
    QString versionFacts;  // text, one fact a line
    QString callTimings;   // text, one call a line
};

// The log files the file log writes: the current one and its rotated copies, newest first.
std::vector<std::pair<QString, QString>> currentLogFiles();
// A settings (INI) file's text with the value of every secret key replaced by "***" (and masked as the
// log is), so that no password reaches the archive whatever its name.
QString settingsWithoutSecrets(const QString& text);
// The platform: system, kernel, architecture, Qt.
QString platformFacts();

// Writes the archive to `path` (replaced whole or not at all). Returns the error text, Russian, or
// nothing on success.
std::optional<QString> writeDiagnosticsArchive(const QString& path, const DiagnosticsContent& content);

} // namespace platform

#pragma once
// Asks a desktop tool for a fact (gsettings, xdg-settings, xdg-mime): the program is started directly
// with a fixed argument list, never through a shell, and is given a short deadline.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// The tool's standard output, trimmed; empty optional when the tool is not installed, cannot start,
// misses the deadline or exits with a non-zero status.
std::optional<QString> runQuery(const QString& program, const QStringList& args, int timeoutMs = 3000);

// runQuery, or a stand-in for tests.
using QueryRunner = std::function<std::optional<QString>(const QString& program, const QStringList& args)>;

} // namespace platform

#include "platform/ProcessQuery.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

std::optional<QString> runQuery(const QString& program, const QStringList& args, int timeoutMs) {
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(exe, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // A fact is one short line; anything longer is not what was asked for.
    const QByteArray out = process.readAllStandardOutput().left(4096);
    return QString::fromUtf8(out).trimmed();
}

} // namespace platform

/*
 * Builds a zip in memory-sized pieces: each source file is read, masked and added as one entry,
 * and libarchive hands the packed bytes to a QSaveFile through writeToSaveFile.
 * writeDiagnosticsArchive drives this, using readCapped for input, settingsWithoutSecrets for
 * settings and maskSecrets for logs. The archive must be closed before the file is committed; a
 * failure before the commit leaves what was at the target path as it was.
 */
#include "platform/DiagnosticsArchive.h"

#include "platform/Logging.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace platform {

namespace {

// What the archive's files may hold at most: the log keeps 2 MiB a file, so this only guards the archive
// against a file that grew out of all proportion.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// `ok` tells an unreadable file from an empty one, since both return empty data. A 20 MiB file is
// read from offset 4 MiB, which gives its last 16 MiB.
QByteArray readCapped(const QString& path, bool& ok) {
    QFile f(path);
    ok = f.open(QIODevice::ReadOnly);
    if (!ok)
        return {};
    if (f.size() > kMaxFileBytes)
        f.seek(f.size() - kMaxFileBytes); // the newest part of the file
    return f.readAll();
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A short write is reported as -1, so libarchive fails the operation and does not carry on with a
// damaged archive.
la_ssize_t writeToSaveFile(archive*, void* client, const void* buffer, size_t length) {
    auto* file = static_cast<QSaveFile*>(client);
    const qint64 written = file->write(static_cast<const char*>(buffer), qint64(length));
    return written == qint64(length) ? la_ssize_t(written) : -1;
}

} // namespace

std::vector<std::pair<QString, QString>> currentLogFiles() {
    const QString base = logFilePath();
    std::vector<std::pair<QString, QString>> files;
    const QString name = QFileInfo(base).fileName();
    // Only names are built here, base, base.1 up to base.9, without looking at the disk;
    // writeDiagnosticsArchive skips those that do not exist.
    files.emplace_back(name, base);
    for (int i = 1; i <= 9; ++i)
        files.emplace_back(name + u'.' + QString::number(i), base + u'.' + QString::number(i));
    return files;
}

QString settingsWithoutSecrets(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        // Section headers, comments and lines without a key are left to the masking of the whole
        // text at the end.
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.trimmed().startsWith(u';'))
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // The log's own rule decides which names are secret (the probe value is masked or not); a value
        // in protected form is removed whatever its key is called.
        const QString probe = key + QStringLiteral("=x");
        // The key is tried with the fixed value "x", so the decision rests on the key's name and
        // not on what the real value looks like.
        const bool secretName = !key.isEmpty() && maskSecrets(probe) != probe;
        // "proxy=vemlo-dp1:ss:AAAA" becomes "proxy=***". An empty value stays empty, which shows
        // support that nothing was set. Splitting on \n leaves a Windows line's \r at its end, so
        // it is put back.
        if (secretName || value.startsWith(QStringLiteral("vemlo-dp1:")))
            line = line.left(eq + 1) + (value.isEmpty() ? QString() : QStringLiteral("***")) +
                   (line.endsWith(u'\r') ? QStringLiteral("\r") : QString());
    }
    return maskSecrets(lines.join(u'\n'));
}

QString platformFacts() {
    return QStringLiteral("system: %1\nkernel: %2 %3\narchitecture: %4\nqt: %5\nwritten: %6\n")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
             QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
}

std::optional<QString> writeDiagnosticsArchive(const QString& path, const DiagnosticsContent& content) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so each early
    // return below drops the partial archive.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Не удалось создать файл архива %1: %2").arg(path, file.errorString());

    // Declared after `file` so that it is destroyed first: freeing an archive that was not closed
    // can still write through the callback into `file`.
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_open2(a.get(), &file, nullptr, writeToSaveFile, nullptr, nullptr) != ARCHIVE_OK)
        return QStringLiteral("Не удалось начать архив %1.").arg(path);

    const auto now = QDateTime::currentSecsSinceEpoch();
    // Adds one regular file entry. The size has to be set before the header is written, and empty
    // data needs the header alone. Mode 0600 keeps extracted files private to their owner.
    auto add = [&](const QString& name, const QByteArray& data) -> bool {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        const QByteArray utf8Name = name.toUtf8();
        archive_entry_set_pathname_utf8(entry.get(), utf8Name.constData());
        archive_entry_set_size(entry.get(), data.size());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_mtime(entry.get(), now, 0);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            return false;
        return data.isEmpty() || archive_write_data(a.get(), data.constData(), size_t(data.size())) == data.size();
    };

    QStringList missing;
    // The chain stops at the first failed entry; `ok` then stays false, both loops end at once and
    // the error branch below runs.
    bool ok = add(QStringLiteral("version.txt"), content.versionFacts.toUtf8()) &&
              add(QStringLiteral("platform.txt"), platformFacts().toUtf8()) &&
              add(QStringLiteral("server-calls.tsv"), content.callTimings.toUtf8());
    for (const auto& [name, source] : content.logFiles) {
        if (!ok)
            break;
        // An absent file is normal, for example a log that has not rotated yet, and is passed over
        // silently. One that exists but cannot be opened is listed in unreadable.txt, and the
        // archive is still made.
        if (!QFileInfo::exists(source))
            continue;
        bool read = false;
        const QByteArray data = readCapped(source, read);
        // The log is masked when written; masking again costs little and covers a log of an older build.
        if (read)
            ok = add(QStringLiteral("logs/") + name, maskSecrets(QString::fromUtf8(data)).toUtf8());
        else
            missing << source;
    }
    for (const auto& [name, source] : content.settingsFiles) {
        if (!ok)
            break;
        if (!QFileInfo::exists(source))
            continue;
        bool read = false;
        const QByteArray data = readCapped(source, read);
        if (read)
            ok = add(QStringLiteral("settings/") + name, settingsWithoutSecrets(QString::fromUtf8(data)).toUtf8());
        else
            missing << source;
    }
    if (ok && !missing.isEmpty())
        ok = add(QStringLiteral("unreadable.txt"), missing.join(u'\n').toUtf8());
    // Closing writes the zip's central directory, so it has to succeed before the commit.
    if (!ok || archive_write_close(a.get()) != ARCHIVE_OK) {
        // libarchive's own text is English; the trader gets ours, the log gets both.
        qCWarning(lcUi) << "diagnostics archive failed:" << (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
        file.cancelWriting();
        return QStringLiteral("Не удалось записать архив %1 (нет места на диске или нет доступа).").arg(path);
    }
    if (!file.commit())
        return QStringLiteral("Не удалось сохранить архив %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

} // namespace platform

/*
 * Answers lookups in a sheet's sparse maps and merge list, registers formats without duplicates,
 * and saves a workbook to disk. Lookups report a missing item as a null pointer or an empty
 * optional and add nothing. Saving builds all the bytes in memory first, then checks the target,
 * and only then opens a file.
 */
#include "xls/Workbook.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace xls {

const Cell* Sheet::cell(int row, int column) const {
    const auto it = cells_.find({row, column});
    return it == cells_.end() ? nullptr : &it->second;
}

// Scans the merges in the order they were added. The pointer refers into the vector, so a later
// merge() can invalidate it.
const Range* Sheet::mergeStartingAt(int row, int column) const {
    const auto it = std::find_if(merges_.begin(), merges_.end(), [&](const Range& r) {
        return r.firstRow == row && r.firstColumn == column;
    });
    return it == merges_.end() ? nullptr : &*it;
}

std::optional<int> Sheet::columnWidth(int column) const {
    const auto it = widths_.find(column);
    return it == widths_.end() ? std::nullopt : std::optional<int>(it->second);
}

std::optional<double> Sheet::rowHeight(int row) const {
    const auto it = heights_.find(row);
    return it == heights_.end() ? std::nullopt : std::optional<double>(it->second);
}

// Formats are only ever appended, so an index handed out earlier stays valid.
int Workbook::addFormat(const Format& format) {
    const auto it = std::find(formats_.begin(), formats_.end(), format);
    if (it != formats_.end())
        return int(it - formats_.begin());
    formats_.push_back(format);
    return int(formats_.size() - 1);
}

bool save(const Workbook& workbook, const QString& path, QString* error) {
    QString reason;
    // An empty result is the failure signal, and it returns before the disk is touched.
    const QByteArray bytes = write(workbook, &reason);
    if (bytes.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // A file or folder marked read-only is kept even where the process could replace or write it (as root,
    // or by renaming over the file): the mark is the user's.
    const QFileInfo target(path);
    // A folder that does not exist passes the checks below and fails at open() instead, with the
    // general message.
    const QFileInfo folder(target.absolutePath());
    QString refusal;
    if (target.isDir())
        refusal = QStringLiteral("на его месте папка");
    else if (target.exists() && !(target.permissions() & QFileDevice::WriteOwner))
        refusal = QStringLiteral("файл доступен только для чтения");
    else if (folder.isDir() && !(folder.permissions() & QFileDevice::WriteOwner))
        refusal = QStringLiteral("папка доступна только для чтения");
    if (!refusal.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл %1: %2")
                         .arg(QDir::toNativeSeparators(path), refusal);
        return false;
    }
    // QSaveFile writes beside the target and renames over it only when everything was written.
    QSaveFile file(path);
    // The order matters: after a short write commit() is not reached, and the destructor of
    // QSaveFile discards the temporary file, leaving an existing target as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл %1: нет доступа к папке или нет места на диске")
                         .arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

} // namespace xls

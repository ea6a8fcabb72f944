/*
 * Derives a display name from a module path by plain text handling, without looking at the disk.
 */
#include "platform/AppModule.h"

#include "platform/Folders.h"

#include <QFileInfo>

#include <algorithm>

namespace platform {

QString moduleNameOf(const QString& path, bool fullPath) {
    QString p = path;
    if (p.startsWith(QStringLiteral("\\\\?\\")))
        p = p.mid(4);
    if (fullPath)
        return p;
    // Both separators: the name may come from either platform.
    const qsizetype sep = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    const QString name = p.mid(sep + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last extension goes: "a.b.exe" gives "a.b". A name whose only dot comes first, such
    // as ".profile", stays whole.
    return dot > 0 ? name.left(dot) : name;
}

QString appModuleName(bool fullPath) { return moduleNameOf(executablePath(), fullPath); }

} // namespace platform

#pragma once
// The program module's name, as dialogs and support mails show it.
#include <QString>

namespace platform {

// path with a leading long-path prefix (\\?\) removed; without fullPath, the file name without folder
// and extension.
QString moduleNameOf(const QString& path, bool fullPath);
// moduleNameOf(the running executable).
QString appModuleName(bool fullPath);

} // namespace platform

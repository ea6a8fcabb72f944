#pragma once
// The user's folders and the running program's path, as the rest of the program needs them.
#include <QString>

namespace platform {

// Roaming application data: the XDG config home ($XDG_CONFIG_HOME, else ~/.config). No trailing separator.
QString appDataFolder();
// The user's documents folder; empty when it cannot be resolved.
QString documentsFolder();
// The temporary folder; empty when it is unknown or longer than 255 characters.
QString tempFolder();
// The XDG state home ($XDG_STATE_HOME, else ~/.local/state), where logs go.
QString stateFolder();
// Full path of the running executable; empty before QCoreApplication exists and /proc is unavailable.
QString executablePath();

// The prefix of an installed program: the executable sits in <prefix>/bin and <prefix>/share/vemlodesk/installed
// exists (the install rules put it there). Empty for a program run from its build or unpacked folder.
QString installedPrefix(const QString& executable);
// The administrator's settings folder of an installed program: /etc/vemlodesk for the prefix /usr, else
// <prefix>/etc/vemlodesk. Read only; what the program writes goes to the user's folders.
QString installedConfigFolder(const QString& prefix);
// The folder of the program's own read-only files (the updater's master copy): <prefix>/lib/vemlodesk.
QString installedLibraryFolder(const QString& prefix);

} // namespace platform

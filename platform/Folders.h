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

} // namespace platform

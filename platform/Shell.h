#pragma once
// The shell's "open" action for links, mail and saved files (library vemlo_platform_gui: needs Qt Gui).
#include <QUrl>

namespace platform {

// Opens the URL with the desktop's handler. Only http, https, mailto and file URLs are opened; any
// other scheme (or an invalid URL) is refused and false returned, as is a failure of the desktop.
bool openUrl(const QUrl& url);

// True when openUrl would hand this URL to the desktop.
bool isOpenableUrl(const QUrl& url);

} // namespace platform

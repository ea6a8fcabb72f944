#include "platform/Shell.h"

#include <QDesktopServices>

namespace platform {

bool isOpenableUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"file";
}

bool openUrl(const QUrl& url) {
    // A link from outside (a notice, a server answer) must not start arbitrary handlers.
    if (!isOpenableUrl(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace platform

#include "connection/PathLoader.h"

#include "connection/PathLoaderConfig.h"
#include "connection/PathLoaderConnection.h"
#include "connection/PathLoaderMenu.h"

TPathLoader::TPathLoader(QObject* parent)
    : QObject(parent), FPathLoaderURL(pathloader::defaultURLs()), FSupportMail(pathloader::supportMail()) {}

QString TPathLoader::AddressListText() const {
    QStringList list;
    switch (FPathLoaderURLType) {
    case plLocal: list = pathloader::localURLs(); break;
    case plCustom: list = FPathLoaderURL.isEmpty() ? pathloader::defaultURLs() : FPathLoaderURL; break;
    case plDefault:
    default: list = pathloader::defaultURLs(); break;
    }
    return list.join(QStringLiteral("\r\n"));
}

bool TPathLoader::Execute() {
    FPaths.clear();
    FMenuCaption.clear();
    FBasePath.clear();
    FErrorMessage.clear();
    int index = 0;

    QString menu, paths;
    QString proxy = FProxy, user = FProxyUserName, password = FProxyPassword;
    if (!ShowConnectionDialog(FCaption, AddressListText(), FConnectionDelay, FErrorMessage, paths, menu, password,
                              user, proxy, FMenuID, FSoftwareID, FAllowSetProxy, FSupportMail))
        return false;
    FProxy = proxy;
    FProxyUserName = user;
    FProxyPassword = password;

    // An empty Menu is no entry at all.
    const QStringList entries = menu.isEmpty() ? QStringList() : menu.split(u'\n');
    if (entries.size() > 1)
        index = ShowMenuDialog(FCaption, entries);
    if (index < 0 || index >= entries.size())
        return false;
    FMenuCaption = entries[index];
    const QStringList lines = paths.split(u'\n');
    if (index < lines.size())
        FPaths = lines[index].split(u'\t');
    FBasePath = FPaths.isEmpty() ? QString() : FPaths.first();
    return true;
}

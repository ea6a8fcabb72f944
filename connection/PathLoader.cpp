/*
 * Obtains the list of connections through the connection dialog, lets the user choose one, and
 * keeps its caption and addresses. Execute clears the previous results, shows the dialog, stores
 * the confirmed proxy values and then passes the two returned texts to SelectConnection. Those
 * texts run in parallel: line n of the paths belongs to line n of the menu.
 */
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
    QString menu, paths;
    // The dialog works on copies, and the members take them over after it succeeds. They then stay
    // updated even if the choice of a connection is cancelled.
    QString proxy = FProxy, user = FProxyUserName, password = FProxyPassword;
    if (!ShowConnectionDialog(FCaption, AddressListText(), FConnectionDelay, FErrorMessage, paths, menu, password,
                              user, proxy, FMenuID, FSoftwareID, FAllowSetProxy, FSupportMail))
        return false;
    FProxy = proxy;
    FProxyUserName = user;
    FProxyPassword = password;

    const auto choose = [this](const QStringList& entries) { return ShowMenuDialog(FCaption, entries); };
    if (!SelectConnection(menu, paths, choose, FMenuCaption, FPaths))
        return false;
    // SelectConnection succeeds only with a non-blank line, and split gives at least one element,
    // so first() has something to return.
    FBasePath = FPaths.first();
    return true;
}

bool TPathLoader::SelectConnection(const QString& menu, const QString& paths,
                                   const std::function<int(const QStringList&)>& choose, QString& menuCaption,
                                   QStringList& pathList) {
    // An empty Menu is no entry at all.
    const QStringList entries = menu.isEmpty() ? QStringList() : menu.split(u'\n');
    int index = 0;
    if (entries.size() > 1)
        index = choose(entries);
    if (index < 0 || index >= entries.size())
        return false;
    const QStringList lines = paths.split(u'\n');
    // A connection without a line of addresses has no trading server to go to.
    if (index >= lines.size() || lines[index].trimmed().isEmpty())
        return false;
    menuCaption = entries[index];
    // For menu "A\nB" and paths "a1\ta2\nb1\tb2", index 1 gives caption B and the list b1, b2.
    pathList = lines[index].split(u'\t');
    return true;
}

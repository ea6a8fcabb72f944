#pragma once
// Deployment data of the path loader: the built-in addresses of the path service and the support
// mailbox named in the connection dialog's recommendations.
#include <QStringList>

namespace pathloader {

// Public addresses, tried in order.
inline QStringList defaultURLs() {
    return {QStringLiteral("http://path.vesk.example/scripts/PathLoaderSrv.dll"),
            QStringLiteral("http://path2.vesk.example/scripts/PathLoaderSrv.dll")};
}

// Inside the exchange's own network.
inline QStringList localURLs() { return {QStringLiteral("http://path.vesk.local/scripts/PathLoaderSrv.dll")}; }

inline QString supportMail() { return QStringLiteral("support@vesk.example"); }

} // namespace pathloader

/*
 * Turns Qt settings strings into a UTF-8 HttpOptions, leaving the timeouts, size limits,
 * noProxyFor and cancel flag at their defaults for the caller to change.
 */
#include "soap/ServiceOptions.h"

namespace soap {

HttpOptions serviceOptions(const QString& baseUrl, const char* interfaceName, const QString& proxy,
                           const QString& proxyUser, const QString& proxyPassword) {
    HttpOptions options;
    options.url = (baseUrl.trimmed() + QStringLiteral("/soap/") + QLatin1String(interfaceName)).toStdString();
    options.proxy = proxy.toStdString();
    options.proxyUser = proxyUser.toStdString();
    options.proxyPassword = proxyPassword.toStdString();
    return options;
}

} // namespace soap

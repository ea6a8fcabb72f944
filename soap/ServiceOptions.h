#pragma once
// HTTP options of a start-up service: the address the trader's settings give, the service's own path,
// and the proxy with its credentials.
#include "soap/HttpTransport.h"

#include <QString>

namespace soap {

// url = the base address (blanks cut) + "/soap/" + interfaceName; an empty proxy means the system's.
HttpOptions serviceOptions(const QString& baseUrl, const char* interfaceName, const QString& proxy,
                           const QString& proxyUser, const QString& proxyPassword);

} // namespace soap

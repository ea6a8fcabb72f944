#pragma once
#include <QString>

namespace platform {

// Dotted IPv4 text of the first IPv4 address the host's own name resolves to; empty when the host name
// or the look-up fails.
QString localIPv4Address();

} // namespace platform

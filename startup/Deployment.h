#pragma once
// Identifiers this terminal is deployed with: the software identifier shared by the path loader, the
// update check and the login, and the notice board's own. The exchange registers the same values.
#include <QString>

namespace deployment {

inline QString softwareID() { return QStringLiteral("{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}"); }
inline QString noticeBoardSoftwareID() { return QStringLiteral("{B2D4E6F8-1A3C-4E5F-8071-92A4C6E8F0B1}"); }
inline QString menuID() { return QStringLiteral("VESK"); }

} // namespace deployment

#pragma once
// A field of a server text (UTF-8) as a QString.
#include <QString>

#include <string>
#include <string_view>

namespace demands {

inline QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace demands

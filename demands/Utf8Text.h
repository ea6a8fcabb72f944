#pragma once
// A field of a server text (UTF-8) as a QString.
#include <QString>

#include <string>
#include <string_view>

namespace demands {

inline QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline QString text(const std::string& s) { return QString::fromStdString(s); }

// The bytes of a field that its text is decoded from: QString::fromUtf8 drops a byte-order mark in
// front, so a part joined into a longer text before decoding loses it too.
inline std::string_view decodedBytes(std::string_view s) {
    return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s;
}

} // namespace demands

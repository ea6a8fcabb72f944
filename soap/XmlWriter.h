#pragma once
// Direct XML text output shared by the codec and the WSDL writer (no DOM: the codec writes every call).
#include <cstdint>
#include <string>
#include <string_view>

namespace soap::xml {

// Text content: & < > escaped; CR and other control characters as character references, so a reader's
// line-end normalisation cannot change them.
void appendText(std::string& out, std::string_view text);
// Attribute value inside double quotes: as appendText, plus " ' and the whitespace controls.
void appendAttr(std::string& out, std::string_view text);

void appendInt(std::string& out, std::int64_t v);
// Shortest text that reads back to the same double; '.' separator whatever the locale; INF, -INF, NaN.
void appendDouble(std::string& out, double v);

} // namespace soap::xml

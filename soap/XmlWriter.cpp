/*
 * Appends text, attribute values and numbers to the end of a caller's string, leaving what is
 * already there. Both text functions share one template that looks up each byte in a table.
 * Numbers skip the table: they go through std::to_chars and a stack buffer, as their characters
 * need no escaping.
 */
#include "soap/XmlWriter.h"

#include <charconv>
#include <cmath>

namespace soap::xml {
namespace {

// 0: copy as is; 1: escape in text and attributes; 2: escape in attributes only.
constexpr unsigned char kEscape[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, // \t and \n stay in text
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, // " & '
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, // < >
};

template <bool Attr>
void append(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // First byte not yet written. For a<b, the a is flushed when p reaches <, the entity follows,
    // and run moves on to b.
    const char* run = p;
    while (p != end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 64 up have no listed entry and so are 0, which lets UTF-8 sequences through
        // unchanged.
        const unsigned char e = kEscape[c];
        if (e == 0 || (!Attr && e == 2)) {
            ++p;
            continue;
        }
        out.append(run, p);
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        default: {
            static constexpr char hex[] = "0123456789ABCDEF";
            // CR is 13: the high digit is 0 and the low one D, giving &#x0D;.
            const char ref[] = {'&', '#', 'x', hex[c >> 4], hex[c & 15], ';'};
            out.append(ref, sizeof ref);
        }
        }
        run = ++p;
    }
    out.append(run, end);
}

} // namespace

void appendText(std::string& out, std::string_view text) { append<false>(out, text); }
void appendAttr(std::string& out, std::string_view text) { append<true>(out, text); }

void appendInt(std::string& out, std::int64_t v) {
    // The longest value takes 20 characters, a minus and 19 digits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double v) {
    // to_chars would write nan and inf, which are not the XML Schema spellings.
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? "-INF" : "INF");
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest round trip, never localised
    out.append(buf, r.ptr);
}

} // namespace soap::xml

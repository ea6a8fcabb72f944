// Text-table framing and the field readers over arbitrary bytes: no crash, every view inside the input
// and free of separators, and the same rows as the literal three-step framing.
#include "server/TextTable.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        while (j < s.size() && s[j] != '\r' && s[j] != '\n')
            ++j;
        out.push_back(s.substr(i, j - i));
        if (j < s.size() && s[j] == '\r')
            ++j;
        if (j < s.size() && s[j] == '\n')
            ++j;
        i = j;
    }
    return out;
}

std::string replaceAll(const std::string& s, char from, const char* to) {
    std::string out;
    for (char c : s) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TextTable table(text);

    const std::vector<std::string> rows = splitLines(replaceAll(text, '\n', "\t\r\n"));
    if (rows.size() != table.rowCount())
        std::abort();
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const std::vector<std::string> fields = splitLines(replaceAll(rows[r], '\t', "\r\n"));
        if (fields.size() != table.fieldCount(r))
            std::abort();
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const std::string_view f = table.field(r, c);
            if (f != fields[c] || f.data() < text.data() || f.data() + f.size() > text.data() + text.size())
                std::abort();
            (void)textfield::tryInt(f);
            (void)textfield::tryFloat(f);
            (void)textfield::tryDate(f);
        }
    }
    return 0;
}

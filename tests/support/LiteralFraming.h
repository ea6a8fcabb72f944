#pragma once
// The text-table framing done the slow, literal way, as a reference for the fast one: LF → TAB CR LF,
// split into rows, TAB → CR LF, split each row.
#include <string>
#include <vector>

namespace testing_support {

// Splits at CR LF, a lone CR or a lone LF; a break at the very end starts no further piece.
inline std::vector<std::string> splitLines(const std::string& s) {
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

inline std::string replaceAll(const std::string& s, char from, const std::string& to) {
    std::string out;
    for (char c : s) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

// The rows, each as its fields.
inline std::vector<std::vector<std::string>> literalFraming(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& row : splitLines(replaceAll(text, '\n', "\t\r\n")))
        rows.push_back(splitLines(replaceAll(row, '\t', "\r\n")));
    return rows;
}

} // namespace testing_support

#pragma once
// Writing the text tables of the trading server's answers: rows end with LF, fields are separated by TAB,
// numbers carry ',' as the decimal separator, dates are dd.MM.yyyy.
#include <string>
#include <string_view>

namespace exchange {

class TextRows {
public:
    TextRows& field(std::string_view text); // TAB, CR and LF inside become blanks: they would split the row
    TextRows& field(int v);
    TextRows& number(double v);             // shortest form, ',' as decimal separator
    TextRows& endRow();
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool rowOpen_ = false;
};

std::string formatNumber(double v);
std::string formatDate(double dayCount);     // dd.MM.yyyy
std::string formatDateTime(double dayCount); // dd.MM.yyyy hh:mm:ss

} // namespace exchange

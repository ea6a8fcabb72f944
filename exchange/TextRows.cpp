/*
 * Rows grow in one string: each field ends up in the text overload, which puts a TAB before it
 * unless it opens the row, so endRow has to close a row before the next one starts.
 */
#include "exchange/TextRows.h"

#include "data/DayCount.h"

#include <QString>

namespace exchange {

TextRows& TextRows::field(std::string_view text) {
    if (rowOpen_) text_.push_back('\t');
    rowOpen_ = true;
    for (char c : text) text_.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    return *this;
}

TextRows& TextRows::field(int v) { return field(std::to_string(v)); }
TextRows& TextRows::number(double v) { return field(formatNumber(v)); }

TextRows& TextRows::endRow() {
    text_.push_back('\n');
    rowOpen_ = false;
    return *this;
}

std::string formatNumber(double v) {
    // Fifteen significant digits drop binary noise: 0.1 + 0.2 is written as 0,3.
    std::string s = QString::number(v, 'g', 15).toStdString();
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::string formatDate(double dayCount) {
    return vemlo::fromDayCount(dayCount).toString("dd.MM.yyyy").toStdString();
}

std::string formatDateTime(double dayCount) {
    return vemlo::fromDayCount(dayCount).toString("dd.MM.yyyy hh:mm:ss").toStdString();
}

} // namespace exchange

#pragma once
// The text tables of the trading server's string results: rows end at LF, CR LF or a lone CR, fields
// are separated by TAB. Views point into the caller's bytes, which must outlive the table.
//
// The rules every reader relies on:
// - a row that ends with LF keeps every field, including an empty last one ("1\tx\t\n" gives 1, x, "");
// - a row that ends at a lone CR or at the end of the text loses an empty last field ("a\t" gives a);
//   a row with no text there has no fields at all;
// - a break at the very end adds no row, two breaks in a row give a row of their own; a CR LF pair
//   ends the row at the CR and then gives a row of one empty field;
// - an empty text has no rows.
#include <QDate>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textframe {

// The rules above as one scan: field(view) for each field of a row, then endRow(); TextTable and
// forEachRow are both made of it.
template <class Field, class EndRow>
inline void scan(std::string_view text, Field&& field, EndRow&& endRow) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* rowBegin = p;
    const char* fieldBegin = p;
    while (p != end) {
        // Most bytes are field text: skip them without branching on each kind of separator.
        while (p != end && static_cast<unsigned char>(*p) > '\r')
            ++p;
        if (p == end)
            break;
        switch (*p) {
        case '\t':
            field(std::string_view(fieldBegin, std::size_t(p - fieldBegin)));
            fieldBegin = p + 1;
            break;
        case '\n':
            // An LF row keeps its last field even when it is empty.
            field(std::string_view(fieldBegin, std::size_t(p - fieldBegin)));
            endRow();
            rowBegin = fieldBegin = p + 1;
            break;
        case '\r':
            // A lone CR (also the CR of CR LF) ends the row; an empty last field is lost.
            if (p != fieldBegin)
                field(std::string_view(fieldBegin, std::size_t(p - fieldBegin)));
            endRow();
            rowBegin = fieldBegin = p + 1;
            break;
        default:
            break;
        }
        ++p;
    }
    // The last row without a break: as for a lone CR; nothing after a final break is no row.
    if (rowBegin != end) {
        if (fieldBegin != end)
            field(std::string_view(fieldBegin, std::size_t(end - fieldBegin)));
        endRow();
    }
}

// The rows of TextTable(text), each framed just before onRow(rowNumber, fields) reads it: no table of every
// field is built, and a row's bytes are still in the cache when they are read. The views are valid during
// the call. Returns the number of rows.
template <class OnRow>
std::size_t forEachRow(std::string_view text, OnRow&& onRow) {
    std::vector<std::string_view> fields;
    fields.reserve(64);
    std::size_t row = 0;
    scan(
        text, [&](std::string_view f) { fields.push_back(f); },
        [&] {
            onRow(row++, std::span<const std::string_view>(fields.data(), fields.size()));
            fields.clear();
        });
    return row;
}

// About the number of rows of the text (its line feeds counted), for reserving room.
std::size_t rowCountHint(std::string_view text);

} // namespace textframe

class TextTable {
public:
    explicit TextTable(std::string_view text);
    TextTable(std::string&&) = delete; // the views would dangle

    std::size_t rowCount() const { return rowStart_.size() - 1; }
    std::size_t fieldCount(std::size_t row) const { return rowStart_[row + 1] - rowStart_[row]; }
    std::span<const std::string_view> row(std::size_t row) const {
        return {fields_.data() + rowStart_[row], fieldCount(row)};
    }
    // Raises soap::GeneralError when the row has no such field.
    std::string_view field(std::size_t row, std::size_t col) const;

    // Raises soap::GeneralError when the row has fewer than `needed` fields.
    void requireFields(std::size_t row, std::size_t needed) const;

private:
    std::vector<std::string_view> fields_;
    std::vector<std::uint32_t> rowStart_; // index of each row's first field, plus the end
};

// Field readers shared by every reader of a text table.
namespace textfield {

// Outside text as the readers' error messages quote it: «text», cut (on a character) after 40 bytes.
std::string quoted(std::string_view text);

// Decimal integer, optional sign, no blanks; anything else raises soap::GeneralError.
int toInt(std::string_view text);
std::optional<int> tryIntSlow(std::string_view text); // a sign, more digits: tryInt's other cases
// Most fields are a few plain digits, read here in line: up to nine fit an int whatever they are.
inline std::optional<int> tryInt(std::string_view text) {
    if (!text.empty() && text.size() <= 9) {
        unsigned value = 0;
        for (const char c : text) {
            const unsigned d = unsigned(static_cast<unsigned char>(c)) - unsigned('0');
            if (d > 9)
                return tryIntSlow(text);
            value = value * 10 + d;
        }
        return int(value);
    }
    return tryIntSlow(text);
}

// Number with ',' as the decimal separator (as the server writes them); blanks around it are allowed.
// Text that is no number (an empty field, a dash) gives `fallback`. A number that is not finite (infinity
// or NaN in any case and sign, or too large for a double) is bad input, never a price or an amount: it
// raises soap::GeneralError. tryFloat gives no value for both.
double toFloat(std::string_view text, double fallback = 0.0);
std::optional<double> tryFloat(std::string_view text);

// "dd.MM.yyyy" (day and month may have one digit); anything else raises soap::GeneralError.
QDate toDate(std::string_view text);
std::optional<QDate> tryDate(std::string_view text);

} // namespace textfield

/*
 * Splits tab-separated text into rows of views and converts single fields to int, double or QDate.
 * The constructor runs textframe::scan once and fills one flat list of fields plus the index where
 * each row begins, so row r owns the slots from rowStart_[r] up to rowStart_[r + 1]. The
 * converters share a pattern: the try form returns an empty optional for bad text, and the to form
 * throws soap::GeneralError quoting it. toFloat differs, because text that is no number gives its
 * fallback instead.
 */
#include "server/TextTable.h"

#include "soap/Errors.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

TextTable::TextTable(std::string_view text) {
    // Each field uses up at least one byte of the text, so this bound also keeps the field count
    // within the 32-bit row starts and the cast below cannot truncate.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw soap::GeneralError(std::string("Текстовая таблица слишком велика"));
    // The leading 0 makes rowCount(), which is size() - 1, come out as 0 for an empty text instead
    // of wrapping round.
    rowStart_.push_back(0);
    fields_.reserve(text.size() / 8 + 1);
    // Each row end stores the field count so far: "a\tb\nc" gives the fields a, b, c and the row
    // starts 0, 2, 3.
    textframe::scan(
        text, [this](std::string_view f) { fields_.push_back(f); },
        [this] { rowStart_.push_back(std::uint32_t(fields_.size())); });
}

// Only a hint: "a\nb\n" gives 3 for two rows, while lone CRs are not counted, so "a\rb" gives 1
// for two.
std::size_t textframe::rowCountHint(std::string_view text) {
    std::size_t n = 1;
    for (const char* p = text.data(), *const end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr; ++p)
        ++n;
    return n;
}

void TextTable::requireFields(std::size_t row, std::size_t needed) const {
    // The row must be checked first, since fieldCount() reads rowStart_[row + 1] unchecked.
    // Messages number rows from 1.
    if (row >= rowCount())
        throw soap::GeneralError("В текстовой таблице нет строки " + std::to_string(row + 1) + " (строк: " +
                                 std::to_string(rowCount()) + ")");
    if (fieldCount(row) < needed)
        throw soap::GeneralError("В строке " + std::to_string(row + 1) + " текстовой таблицы " +
                                 std::to_string(fieldCount(row)) + " полей, а нужно не менее " +
                                 std::to_string(needed));
}

std::string_view TextTable::field(std::size_t row, std::size_t col) const {
    requireFields(row, col + 1);
    return fields_[rowStart_[row] + col];
}

namespace textfield {

std::string quoted(std::string_view text) {
    constexpr std::size_t maxBytes = 40;
    std::string out = "«";
    if (text.size() <= maxBytes) {
        out.append(text);
    } else {
        std::size_t cut = maxBytes;
        // text[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back: with a two-byte letter at bytes 39 and 40 it goes from 40 to 39, so the whole
        // letter is left out.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(text.substr(0, cut)).append("…");
    }
    return out + "»";
}


// std::from_chars takes a minus but no plus, so a plus is removed by hand.
std::optional<int> tryIntSlow(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would be read as -5 once the plus is gone.
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec catches text without digits and values outside int, such as 2147483648; the pointer test
    // catches leftovers, as in "12a".
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

int toInt(std::string_view text) {
    if (const auto v = tryInt(text))
        return *v;
    throw soap::GeneralError(quoted(text) + " не является целым числом");
}

namespace {

enum class FloatText { Number, NotANumber, NotFinite };

// value may be used only when the result is Number: "1-2" stores 1 and still returns NotANumber.
FloatText readFloat(std::string_view text, double& value) {
    text = trimBlanks(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return FloatText::NotANumber;
    }
    if (text.empty())
        return FloatText::NotANumber;
    // Infinity and NaN in any case and with any sign (what another producer writes for a failed sum).
    std::string_view word = text.front() == '-' ? text.substr(1) : text;
    // w must be in lower case, as only the bytes of the text are folded. Matching the beginning is
    // enough, so "Infinity" is caught by "inf".
    auto startsWith = [&](std::string_view w) {
        if (word.size() < w.size())
            return false;
        for (std::size_t i = 0; i < w.size(); ++i)
            if ((word[i] | 0x20) != w[i])
                return false;
        return true;
    };
    if (startsWith("inf") || startsWith("nan"))
        return FloatText::NotFinite;
    // Only what a number with ',' can hold: no '.', no thousands separators.
    std::array<char, 64> small;
    std::string large;
    char* buf = small.data();
    // The text is copied because from_chars needs '.' where the field has ','. Up to 64 bytes fit
    // on the stack.
    if (text.size() > small.size()) {
        large.resize(text.size());
        buf = large.data();
    }
    bool comma = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ',') {
            if (comma)
                return FloatText::NotANumber;
            comma = true;
            c = '.';
        } else if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return FloatText::NotANumber;
        }
        buf[i] = c;
    }
    const auto [ptr, ec] = std::from_chars(buf, buf + text.size(), value);
    if (ptr != buf + text.size())
        return FloatText::NotANumber;
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as nothing (as before); too large would be infinite.
        const std::string_view digits(buf, text.size());
        // from_chars reports too large and too small with the same code, so the exponent's sign
        // decides: "1e-400" is NotANumber and toFloat gives its fallback, "1e400" is NotFinite and
        // toFloat throws.
        const std::size_t e = digits.find_first_of("eE");
        return e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-' ? FloatText::NotANumber
                                                                                           : FloatText::NotFinite;
    }
    return ec == std::errc() ? FloatText::Number : FloatText::NotANumber;
}

} // namespace

std::optional<double> tryFloat(std::string_view text) {
    double value = 0;
    if (readFloat(text, value) != FloatText::Number)
        return std::nullopt;
    return value;
}

double toFloat(std::string_view text, double fallback) {
    double value = 0;
    switch (readFloat(text, value)) {
    case FloatText::Number: return value;
    case FloatText::NotANumber: return fallback;
    case FloatText::NotFinite: break;
    }
    throw soap::GeneralError(quoted(text) + " не является конечным числом");
}

std::optional<QDate> tryDate(std::string_view text) {
    text = trimBlanks(text);
    // Takes digits off the front of text, so the calls below must follow the order of the date's
    // parts. At most four digits are asked for, so v cannot overflow.
    auto number = [&](std::size_t minDigits, std::size_t maxDigits) -> std::optional<int> {
        std::size_t n = 0;
        int v = 0;
        while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9')
            v = v * 10 + (text[n++] - '0');
        if (n < minDigits)
            return std::nullopt;
        text.remove_prefix(n);
        return v;
    };
    auto dot = [&] {
        if (text.empty() || text.front() != '.')
            return false;
        text.remove_prefix(1);
        return true;
    };
    const auto d = number(1, 2);
    if (!d || !dot())
        return std::nullopt;
    const auto m = number(1, 2);
    if (!m || !dot())
        return std::nullopt;
    const auto y = number(4, 4);
    // Text left after the year is refused: "01.02.20245" leaves "5".
    if (!y || !text.empty())
        return std::nullopt;
    const QDate date(*y, *m, *d);
    // The digits alone do not make a date: 31.02.2024 gets this far and is refused here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QDate toDate(std::string_view text) {
    if (const auto v = tryDate(text))
        return *v;
    throw soap::GeneralError(quoted(text) + " не является датой вида дд.мм.гггг");
}

} // namespace textfield

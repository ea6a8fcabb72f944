// Text-table framing and the field readers over arbitrary bytes: no crash, every view inside the input
// and free of separators, and the same rows as the literal three-step framing.
#include "server/TextTable.h"
#include "soap/Errors.h"
#include "tests/support/LiteralFraming.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TextTable table(text);

    const std::vector<std::vector<std::string>> rows = testing_support::literalFraming(text);
    if (rows.size() != table.rowCount())
        std::abort();
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const std::vector<std::string>& fields = rows[r];
        if (fields.size() != table.fieldCount(r))
            std::abort();
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const std::string_view f = table.field(r, c);
            if (f != fields[c] || f.data() < text.data() || f.data() + f.size() > text.data() + text.size())
                std::abort();
            (void)textfield::tryInt(f);
            if (const auto v = textfield::tryFloat(f); v && !std::isfinite(*v))
                std::abort();
            try {
                if (!std::isfinite(textfield::toFloat(f)))
                    std::abort();
            } catch (const soap::GeneralError&) { // a number that is not finite
            }
            (void)textfield::tryDate(f);
        }
    }
    return 0;
}

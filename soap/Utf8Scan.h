#pragma once
// One pass over a message body: validates UTF-8, optionally copies it, and notes CR and NUL bytes.
#include <cstddef>
#include <string_view>

namespace soap::detail {

struct ScanResult {
    bool validUtf8 = true;
    bool sawCr = false;
    bool sawNul = false;
};

// dst (when not null) receives a copy of the bytes when validUtf8 is true.
ScanResult scanUtf8(std::string_view bytes, char* dst);

// Offset of the first byte that is not valid UTF-8 (or is NUL when refuseNul), npos when none: the slow,
// exact check used to report where a scan failed.
std::size_t firstInvalidUtf8(std::string_view bytes, bool refuseNul);

} // namespace soap::detail

/*
 * Validates UTF-8 and, in the same call, notes CR and NUL bytes and can copy the input to a second
 * buffer. scanUtf8 chooses between a 32-byte AVX2 path and a plain path built on firstInvalidUtf8
 * and memchr; both report the same flags. The AVX2 path carries its findings from block to block
 * in Avx2State, so blocks must go through avx2Step in input order. It learns only that an error
 * exists, whereas firstInvalidUtf8 also tells where.
 */
#include "soap/Utf8Scan.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The target attribute and __builtin_cpu_supports used below are GCC and Clang extensions; without
// this macro only scanScalar is built.
#define VEMLO_UTF8_AVX2 1
#endif

namespace soap::detail {

// A broken sequence is reported at its lead byte, not at the byte that breaks it: for 61 E2 82 the
// result is 1.
std::size_t firstInvalidUtf8(std::string_view s, bool refuseNul) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    while (i < n) {
        // ASCII runs eight bytes at a time (and without NUL when NUL is refused).
        while (i + 8 <= n) {
            std::uint64_t w;
            // memcpy rather than a pointer cast, because p + i need not be aligned for a 64-bit
            // read.
            std::memcpy(&w, p + i, 8);
            if (w & high)
                break;
            // Here every byte is below 0x80, so subtracting 1 sets a top bit only if some byte is
            // zero (00 becomes FF). A borrow may also flag an 01 above it, so the exact position
            // is left to the bytewise code below.
            if (refuseNul && ((w - ones) & ~w & high))
                break;
            i += 8;
        }
        // The inner loop may have consumed the last bytes, and p[i] would then lie past the end.
        if (i >= n)
            break;
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c == 0 && refuseNul)
                return i;
            ++i;
            continue;
        }
        std::size_t len;
        // Only the second byte ever has a narrower range. E0 80 80 would spell U+0000 in three
        // bytes, so E0 needs at least A0; ED A0 80 would be the surrogate U+D800, so ED allows at
        // most 9F.
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90; // overlong
            else if (c == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return i; // continuation byte, overlong lead C0/C1, or F5..FF
        }
        // Must come before the reads of p[i + 1] and beyond; a sequence cut off by the end counts
        // as invalid.
        if (i + len > n)
            return i;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return i;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
        i += len;
    }
    return std::string_view::npos;
}

namespace {

ScanResult scanScalar(std::string_view bytes, char* dst) {
    ScanResult r;
    // NUL is valid UTF-8, so it is not refused here but reported separately through sawNul.
    r.validUtf8 = firstInvalidUtf8(bytes, false) == std::string_view::npos;
    r.sawCr = std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
    r.sawNul = std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
    if (dst && r.validUtf8)
        std::memcpy(dst, bytes.data(), bytes.size());
    return r;
}

#ifdef VEMLO_UTF8_AVX2
// Validation by table look-ups on pairs of bytes (Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte"), 32 bytes per step, fused with the copy and the CR/NUL check.
constexpr std::uint8_t TOO_SHORT = 1 << 0;
// Each flag is one bit for a kind of bad byte pair. A bit counts only if it survives the AND of
// three look-ups: high and low nibble of the first byte, high nibble of the second.
constexpr std::uint8_t TOO_LONG = 1 << 1;
constexpr std::uint8_t OVERLONG_3 = 1 << 2;
constexpr std::uint8_t TOO_LARGE = 1 << 3;
constexpr std::uint8_t SURROGATE = 1 << 4;
constexpr std::uint8_t OVERLONG_2 = 1 << 5;
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
// Can share a bit with TOO_LARGE_1000: both are errors with a second byte of 80..8F, and the first
// byte's low nibble separates F0 from F5..FF.
constexpr std::uint8_t OVERLONG_4 = 1 << 6;
// Not an error by itself: two continuation bytes in a row are right inside a 3- or 4-byte
// sequence, which avx2Step settles.
constexpr std::uint8_t TWO_CONTS = 1 << 7;
// These flags do not depend on the first byte's low nibble, so every entry of byte1Low has to let
// them through.
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// The 16 entries are given twice because the AVX2 byte shuffle looks up within each 128-bit half
// separately.
#define VEMLO_TABLE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

struct Avx2Tables {
    __m256i byte1High, byte1Low, byte2High, nibble, maxLast;
};

__attribute__((target("avx2"))) inline __m256i lookup(__m256i table, __m256i index) {
    return _mm256_shuffle_epi8(table, index);
}

// Gives, for each position, the byte n places earlier, taking the first n from the end of prev.
// alignr works per 128-bit half, so joined supplies the half that precedes each half of in. The
// switch exists because the shift must be a constant; any n but 1 or 2 acts as 3.
__attribute__((target("avx2"))) inline __m256i prevBytes(__m256i in, __m256i prev, int n) {
    const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
    switch (n) {
    case 1: return _mm256_alignr_epi8(in, joined, 15);
    case 2: return _mm256_alignr_epi8(in, joined, 14);
    default: return _mm256_alignr_epi8(in, joined, 13);
    }
}

// error, crs and nuls only gather bits over the whole input; prev and incomplete describe the
// latest block and are replaced at each step.
struct Avx2State {
    __m256i prev, error, incomplete, crs, nuls;
};

__attribute__((target("avx2"))) inline void avx2Step(Avx2State& st, const Avx2Tables& t, __m256i in) {
    const __m256i zero = _mm256_setzero_si256();
    st.crs = _mm256_or_si256(st.crs, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('\r')));
    st.nuls = _mm256_or_si256(st.nuls, _mm256_cmpeq_epi8(in, zero));
    // No top bit set means all ASCII. The only error possible is then a sequence the previous
    // block left open.
    if (_mm256_movemask_epi8(in) == 0) {
        st.error = _mm256_or_si256(st.error, st.incomplete);
        st.incomplete = zero;
    } else {
        const __m256i prev1 = prevBytes(in, st.prev, 1);
        // C3 28 gives TOO_SHORT in all three look-ups, an error; C3 A9 has no common bit and
        // passes. The 16-bit shift drags in bits of the neighbouring byte, which the nibble mask
        // removes.
        const __m256i sc = _mm256_and_si256(
            _mm256_and_si256(lookup(t.byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), t.nibble)),
                             lookup(t.byte1Low, _mm256_and_si256(prev1, t.nibble))),
            lookup(t.byte2High, _mm256_and_si256(_mm256_srli_epi16(in, 4), t.nibble)));
        // The saturating subtraction leaves the top bit set only for E0 and above: E2 becomes 82,
        // DF becomes 7F. The next one does the same for F0 and above, three bytes back.
        const __m256i third = _mm256_subs_epu8(prevBytes(in, st.prev, 2), _mm256_set1_epi8(0xE0 - 0x80));
        const __m256i fourth =
            _mm256_subs_epu8(prevBytes(in, st.prev, 3), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i must23 =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        // TWO_CONTS is the same bit as must23, so XOR cancels it where a third or fourth byte is
        // due, as at AC in E2 82 AC. A missing or surplus continuation leaves the bit set.
        st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must23, sc));
        // Nonzero only if one of the last three bytes starts a sequence that runs past the block.
        // A following non-ASCII block finds the same fault through prev.
        st.incomplete = _mm256_subs_epu8(in, t.maxLast);
    }
    st.prev = in;
}

__attribute__((target("avx2"))) ScanResult scanAvx2(std::string_view bytes, char* dst) {
    const char c1 = static_cast<char>(CARRY);
    const __m256i byte1High = VEMLO_TABLE(
        TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, static_cast<char>(TWO_CONTS),
        static_cast<char>(TWO_CONTS), static_cast<char>(TWO_CONTS), static_cast<char>(TWO_CONTS),
        TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
        TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
    const __m256i byte1Low = VEMLO_TABLE(
        static_cast<char>(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4), static_cast<char>(CARRY | OVERLONG_2), c1, c1,
        static_cast<char>(CARRY | TOO_LARGE), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE),
        static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000));
    const __m256i byte2High = VEMLO_TABLE(
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
        static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4),
        static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE),
        static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE),
        static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE), TOO_SHORT, TOO_SHORT, TOO_SHORT,
        TOO_SHORT);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const char ff = static_cast<char>(0xFF);
    // A block that ends inside a sequence: last byte a lead, second-last a 3/4-byte lead, third-last a 4-byte lead.
    const __m256i maxLast = _mm256_setr_epi8(ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff,
                                             ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, ff, static_cast<char>(0xEF),
                                             static_cast<char>(0xDF), static_cast<char>(0xBF));
    const __m256i zero = _mm256_setzero_si256();

    Avx2State st{zero, zero, zero, zero, zero};
    const Avx2Tables t{byte1High, byte1Low, byte2High, nibble, maxLast};
    const char* src = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        avx2Step(st, t, in);
        // Copied before the verdict is known, so on invalid input dst has been overwritten, while
        // scanScalar leaves it untouched.
        if (dst)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), in);
    }
    // The rest padded with spaces: ASCII, so a sequence cut off at the end shows as too short.
    alignas(32) char tail[32];
    // Spaces also keep the padding from setting the CR or NUL flags, which zero bytes would do.
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, src + i, n - i);
    avx2Step(st, t, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    if (dst)
        std::memcpy(dst + i, tail, n - i);
    const __m256i error = _mm256_or_si256(st.error, st.incomplete);

    ScanResult r;
    r.validUtf8 = _mm256_testz_si256(error, error);
    r.sawCr = !_mm256_testz_si256(st.crs, st.crs);
    r.sawNul = !_mm256_testz_si256(st.nuls, st.nuls);
    return r;
}
#undef VEMLO_TABLE
#endif

} // namespace

ScanResult scanUtf8(std::string_view bytes, char* dst) {
#ifdef VEMLO_UTF8_AVX2
    // Asked once, on the first call; later calls reuse the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return scanAvx2(bytes, dst);
#endif
    return scanScalar(bytes, dst);
}

} // namespace soap::detail

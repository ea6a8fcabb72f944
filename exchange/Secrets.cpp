/*
 * Turns passwords into the form that logins send and into salted verifiers of that form, and
 * supplies random keys and SHA-256 digests. A password is trimmed, converted to Windows-1251 and
 * hashed with MD5; makeVerifier() runs the resulting text through PBKDF2 with a fresh salt, and
 * checkVerifier() repeats that with the stored salt. Both sides must therefore agree on the letter
 * case of the hex text and on the iteration count. Failures of the OpenSSL calls are raised as
 * exceptions.
 */
#include "exchange/Secrets.h"

#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace exchange {

namespace {

// Not stored with the verifier: after a change here, verifiers made earlier no longer match.
constexpr int kIterations = 20000;

// High half of the byte first: 0x3F gives "3f", or "3F" with upper set.
std::string hex(const unsigned char* p, std::size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::vector<unsigned char> unhex(std::string_view s) {
    if (s.size() % 2) throw std::invalid_argument("odd hex length");
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<unsigned char> out(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(nib(s[2 * i]) * 16 + nib(s[2 * i + 1]));
    return out;
}

std::string digest(const EVP_MD* md, std::string_view data, bool upper) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return hex(out, len, upper);
}

// The input is the hex text itself, not the bytes it stands for, so "AB" and "ab" give different
// results. The 32 bytes come out as 64 lower-case digits.
std::string pbkdf2(std::string_view hashForm, const std::vector<unsigned char>& salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(hashForm.data(), int(hashForm.size()), salt.data(), int(salt.size()), kIterations,
                          EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return hex(out, sizeof out, false);
}

} // namespace

std::string toWindows1251(std::string_view utf8) {
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::string out;
    out.reserve(std::size_t(s.size()));
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        // U+0410 to U+044F lie in the same order as bytes 0xC0 to 0xFF, so U+042F becomes 0xDF;
        // the letters and the sign below stand outside that run.
        if (u < 0x80) out.push_back(char(u));
        else if (u >= 0x0410 && u <= 0x044F) out.push_back(char(0xC0 + (u - 0x0410)));
        else if (u == 0x0401) out.push_back(char(0xA8));
        else if (u == 0x0451) out.push_back(char(0xB8));
        else if (u == 0x2116) out.push_back(char(0xB9));
        else throw std::invalid_argument("character outside Windows-1251");
    }
    return out;
}

std::string passwordHashForm(std::string_view utf8Password) {
    const QString trimmed = QString::fromUtf8(utf8Password.data(), qsizetype(utf8Password.size())).trimmed();
    return digest(EVP_md5(), toWindows1251(trimmed.toStdString()), true);
}

PasswordVerifier makeVerifier(std::string_view hashForm) {
    std::vector<unsigned char> salt(16);
    if (RAND_bytes(salt.data(), int(salt.size())) != 1) throw std::runtime_error("no random bytes");
    return {hex(salt.data(), salt.size(), false), pbkdf2(hashForm, salt)};
}

bool checkVerifier(const PasswordVerifier& v, std::string_view hashForm) {
    std::vector<unsigned char> salt;
    try {
        salt = unhex(v.saltHex);
    } catch (const std::invalid_argument&) {
        // A damaged salt counts as a failed check, not as an error for the caller.
        return false;
    }
    const std::string got = pbkdf2(hashForm, salt);
    // CRYPTO_memcmp reads the same number of bytes from both, so the lengths are compared first;
    // its time does not depend on where they differ.
    return got.size() == v.digestHex.size() && CRYPTO_memcmp(got.data(), v.digestHex.data(), got.size()) == 0;
}

// The text is twice as long as the argument: 16 bytes give 32 digits.
std::string randomHex(int bytes) {
    std::vector<unsigned char> buf(bytes > 0 ? std::size_t(bytes) : 0u);
    if (RAND_bytes(buf.data(), bytes) != 1) throw std::runtime_error("no random bytes");
    return hex(buf.data(), buf.size(), true);
}

std::string sha256Hex(std::string_view data) { return digest(EVP_sha256(), data, false); }

} // namespace exchange

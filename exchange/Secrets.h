#pragma once
// Password hashes, random keys and digests of the stand-in exchange.
// Logins send the MD5 form of the password (32 upper-case hex digits of the Windows-1251 bytes); the store
// keeps only a salted PBKDF2 verifier of that form, and session and temporary keys only as SHA-256 digests,
// so a copy of the database file gives no way in.
#include <string>
#include <string_view>

namespace exchange {

// MD5 of the trimmed password in Windows-1251, as 32 upper-case hex digits. Raises std::invalid_argument
// for a character that Windows-1251 cannot hold.
std::string passwordHashForm(std::string_view utf8Password);

// Bytes of the UTF-8 text in Windows-1251 (ASCII and Cyrillic); std::invalid_argument otherwise.
std::string toWindows1251(std::string_view utf8);

struct PasswordVerifier {
    std::string saltHex;
    std::string digestHex;
};
PasswordVerifier makeVerifier(std::string_view hashForm);
bool checkVerifier(const PasswordVerifier& v, std::string_view hashForm);

std::string randomHex(int bytes);        // from the system's secure random source
std::string sha256Hex(std::string_view data);

} // namespace exchange

#pragma once
// Error codes of the key-store providers (the CryptoAPI codes of the Windows SDK) with their symbolic
// names and Russian texts, and the error raised by a failing key-store call.
#include "soap/Errors.h"

#include <QString>

#include <cstdint>

namespace login {

// Codes of the table that the key-store providers raise on Linux.
enum CryptoCode : std::uint32_t {
    NTE_BAD_KEY = 0x80090003,
    NTE_BAD_DATA = 0x80090005,
    NTE_BAD_SIGNATURE = 0x80090006,
    NTE_NO_KEY = 0x8009000D,
    NTE_NO_MEMORY = 0x8009000E,
    NTE_PERM = 0x80090010,
    NTE_BAD_PUBLIC_KEY = 0x80090015,
    NTE_BAD_KEYSET = 0x80090016,
    NTE_FAIL = 0x80090020,
    CRYPT_E_UNKNOWN_ALGO = 0x80091002,
    CRYPT_E_BAD_ENCODE = 0x80092002,
    CRYPT_E_NOT_FOUND = 0x80092004,
    CRYPT_E_NO_KEY_PROPERTY = 0x8009200B,
    SCARD_W_WRONG_CHV = 0x8010006B,
    SCARD_W_CANCELLED_BY_USER = 0x8010006E,
    ERROR_NO_MORE_ITEMS = 259, // the system's "no more items": ends an enumeration normally
};

struct CryptoErrorRow {
    std::uint32_t code;
    const char* name;
    const char* text; // UTF-8
};

// The whole table, in code order (143 rows).
const CryptoErrorRow* cryptoErrorTable(int* count);

// Symbolic name and Russian text of a code; a code outside the table gives the system's generic form for both.
QString cryptoErrorName(std::uint32_t code);
QString cryptoErrorText(std::uint32_t code);

// A wrong password of a key file: a file is not a smart card, so it gets the key-password text, not the
// wrong-PIN text of SCARD_W_WRONG_CHV (whose code it keeps).
QString wrongKeyPasswordText();

// A failing key-store call: ErrorCode, ErrorMessage (the symbolic name), and the Russian text as message.
class ECryptoError : public soap::GeneralError {
public:
    explicit ECryptoError(std::uint32_t code);
    // The code with a text of the caller's own, where the table's text would mislead the trader.
    ECryptoError(std::uint32_t code, const QString& text);
    std::uint32_t ErrorCode() const { return code_; }
    QString ErrorMessage() const { return cryptoErrorName(code_); }

private:
    std::uint32_t code_;
};

} // namespace login

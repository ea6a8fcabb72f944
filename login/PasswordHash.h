#pragma once
// The password form the login service expects: MD5 of the trimmed password in the single-byte code page
// of the exchange's workstations (Windows-1251), as 32 upper-case hexadecimal digits.
#include <QByteArray>
#include <QString>

namespace login {

// Windows-1251 bytes of the text; a character the code page lacks becomes '?' (as the platform's own
// conversion does).
QByteArray ToAnsiCodePage(const QString& text);

// MD5 of ToAnsiCodePage(password.trimmed()) in upper-case hex.
QString PasswordHash(const QString& password);

} // namespace login

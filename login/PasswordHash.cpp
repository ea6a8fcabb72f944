/*
 * Hashes the trimmed password from its single-byte form, so a Cyrillic letter enters MD5 as one
 * byte, not UTF-8's two.
 */
#include "login/PasswordHash.h"

#include "platform/Cp1251.h"

#include <QCryptographicHash>

namespace login {

QByteArray ToAnsiCodePage(const QString& text) { return platform::toCp1251(text); }

QString PasswordHash(const QString& password) {
    const QByteArray digest = QCryptographicHash::hash(ToAnsiCodePage(password.trimmed()), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().toUpper());
}

} // namespace login

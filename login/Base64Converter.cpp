/*
 * Encodes in one place: a file is read as a stream, and a stream is read whole into memory first.
 */
#include "login/Base64Converter.h"

#include "soap/Errors.h"

#include <QFile>
#include <QIODevice>

namespace login {

QByteArray TBase64Converter::Encode(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64Encoding);
}

QByteArray TBase64Converter::EncodeStream(QIODevice& stream) {
    // Unopened or write-only devices would otherwise read as empty and encode to empty text.
    if (!stream.isReadable())
        throw soap::GeneralError(QStringLiteral("Поток недоступен для чтения"));
    return Encode(stream.readAll());
}

QByteArray TBase64Converter::EncodeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw soap::GeneralError(QStringLiteral("Не удалось открыть файл: %1").arg(path));
    return EncodeStream(file);
}

} // namespace login

#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of a byte block, a stream or a file.
#include <QByteArray>
#include <QString>

class QIODevice;

namespace login {

class TBase64Converter {
public:
    static QByteArray Encode(const QByteArray& bytes);
    // Reads the stream from its current position to the end; throws soap::GeneralError when it cannot.
    static QByteArray EncodeStream(QIODevice& stream);
    static QByteArray EncodeFile(const QString& path);
};

} // namespace login

#pragma once
// The OLE2 compound-file container with one stream, as .xls files hold their "Workbook" stream.
#include <QByteArray>
#include <QString>

namespace xls {

// A version 3 compound file (512-byte sectors) holding `stream` under `name`. A stream shorter than the
// 4096-byte cut-off is padded with zeros to it, so it always lives in regular sectors and the file needs
// no mini stream. Empty, with the reason in *error, when the stream needs more allocation sectors than
// the header lists (109, about 6.8 MB of stream).
QByteArray compoundFile(const QString& name, QByteArray stream, QString* error);

} // namespace xls

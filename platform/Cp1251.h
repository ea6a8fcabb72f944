#pragma once
// Windows-1251 (the Russian ANSI code page), both ways, without a codec plug-in.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// Every byte has a character; the unassigned 0x98 reads as U+FFFD.
QString fromCp1251(QByteArrayView bytes);
// A character the code page lacks becomes '?'.
QByteArray toCp1251(const QString& text);

} // namespace platform

// Reads arbitrary bytes as an INI file, looks up the settings keys, rewrites a key and reads the
// result back: the written file must hold the written value and keep every other key's value.
#include "base/IniFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    vemlo::IniFile ini(QStringLiteral("fuzz.ini"));
    ini.loadBytes(bytes);
    const QString sections[] = {QStringLiteral("PathLoader"), QStringLiteral("Proxy"), QStringLiteral("Global")};
    const QString keys[] = {QStringLiteral("MenuID"), QStringLiteral("AllowSetProxy"),
                            QStringLiteral("PathLoaderURLType"), QStringLiteral("ProxyServer"),
                            QStringLiteral("Location")};
    QString before[3][5];
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 5; ++k) {
            before[s][k] = ini.readString(sections[s], keys[k], QStringLiteral("\x01"));
            try {
                (void)ini.readInteger(sections[s], keys[k], 0);
            } catch (const vemlo::IniFileError&) {
            }
        }
    }
    ini.writeString(QStringLiteral("Proxy"), QStringLiteral("ProxyUser"), QStringLiteral("fuzz \"user\";\\"));
    vemlo::IniFile again(QStringLiteral("fuzz.ini"));
    again.loadBytes(ini.toBytes());
    if (again.readString(QStringLiteral("Proxy"), QStringLiteral("ProxyUser")) != QStringLiteral("fuzz \"user\";\\"))
        std::abort();
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 5; ++k)
            if (again.readString(sections[s], keys[k], QStringLiteral("\x01")) != before[s][k] &&
                !(s == 1 && keys[k] == QStringLiteral("ProxyUser")))
                std::abort();
    return 0;
}

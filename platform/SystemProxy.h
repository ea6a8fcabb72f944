#pragma once
// The system's proxy on Linux: the https_proxy/http_proxy environment variables, then the desktop's
// manual proxy settings (GNOME through gsettings, KDE through kioslaverc). The result is host:port or
// host, without scheme or credentials, and empty when there is none.
#include "platform/ProcessQuery.h"

#include <QString>

#include <functional>

namespace platform {

struct SystemProxySources {
    std::function<QString(const char* name)> env; // an environment variable, empty when unset
    QueryRunner run;                              // desktop tools
    QString kdeConfigFile;                        // kioslaverc; empty: not consulted
};

// The real environment, runQuery and $XDG_CONFIG_HOME/kioslaverc.
SystemProxySources systemProxySources();

QString systemProxy(const SystemProxySources& sources);
// The environment at every call; the desktop's settings looked up once per run and kept. Thread-safe.
QString systemProxy();

// "http://user:secret@host:3128/path" -> "host:3128"; "host:3128" stays. Credentials are dropped so that
// they are never shown in a proxy field or a menu. Text that cannot be a proxy address gives empty.
QString proxyAddressFromUrl(const QString& text);

// Trimmed text when it can be a proxy address (no blanks, control characters or '@', at most 300
// characters), otherwise empty.
QString checkedProxyAddress(const QString& text);

} // namespace platform

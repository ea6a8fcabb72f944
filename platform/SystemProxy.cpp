#include "platform/SystemProxy.h"

#include "platform/Folders.h"

#include <QFile>

#include <mutex>
#include <optional>

namespace platform {
namespace {

// gsettings prints strings as GVariant text: 'value'.
QString unquoteVariant(QString text) {
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text;
}

QString gnomeProxy(const QueryRunner& run) {
    if (!run)
        return {};
    const auto mode = run(QStringLiteral("gsettings"), {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"),
                                                        QStringLiteral("mode")});
    if (!mode || unquoteVariant(*mode) != u"manual")
        return {};
    for (const char* scheme : {"https", "http"}) {
        const QString schema = QStringLiteral("org.gnome.system.proxy.") + QLatin1String(scheme);
        const auto host = run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, QStringLiteral("host")});
        if (!host)
            continue;
        const QString h = checkedProxyAddress(unquoteVariant(*host));
        if (h.isEmpty())
            continue;
        const auto port = run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, QStringLiteral("port")});
        bool ok = false;
        // "3128", or "uint32 3128" from some versions
        const int p = port ? port->section(u' ', -1).toInt(&ok) : 0;
        return ok && p > 0 && p < 65536 ? h + u':' + QString::number(p) : h;
    }
    return {};
}

// kioslaverc: [Proxy Settings] ProxyType=1 is the manual configuration; httpsProxy/httpProxy hold
// "http://host port" or "http://host:port".
QString kdeProxy(const QString& file) {
    if (file.isEmpty())
        return {};
    QFile f(file);
    if (f.size() > (1 << 20) || !f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    bool inSection = false;
    QString type, https, http;
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inSection = line == u"[Proxy Settings]";
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"ProxyType" && type.isNull())
            type = value;
        else if (key == u"httpsProxy" && https.isNull())
            https = value;
        else if (key == u"httpProxy" && http.isNull())
            http = value;
    }
    if (type != u"1")
        return {};
    for (QString value : {https, http}) {
        const qsizetype sp = value.lastIndexOf(u' ');
        if (sp > 0)
            value = value.left(sp).trimmed() + u':' + value.mid(sp + 1).trimmed();
        const QString proxy = proxyAddressFromUrl(value);
        if (!proxy.isEmpty())
            return proxy;
    }
    return {};
}

} // namespace

QString checkedProxyAddress(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() > 300)
        return {};
    for (const QChar c : t)
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'@')
            return {};
    return t;
}

QString proxyAddressFromUrl(const QString& text) {
    QString t = text.trimmed();
    const qsizetype scheme = t.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        t = t.mid(scheme + 3);
    const qsizetype slash = t.indexOf(u'/');
    if (slash >= 0)
        t = t.left(slash);
    const qsizetype at = t.lastIndexOf(u'@');
    if (at >= 0)
        t = t.mid(at + 1);
    return checkedProxyAddress(t);
}

SystemProxySources systemProxySources() {
    SystemProxySources s;
    s.env = [](const char* name) { return qEnvironmentVariable(name); };
    s.run = [](const QString& program, const QStringList& args) { return runQuery(program, args); };
    s.kdeConfigFile = appDataFolder() + QStringLiteral("/kioslaverc");
    return s;
}

namespace {

QString environmentProxy(const std::function<QString(const char*)>& env) {
    if (env) {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
            const QString proxy = proxyAddressFromUrl(env(name));
            if (!proxy.isEmpty())
                return proxy;
        }
    }
    return {};
}

QString desktopProxy(const SystemProxySources& sources) {
    const QString gnome = gnomeProxy(sources.run);
    if (!gnome.isEmpty())
        return gnome;
    return kdeProxy(sources.kdeConfigFile);
}

} // namespace

QString systemProxy(const SystemProxySources& sources) {
    const QString env = environmentProxy(sources.env);
    return env.isEmpty() ? desktopProxy(sources) : env;
}

QString systemProxy() {
    const QString env = environmentProxy(systemProxySources().env);
    if (!env.isEmpty())
        return env;
    // The desktop's settings cost a tool run (gsettings, and through it a session bus): asked once per
    // run. A caller that comes while the look-up runs waits for it rather than starting its own.
    static std::mutex mutex;
    static std::optional<QString> kept;
    std::lock_guard lock(mutex);
    if (!kept)
        kept = desktopProxy(systemProxySources());
    return *kept;
}

} // namespace platform

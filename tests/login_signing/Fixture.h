#pragma once
// Key material made for each test program: a CA and traders, written into a temporary folder.
#include "exchange/localsign/TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fixture {

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One CA and the trader Ivanov, shared by the tests of a program (key generation is the slow part).
struct Pki {
    localsign::Identity ca = localsign::makeCa({QStringLiteral("Тестовый УЦ"), QStringLiteral("Биржа")});
    localsign::Identity ivanov =
        localsign::makeCertificate(ca, {QStringLiteral("Иванов Иван"), QStringLiteral("ООО Металл")});
    QByteArray caPem() const { return localsign::certificatePem(ca.cert.get()); }

    static Pki& instance() {
        static Pki pki;
        return pki;
    }
};

inline QString path(const QTemporaryDir& dir, const char* name) { return dir.filePath(QString::fromUtf8(name)); }

} // namespace fixture

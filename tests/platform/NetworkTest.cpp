/*
 * Compares the reported local address with the IPv4 addresses that a lookup of this host's own
 * name gives.
 */
#include "platform/Network.h"

#include <QHostAddress>
#include <QHostInfo>

#include <gtest/gtest.h>

TEST(Network, LocalAddressIsAnIPv4AddressOfThisHostOrEmpty) {
    const QString address = platform::localIPv4Address();
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    QStringList own;
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            own << a.toString();
    // Which address is chosen is left open, but a host without one must give an empty text.
    if (own.isEmpty()) {
        EXPECT_EQ(address, QString());
    } else {
        EXPECT_TRUE(own.contains(address)) << address.toStdString() << " not in " << own.join(",").toStdString();
    }
}

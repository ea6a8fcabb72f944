#pragma once
// One request/response exchange with the local crypto service over TCP: operation byte, 4-byte
// little-endian length, XML. One connection per request; every socket step is bounded by the time-outs.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace login {

class TWinsockNetworkManager {
public:
    // A response longer than this is refused without reading it: the peer is not the crypto service.
    static constexpr std::uint32_t kMaxResponseBytes = 16u * 1024u * 1024u;

    TWinsockNetworkManager(QString host, int port, int sendTimeOutSec, int reciveTimeOutSec);

    // The package as it travels: code, length, document.
    static QByteArray Package(unsigned char code, const QByteArray& xml);

    // Sends the request and reads the response document (its code must be expectedCode or 96).
    bool SendRequstAndReciveResponse(unsigned char expectedCode, const QByteArray& xml, QByteArray& response,
                                     QString& error);

private:
    QString host_;
    int port_;
    int sendTimeOutMs_;
    int reciveTimeOutMs_;
};

} // namespace login

#pragma once
// The client of the identity-card signing service on the local machine: one JSON POST per signature.
// libcurl is used directly (not soap::HttpTransport): an answer with status 400 carries the service's
// error code in its body and must be read, and the service is never reached through a proxy.
#include <QString>

namespace login {

class TIdCardPostRequestManager {
public:
    explicit TIdCardPostRequestManager(QString url);

    // request: "name:value" → {"name":"value"}; response: the answer's body (status 2xx or 400).
    // Throws soap::TransportError on any other status and on connection failures.
    void SendRequestAndReceiveResponse(const QString& request, QString& response);

    // Bounds that keep a silent or babbling peer from holding the login worker.
    static constexpr long kConnectTimeoutMs = 30000;
    static constexpr long kStallSeconds = 120;
    static constexpr size_t kMaxResponseBytes = 1024 * 1024;

private:
    QString url_;
};

class TIDCardOperation {
public:
    static constexpr int kSuccess = 36864; // 0x9000

    explicit TIDCardOperation(QString url);

    // Returns the "sig" text of a successful answer; throws soap::GeneralError with the service's error
    // text otherwise (transport failures as soap::TransportError).
    QString SignStringIdCard(const QString& data);

    // Russian text of a result code; "Неизвестная ошибка, код N" for a code the table lacks.
    static QString ErrorText(int code);

private:
    QString url_;
};

} // namespace login

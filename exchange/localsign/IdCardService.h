#pragma once
// Stand-in of the identity-card signing service: POST /sign_kta_cms with {"data": Base64 of the bytes}
// on 127.0.0.1; answers {"error": 36864, "sig": Base64 of a detached DER CMS made with the test card
// key}. Tests choose an error code (and its HTTP status) or a raw answer instead.
#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace localsign {

class IdCardService {
public:
    struct Request {
        QByteArray body;
        std::string contentType;
    };

    IdCardService(QByteArray certPem, QByteArray keyPem);
    ~IdCardService();
    IdCardService(const IdCardService&) = delete;
    IdCardService& operator=(const IdCardService&) = delete;

    bool start(quint16 port = 0); // 127.0.0.1; 0 = any free port
    void stop();
    quint16 port() const { return port_; }
    QString url() const; // http://127.0.0.1:<port>/sign_kta_cms

    // Answer {"error": code} with this HTTP status from now on (nullopt: sign again).
    void setErrorCode(std::optional<int> code, int httpStatus = 400);
    // Answer exactly this (status, body) from now on.
    void setRawAnswer(int status, QByteArray body);
    void clearOverrides();
    std::vector<Request> requests() const;

private:
    QByteArray sign(const QByteArray& data) const;

    QByteArray certPem_;
    QByteArray keyPem_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::optional<int> errorCode_;
    int errorStatus_ = 400;
    std::optional<std::pair<int, QByteArray>> raw_;
    std::vector<Request> requests_;
};

} // namespace localsign

/*
 * Runs an HTTP server on its own thread that signs posted data with a fixed certificate and key.
 * The handler logs each request first, then picks its answer: a raw override wins over an error
 * code, and without either the data is really signed. The handler and the public setters share the
 * overrides and the log under mutex_. Call stop before a second start, because assigning over a
 * joinable std::thread terminates the program.
 */
#include "exchange/localsign/IdCardService.h"

#include "exchange/localsign/Ossl.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <httplib.h>

namespace localsign {

IdCardService::IdCardService(QByteArray certPem, QByteArray keyPem)
    : certPem_(std::move(certPem)), keyPem_(std::move(keyPem)) {}

IdCardService::~IdCardService() { stop(); }

QString IdCardService::url() const { return QStringLiteral("http://127.0.0.1:%1/sign_kta_cms").arg(port_); }

void IdCardService::setErrorCode(std::optional<int> code, int httpStatus) {
    std::lock_guard lock(mutex_);
    errorCode_ = code;
    errorStatus_ = httpStatus;
    // A raw answer outranks the code, so it has to go or the new setting would have no effect.
    raw_.reset();
}

void IdCardService::setRawAnswer(int status, QByteArray body) {
    std::lock_guard lock(mutex_);
    raw_ = std::make_pair(status, std::move(body));
}

void IdCardService::clearOverrides() {
    std::lock_guard lock(mutex_);
    errorCode_.reset();
    raw_.reset();
}

std::vector<IdCardService::Request> IdCardService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

QByteArray IdCardService::sign(const QByteArray& data) const {
    X509Ptr cert = readCertificate(certPem_);
    BioPtr bio(BIO_new_mem_buf(keyPem_.constData(), int(keyPem_.size())));
    PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert || !key)
        return {};
    // Signs with the current clock time. An unusable certificate or key has already ended in an
    // empty result, which the handler turns into its error answer.
    return signCms(cert.get(), key.get(), data, QDateTime::currentSecsSinceEpoch());
}

bool IdCardService::start(quint16 port) {
    server_ = std::make_unique<httplib::Server>();
    server_->Post("/sign_kta_cms", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<int> code;
        int status;
        std::optional<std::pair<int, QByteArray>> raw;
        {
            // The settings are copied so that signing runs without the lock. A setter called
            // meanwhile affects later requests only.
            std::lock_guard lock(mutex_);
            requests_.push_back({QByteArray::fromStdString(req.body), req.get_header_value("Content-Type")});
            code = errorCode_;
            status = errorStatus_;
            raw = raw_;
        }
        const char* json = "application/json; charset=utf-8";
        if (raw) {
            res.status = raw->first;
            res.set_content(raw->second.toStdString(), json);
            return;
        }
        if (code) {
            res.status = status;
            res.set_content(QStringLiteral("{\"error\":%1}").arg(*code).toStdString(), json);
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        // A body that is not JSON, has no "data" or holds a non-string there falls through to
        // empty data, and so to the 400 answer.
        const QByteArray data = QByteArray::fromBase64(doc.object().value(QStringLiteral("data")).toString().toLatin1());
        const QByteArray signature = data.isEmpty() ? QByteArray() : sign(data);
        QJsonObject answer;
        if (signature.isEmpty()) {
            res.status = 400;
            answer.insert(QStringLiteral("error"), 904); // no signed data
        } else {
            answer.insert(QStringLiteral("error"), 36864);
            answer.insert(QStringLiteral("sig"), QString::fromLatin1(signature.toBase64()));
        }
        res.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), json);
    });
    // Both bind calls are reduced to one value: the bound port, or -1 on failure. Binding before
    // the thread starts means port() and url() are correct once start returns.
    int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return false;
    port_ = quint16(bound);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop has begun would be lost, and stop() would then wait for ever.
    while (!server_->is_running())
        std::this_thread::yield();
    return true;
}

void IdCardService::stop() {
    if (server_)
        server_->stop();
    // The check lets stop run again, or after a failed start. The server is released only after
    // the join, since the thread is still using it until then.
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

} // namespace localsign

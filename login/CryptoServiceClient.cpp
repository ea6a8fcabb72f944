/*
 * Lists certificates and signs data through the local crypto service, with one request and one
 * answer per connection. The free functions build a TCryptoOperation for a single call; its
 * methods have TRequestsCreatorForCS write the request, TWinsockNetworkManager carry it and
 * TResponseManager read the answer into the caller's variables. The settings are the object's only
 * state. Failures come back as false with a text in error, and std::exception is caught at both
 * levels.
 */
#include "login/CryptoServiceClient.h"

#include "login/Base64Converter.h"
#include "login/RequestsCreatorForCS.h"
#include "login/ResponseManager.h"
#include "login/TimeManager.h"
#include "login/WinsockNetworkManager.h"

#include <exception>
#include <typeinfo>
#include <utility>

namespace login {

// The parameters come as receive, send, port, while settings_ and the network manager take port,
// send, receive. All three are int, so a swap compiles silently: (host, 600, 300, 49018) must end
// as port 49018, send 300, receive 600.
TCryptoOperation::TCryptoOperation(QString host, int reciveTimeOut, int sendTimeOut, int port)
    : settings_{std::move(host), port, sendTimeOut, reciveTimeOut} {}

bool TCryptoOperation::GetCertificateList(std::vector<TCertificateInfo>& certificates, QString& error) {
    certificates.clear();
    error.clear();
    try {
        TWinsockNetworkManager net(settings_.host, settings_.port, settings_.sendTimeOut, settings_.reciveTimeOut);
        QByteArray response;
        if (!net.SendRequstAndReciveResponse(csPrivateKeysEnumeration, TRequestsCreatorForCS::PrivateKeysEnumeration(),
                                             response, error))
            return false;
        return TResponseManager::ReadCertificateList(std::string_view(response.constData(), size_t(response.size())),
                                                     certificates, error);
    } catch (const std::exception&) {
        // Drops entries read before the exception, so the list is empty after a throw. The
        // exception's own text is not used; the prefix goes before whatever error already held.
        certificates.clear();
        error = QStringLiteral("Ошибка при выполнении криптооперации") + error;
        return false;
    }
}

bool TCryptoOperation::SignStream(const QString& certificateId, const QString& password, QString& error,
                                  TCertificateInfo& certificate, QByteArray& signature, const QByteArray& content,
                                  double signingTime) {
    signature.clear();
    error.clear();
    // Refused before any connection is made; certificate is left untouched on this path.
    if (content.isEmpty()) {
        error = QStringLiteral("Ошибка при считывании потока");
        return false;
    }
    try {
        QByteArray content64;
        // A separate handler, so that an encoding failure reports its exception type and message,
        // which the outer handler drops.
        try {
            content64 = TBase64Converter::Encode(content);
        } catch (const std::exception& e) {
            error = QStringLiteral("Тип ошибки ") + QString::fromLatin1(typeid(e).name()) + QStringLiteral(": ") +
                    QString::fromUtf8(e.what());
            return false;
        }
        const QByteArray request = TRequestsCreatorForCS::Sign(
            certificateId, password, TTimeManager::FormatSigningTime(signingTime), content64);
        TWinsockNetworkManager net(settings_.host, settings_.port, settings_.sendTimeOut, settings_.reciveTimeOut);
        QByteArray response;
        if (!net.SendRequstAndReciveResponse(csSign, request, response, error))
            return false;
        return TResponseManager::ReadSignResponse(std::string_view(response.constData(), size_t(response.size())),
                                                  certificate, signature, error);
    } catch (const std::exception&) {
        signature.clear();
        error = QStringLiteral("Ошибка подписи. ") + error;
        return false;
    }
}

bool CSGetCertificateList(std::vector<TCertificateInfo>& certificates, QString& error, const QString& host,
                          int reciveTimeOut, int sendTimeOut, int port) {
    try {
        TCryptoOperation op(host, reciveTimeOut, sendTimeOut, port);
        return op.GetCertificateList(certificates, error);
    } catch (const std::exception&) {
        // Reached by what escapes the method's own handler, such as a failure while constructing
        // the operation.
        error = QStringLiteral("Ошибка при получении списка сертификатов");
        return false;
    }
}

bool CSSignStream(const QString& certificateId, const QString& password, const QByteArray& content,
                  int reciveTimeOut, int sendTimeOut, int port, const QString& host, QString& error,
                  TCertificateInfo& certificate, QByteArray& signature, double signingTime) {
    try {
        TCryptoOperation op(host, reciveTimeOut, sendTimeOut, port);
        return op.SignStream(certificateId, password, error, certificate, signature, content, signingTime);
    } catch (const std::exception&) {
        error = QStringLiteral("Ошибка при подписи потока");
        return false;
    }
}

} // namespace login

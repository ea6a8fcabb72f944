#pragma once
// The three kinds of error that every caller tells apart (transport, remote fault, anything else).
#include <QString>

#include <stdexcept>
#include <string>

namespace soap {

// Any other error: a non-zero ErrCode raised by CheckError, a response that cannot be decoded, ...
class GeneralError : public std::runtime_error {
public:
    explicit GeneralError(const std::string& utf8Message) : std::runtime_error(utf8Message) {}
    explicit GeneralError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// No connection, a reset connection, a time-out or an HTTP error status (status 0 when there was no answer).
class TransportError : public std::runtime_error {
public:
    TransportError(int httpStatus, const std::string& utf8Message)
        : std::runtime_error(utf8Message), status_(httpStatus) {}
    int status() const { return status_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int status_;
};

// A SOAP fault returned by the server: what() is the faultstring.
class RemoteError : public std::runtime_error {
public:
    RemoteError(std::string faultCode, const std::string& faultString)
        : std::runtime_error(faultString), faultCode_(std::move(faultCode)) {}
    const std::string& faultCode() const { return faultCode_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::string faultCode_;
};

} // namespace soap

#pragma once
// Reads the crypto service's response documents. Hostile-input safe: a document type declaration or
// invalid UTF-8 is refused, and nothing is allocated in proportion to a count the peer claims.
#include "login/CertificateInfo.h"

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

namespace login {

class TResponseManager {
public:
    // privateKeysEnumeration. False with the reason when the answer is an error report or malformed.
    // Throws std::exception on an unexpected failure (the caller wraps it in its own text).
    static bool ReadCertificateList(std::string_view xml, std::vector<TCertificateInfo>& certificates,
                                    QString& error);
    // sign: the signer's certificate and the signature (the bytes of the Signature text). Throws on an
    // unreadable certificate inside an otherwise sound answer.
    static bool ReadSignResponse(std::string_view xml, TCertificateInfo& certificate, QByteArray& signature,
                                 QString& error);

    // One Certificate element; throws std::runtime_error on a malformed date.
    static TCertificateInfo ReadCertificate(const pugi::xml_node& certificate);

    // Text of an element: its first child node's value without leading and trailing line feeds and TABs.
    static QString NodeText(const pugi::xml_node& element);

private:
    static bool Load(std::string_view xml, pugi::xml_document& doc);
    static bool CheckResponse(const pugi::xml_document& doc, pugi::xml_node& root, QString& error);
};

} // namespace login

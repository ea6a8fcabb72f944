/*
 * Builds the crypto service's requests as UTF-8 XML bytes: each public method supplies an
 * operation type and named values, and a shared builder turns them into one OperationRequest
 * element with a child per value.
 */
#include "login/RequestsCreatorForCS.h"

#include <pugixml.hpp>

#include <initializer_list>
#include <sstream>
#include <utility>

namespace login {
namespace {

// Values go in through pugixml's text nodes, which escape markup on saving: the password a&b is
// written as a&amp;b. Children keep the order of params, and an empty value still gives its
// element.
QByteArray document(const char* type, std::initializer_list<std::pair<const char*, std::string>> params) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto root = doc.append_child("OperationRequest");
    root.append_attribute("Type") = type;
    for (const auto& [name, value] : params)
        root.append_child(name).text().set(value.c_str());
    std::ostringstream out;
    // Raw format adds no indentation or line breaks around the values.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return QByteArray::fromStdString(out.str());
}

} // namespace

QByteArray TRequestsCreatorForCS::PrivateKeysEnumeration() {
    return document("privateKeysEnumeration",
                    {{"KeyUsageMask", "0x80"}, {"Restrictions", "valid"}, {"ReturnCertType", "xml"}});
}

QByteArray TRequestsCreatorForCS::Sign(const QString& certificateId, const QString& password,
                                       const QString& signingTime, const QByteArray& content64) {
    return document("sign", {{"CertificateId", certificateId.toStdString()},
                             {"Password", password.toStdString()},
                             {"SigningTime", signingTime.toStdString()},
                             {"Content", content64.toStdString()},
                             {"ReturnCertType", "xml"}});
}

} // namespace login

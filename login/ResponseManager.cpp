/*
 * Turns the crypto service's XML answers into certificate records and signatures. Both readers
 * take the same path: Load parses and refuses unsuitable input, CheckResponse finds the root and
 * picks out error reports, and ReadCertificate then fills a TCertificateInfo, mostly by looking up
 * OIDs. The order matters, since CheckResponse relies on Load keeping the XML declaration as a
 * node. No state is kept between calls. A failure inside ReadCertificate is an exception, which
 * the list reader turns into an error text and the signing reader lets through.
 */
#include "login/ResponseManager.h"

#include "login/TimeManager.h"

#include <QUtf8StringView>

#include <pugixml.hpp>

#include <cstring>
#include <stdexcept>

namespace login {
namespace {

using Order = TTimeManager::DateOrder;

QString text(const pugi::xml_node& n) { return TResponseManager::NodeText(n); }

// The first child element carrying an attribute "Oid" (name in any case) with exactly this value.
pugi::xml_node byOid(const pugi::xml_node& parent, const char* oid) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute())
            if (strcasecmp(a.name(), "oid") == 0 && std::strcmp(a.value(), oid) == 0)
                return child;
    }
    // A null node is a usable answer: NodeText turns it into an empty string, so an absent OID
    // reads as an empty field instead of an error.
    return {};
}

QString oidText(const pugi::xml_node& parent, const char* oid) { return text(byOid(parent, oid)); }

double date(const pugi::xml_node& n, Order order) { return TTimeManager::ParseDateTime(text(n), order); }

} // namespace

// An element that opens with a nested element gives an empty string, because elements have no
// value of their own. Spaces survive the trimming: line feed, TAB, space, Minsk, line feed becomes
// space, Minsk.
QString TResponseManager::NodeText(const pugi::xml_node& element) {
    if (!element)
        return {};
    const pugi::xml_node first = element.first_child();
    if (!first)
        return {};
    std::string_view v = first.value();
    auto trimmed = [](char c) { return c == '\n' || c == '\t'; };
    while (!v.empty() && trimmed(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && trimmed(v.back()))
        v.remove_suffix(1);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

bool TResponseManager::Load(std::string_view xml, pugi::xml_document& doc) {
    // pugixml does not check that its input is valid UTF-8, so this is tested before parsing;
    // otherwise broken bytes would pass into names and values.
    if (!QUtf8StringView(xml.data(), qsizetype(xml.size())).isValidUtf8())
        return false;
    // By default pugixml drops both the declaration and the document type from the tree.
    // CheckResponse needs the first as its starting node, and the loop below could not find the
    // second without parse_doctype.
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
    // A declaration alone is well-formed enough here: the root check below names what is missing.
    if (!parsed && parsed.status != pugi::status_no_document_element)
        return false;
    // A document type declaration has no place in the service's answers; refusing it closes entities.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            return false;
    return true;
}

bool TResponseManager::CheckResponse(const pugi::xml_document& doc, pugi::xml_node& root, QString& error) {
    // The service always opens with the XML declaration; the root is the element after that first node.
    root = {};
    // Starting from the sibling of the first node means that an answer without a declaration fails
    // even if its element is right: OperationResponse would then be the first node itself and be
    // passed over.
    if (const pugi::xml_node first = doc.first_child())
        for (pugi::xml_node n = first.next_sibling(); n && !root; n = n.next_sibling())
            if (n.type() == pugi::node_element)
                root = n;
    if (!root) {
        error = QStringLiteral("НЕ удалось получить корневой элемент из xml: ");
        return false;
    }
    if (std::strcmp(root.name(), "OperationResponse") != 0) {
        error = QStringLiteral("НЕ удалось найти тэг: OperationResponse");
        return false;
    }
    const pugi::xml_attribute type = root.attribute("Type");
    if (!type) {
        error = QStringLiteral("НЕ удалось определить тип ответа от CryptoService");
        return false;
    }
    if (std::strcmp(type.value(), "errorReport") == 0) {
        // The service's own message becomes the error; the fallback text keeps a false result from
        // arriving without a reason.
        error = text(root.first_child());
        if (error.isEmpty())
            error = QStringLiteral("НЕ удалось прочесть ошибку от CryptoService");
        return false;
    }
    return true;
}

bool TResponseManager::ReadCertificateList(std::string_view xml, std::vector<TCertificateInfo>& certificates,
                                           QString& error) {
    certificates.clear();
    pugi::xml_document doc;
    if (!Load(xml, doc)) {
        error = QStringLiteral("Ошибка при получении списка сертификатов из xml-буфера. ");
        return false;
    }
    pugi::xml_node root;
    if (!CheckResponse(doc, root, error))
        return false;
    pugi::xml_node list = root.first_child();
    while (list && list.type() != pugi::node_element)
        list = list.next_sibling();
    if (!list) {
        error = QStringLiteral("НЕ удалось найти тэг: Certificates");
        return false;
    }
    const pugi::xml_attribute amountAttr = list.attribute("ValidAmount");
    if (!amountAttr) {
        error = QStringLiteral("НЕ удалось найти aтрибут: ValidAmountв тэге: Certificates");
        return false;
    }
    bool ok = false;
    // Whitespace around the number is accepted, so 12 with a space on either side is still 12. The
    // throw for a bad number stands outside the try block and therefore reaches the caller as an
    // exception, unlike a failure while reading a certificate.
    const long long amount = QByteArray(amountAttr.value()).trimmed().toLongLong(&ok);
    if (!ok)
        throw std::runtime_error("ValidAmount is not a number");
    try {
        // ValidAmount is only an upper bound: 5 with two Certificate elements gives two records, 1
        // with three gives the first one, and zero or less gives an empty list and true. Elements
        // with other names do not count towards it.
        long long read = 0;
        for (pugi::xml_node c = list.first_child(); c && read < amount; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || std::strcmp(c.name(), "Certificate") != 0)
                continue;
            certificates.push_back(ReadCertificate(c));
            ++read;
        }
    } catch (const std::exception&) {
        // The list is all or nothing: one certificate that cannot be read discards those already
        // collected.
        certificates.clear();
        error = QStringLiteral("Ошибка при заполнении списка сертификатов");
        return false;
    }
    return true;
}

// The certificate is written before the signature is looked for, so a false result can leave it
// filled; only signature is cleared at the start. Use the two outputs only after true.
bool TResponseManager::ReadSignResponse(std::string_view xml, TCertificateInfo& certificate, QByteArray& signature,
                                        QString& error) {
    signature.clear();
    pugi::xml_document doc;
    if (!Load(xml, doc)) {
        error = QStringLiteral("Ошибка при получении подписи и информации о сертификате из xml-буфера");
        return false;
    }
    // A signing answer without any element has its own text; one whose element is not after the
    // declaration gets the common one below.
    if (!doc.document_element()) {
        error = QStringLiteral("НЕ удалось получить корневой элемент ");
        return false;
    }
    pugi::xml_node root;
    if (!CheckResponse(doc, root, error))
        return false;
    const pugi::xml_node cert = root.child("Certificate");
    if (!cert) {
        error = QStringLiteral("НЕ удалось найти тэг: Certificate");
        return false;
    }
    certificate = ReadCertificate(cert);
    const QString sig = text(root.child("Signature"));
    if (sig.isEmpty()) {
        error = QStringLiteral("НЕ удалось извлечь подпись из ответа CryptoService ");
        return false;
    }
    signature = sig.toUtf8();
    return true;
}

// Lookups on a null pugixml node give null nodes again, so a missing section such as Subject or
// Extensions needs no check here and just leaves its text fields empty.
TCertificateInfo TResponseManager::ReadCertificate(const pugi::xml_node& c) {
    TCertificateInfo info;
    const pugi::xml_node validity = c.child("CertificateValidity");
    // Validity dates are read year first, unlike the credential dates found by OID further down.
    info.ValidFrom = date(validity.child("NotBefore"), Order::YearMonthDay);
    info.ValidTo = date(validity.child("NotAfter"), Order::YearMonthDay);

    const pugi::xml_node s = c.child("Subject");
    info.SubjectCommonName = oidText(s, "2.5.4.3");
    info.SubjectOrganizationName = oidText(s, "2.5.4.10");
    info.SubjectCountryName = oidText(s, "2.5.4.6");
    info.SubjectCity = oidText(s, "2.5.4.7");
    info.SubjectRegion = oidText(s, "2.5.4.8");
    info.SubjectDistrict = oidText(s, "1.3.6.1.4.1.12156.2.2.5");
    info.SubjectStreet = oidText(s, "2.5.4.9");
    info.SubjectZip = oidText(s, "2.5.4.17");
    info.SubjectTitle = oidText(s, "2.5.4.12");
    info.SubjectOrganizationUnit = oidText(s, "2.5.4.11");
    info.SubjectSurName = oidText(s, "2.5.4.4");
    info.SubjectSubjectName = oidText(s, "2.5.4.41");
    info.PassportInfo = oidText(s, "1.3.6.1.4.1.12156.2.2.17");

    const pugi::xml_node i = c.child("Issuer");
    info.IssuerCommonName = oidText(i, "2.5.4.3");
    info.IssuerOrganizationName = oidText(i, "2.5.4.10");
    info.IssuerCountryName = oidText(i, "2.5.4.6");
    info.IssuerCity = oidText(i, "2.5.4.7");
    info.IssuerRegion = oidText(i, "2.5.4.8");
    info.IssuerStreet = oidText(i, "2.5.4.9");
    info.IssuerMail = oidText(i, "1.2.840.113549.1.9.1");

    const pugi::xml_node e = c.child("Extensions");
    info.IDCertificate = oidText(e, "2.5.29.14");
    info.Keyldentifier = info.IDCertificate;
    info.IssuerKeyldentifier = oidText(e, "2.5.29.35");
    info.KeyUsage = oidText(e, "2.5.29.15");
    info.SubjectType = oidText(e, "2.5.29.19");
    info.ExtendedKeyUsage = oidText(e, "2.5.29.37");
    info.PassportSerial = oidText(e, "1.3.6.1.4.1.12656.5.3");
    if (info.PassportSerial.isEmpty())
        info.PassportSerial = oidText(e, "1.2.112.1.2.1.1.1.1.1");
    // The order is the priority: the first OID with text wins, so a certificate carrying the
    // second and the fourth takes the second. If none has text, UNP ends up empty.
    for (const char* oid : {"1.3.6.1.4.1.12156.2.2.18", "1.3.6.1.4.1.12656.104.3", "1.2.112.1.3.1.1.1.4.1",
                            "1.2.112.1.2.1.1.1.1.2"}) {
        info.UNP = oidText(e, oid);
        if (!info.UNP.isEmpty())
            break;
    }
    info.IncorporationForm = oidText(e, "1.2.643.6.3.1.2.1");
    // Without the OID, the form comes from a named child of LegalStatus, or of ExtKeyUsage when
    // there is no LegalStatus. The first kind present ends the search even if its Description is
    // missing, which leaves the field empty.
    if (info.IncorporationForm.isEmpty()) {
        pugi::xml_node status = e.child("LegalStatus");
        if (!status)
            status = e.child("ExtKeyUsage");
        for (const char* kind : {"ArtificalPerson", "PrivatePerson", "SmallUndertaker"}) {
            if (const pugi::xml_node k = status.child(kind)) {
                info.IncorporationForm = QString::fromUtf8(k.attribute("Description").value());
                break;
            }
        }
    }
    // Presence alone decides; the content of the permission element is not looked at.
    info.IsCanBeVisitor = bool(e.child("VESK-TradePermissions").child("VESK-VisitorPermission"));

    const pugi::xml_node contact = e.child("contact-Procuration");
    const pugi::xml_node procuration = e.child("Procuration");
    // Looks in three places and stops at the first text: the Extensions themselves, then
    // contact-Procuration, both by OID, then the named child of Procuration. A number given only
    // under Procuration is thus still found.
    auto credentialText = [&](const char* oid, const char* name) {
        QString v = oidText(e, oid);
        if (v.isEmpty())
            v = oidText(contact, oid);
        if (v.isEmpty())
            v = text(procuration.child(name));
        return v;
    };
    // Uses the same three places as credentialText, with 0 taken as no date. The expected order
    // changes with the place: 5 March 2024 is read day first under an OID but year first in
    // Procuration.
    auto credentialDate = [&](const char* oid, const char* name) {
        double v = date(byOid(e, oid), Order::DayMonthYear);
        if (v == 0)
            v = date(byOid(contact, oid), Order::DayMonthYear);
        if (v == 0)
            v = date(procuration.child(name), Order::YearMonthDay);
        return v;
    };
    info.SubjectCredentialDocum = credentialText("1.3.6.1.4.1.12156.2.2.2.1", "ProcurationType");
    info.SubjectCredentialNum = credentialText("1.3.6.1.4.1.12156.2.2.2.2", "ProcurationNumber");
    info.SubjectCredentialDate = credentialDate("1.3.6.1.4.1.12156.2.2.2.3", "ProcurationIssueDate");
    info.SubjectCredentialDateBegin = credentialDate("1.3.6.1.4.1.12156.2.2.2.4", "PrivilegesStartTime");
    info.SubjectCredentialDateEnd = credentialDate("1.3.6.1.4.1.12156.2.2.2.5", "PrivilegesEndTime");

    const pugi::xml_node key = c.child("SubjectPublicKeyInfo");
    // An empty PublicKey element counts as absent, so SignPublicKey can still supply the key.
    info.PublicKey = text(key.child("PublicKey"));
    if (info.PublicKey.isEmpty())
        info.PublicKey = text(key.child("SignPublicKey"));
    return info;
}

} // namespace login

/*
 * Converts certificates, names and errors between OpenSSL's C interface and Qt types. Buffers that
 * OpenSSL allocates are copied and freed within the same function, so callers get values or owning
 * pointers.
 */
#include "crypto/OpenSslUtil.h"

#include <openssl/err.h>
#include <openssl/objects.h>

namespace login {

X509Ptr x509FromDer(const QByteArray& der) {
    // d2i_X509 moves the pointer it is given, so it gets a copy. Unreadable bytes give a null
    // pointer, and the error queue is emptied so that a failed parse does not surface in a later
    // takeOpenSslErrors().
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    ERR_clear_error();
    return cert;
}

QByteArray x509ToDer(X509* cert) {
    // A null pointer makes i2d_X509 allocate the buffer; on failure the result is an empty array.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    QByteArray der = n > 0 ? QByteArray(reinterpret_cast<char*>(out), n) : QByteArray();
    OPENSSL_free(out);
    return der;
}

QString certificateDisplayName(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (idx >= 0) {
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx)));
        if (len >= 0) {
            QString name = QString::fromUtf8(reinterpret_cast<char*>(utf8), len);
            OPENSSL_free(utf8);
            return name;
        }
    }
    char line[512];
    X509_NAME_oneline(subject, line, sizeof line);
    return QString::fromUtf8(line);
}

std::vector<NameEntry> nameEntries(const X509_NAME* name) {
    std::vector<NameEntry> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
        NameEntry entry{oid, std::nullopt};
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        if (len >= 0)
            entry.value = std::string(reinterpret_cast<char*>(utf8), size_t(len));
        OPENSSL_free(utf8);
        out.push_back(std::move(entry));
    }
    return out;
}

QString takeOpenSslErrors() {
    QString text;
    // Each call removes the oldest error of the calling thread; 0 means the queue is empty.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buf);
    }
    return text;
}

} // namespace login

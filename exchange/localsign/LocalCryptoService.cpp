/*
 * Serves a framed XML protocol over loopback TCP, one request per connection. start loads the
 * PKCS#12 entries and opens the socket, then run accepts clients on a single thread and hands each
 * to serve, which reads the request, logs it and sends either the responder's bytes or what answer
 * builds. keys_ is filled before the thread starts and is read there without a lock, so stop must
 * come before another start. The responder, chunk size and request log are shared with callers
 * under mutex_.
 */
#include "exchange/localsign/LocalCryptoService.h"

#include "exchange/localsign/Ossl.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <pugixml.hpp>

#include <chrono>
#include <sstream>

namespace localsign {

// Holds the PKCS#12 file still encoded, because the private key is opened only for a sign request,
// with the password that request carries.
struct LocalCryptoService::Key {
    QByteArray p12;
    X509Ptr cert;
    QByteArray id;
};

namespace {

// Limits each single wait for input, not the whole request: readExactly starts the count again
// after every piece it receives.
constexpr int kIoTimeoutMs = 5000;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(1024 * 1024) : QByteArray();
}

// The certificate the file shows without its password (certificates stored unencrypted).
X509Ptr unencryptedCertificate(PKCS12* p12) {
    X509Ptr found;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes) && !found; ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        // Encrypted safes have another type and are skipped, so a file that encrypts its
        // certificates yields null here and needs a certPath in its Entry.
        if (OBJ_obj2nid(p7->type) != NID_pkcs7_data)
            continue;
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags) && !found; ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_certBag)
                found.reset(PKCS12_SAFEBAG_get1_cert(bag));
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    return found;
}

QString timeText(const ASN1_TIME* t) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(t, &tm))
        return {};
    // Numbers are not zero-padded: 7 March 2025, 09:05:00 gives 2025-3-7T9:5:0Z. parseSigningTime
    // accepts the same form.
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(tm.tm_year + 1900).arg(tm.tm_mon + 1).arg(tm.tm_mday).arg(tm.tm_hour).arg(tm.tm_min).arg(tm.tm_sec);
}

void addName(pugi::xml_node parent, const X509_NAME* name) {
    for (const login::NameEntry& e : login::nameEntries(name)) {
        auto item = parent.append_child("Attribute");
        item.append_attribute("Oid") = e.oid.c_str();
        // An entry without a value still appears with its Oid, but has no text.
        if (e.value)
            item.text().set(e.value->c_str());
    }
}

// Fills a node the caller has already created, so the certificate list, the sign answer and
// describeCertificateXml all share one layout.
void describe(pugi::xml_node certificate, X509* cert) {
    auto validity = certificate.append_child("CertificateValidity");
    validity.append_child("NotBefore").text().set(timeText(X509_get0_notBefore(cert)).toUtf8().constData());
    validity.append_child("NotAfter").text().set(timeText(X509_get0_notAfter(cert)).toUtf8().constData());
    addName(certificate.append_child("Subject"), X509_get_subject_name(cert));
    addName(certificate.append_child("Issuer"), X509_get_issuer_name(cert));
    auto extensions = certificate.append_child("Extensions");
    auto ext = extensions.append_child("Extension");
    ext.append_attribute("Oid") = "2.5.29.14";
    // This element is written even when the certificate has no subject key identifier, then with
    // empty text. The authority key identifier below is left out when absent.
    ext.text().set(subjectKeyId(cert).constData());
    if (const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert)) {
        auto a = extensions.append_child("Extension");
        a.append_attribute("Oid") = "2.5.29.35";
        a.text().set(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(aki)), ASN1_STRING_length(aki))
                         .toHex()
                         .toUpper()
                         .constData());
    }
    // With a null pointer i2d allocates the buffer itself, hence the OPENSSL_free below. The
    // output is the whole DER SubjectPublicKeyInfo, algorithm included, and a negative length on
    // error becomes empty text.
    unsigned char* spki = nullptr;
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
    auto key = certificate.append_child("SubjectPublicKeyInfo");
    key.append_child("PublicKey").text().set(QByteArray(reinterpret_cast<char*>(spki), std::max(n, 0)).toHex().toUpper().constData());
    OPENSSL_free(spki);
}

QByteArray save(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return QByteArray::fromStdString(out.str());
}

// The returned node is only a handle into doc, so doc must stay alive until it has been saved.
pugi::xml_node responseRoot(pugi::xml_document& doc, const char* type) {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto root = doc.append_child("OperationResponse");
    root.append_attribute("Type") = type;
    return root;
}

// Frames a document as operation byte, length and XML. The length goes out lowest byte first: 300
// is 0x12C and is sent as 2C 01 00 00.
QByteArray package(unsigned char op, const QByteArray& xml) {
    QByteArray p;
    p.append(char(op));
    const auto n = std::uint32_t(xml.size());
    for (int s = 0; s < 32; s += 8)
        p.append(char((n >> s) & 0xFF));
    return p + xml;
}

// Errors go out under operation 96 whatever the request's operation was, so a client has to check
// the answer's first byte.
QByteArray errorReport(const QString& text) {
    pugi::xml_document doc;
    responseRoot(doc, "errorReport").append_child("Error").text().set(text.toUtf8().constData());
    return package(96, save(doc));
}

bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int r;
    // A signal that interrupts poll starts the wait again with the full timeout. A hang-up also
    // counts as ready, and the recv that follows then reports it.
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool readExactly(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (!waitFor(fd, POLLIN, kIoTimeoutMs))
            return false;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        // Zero means the peer closed before sending everything, which is treated like an error.
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

void writeAll(int fd, const char* data, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return, where SIGPIPE would by default end the process.
        const ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        sent += size_t(r);
    }
}

// y-m-dTh:m:sZ as the terminal sends it.
std::optional<qint64> parseSigningTime(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2}):(\\d{1,2})Z$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDateTime dt(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                       QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()), Qt::UTC);
    // The pattern checks digits only. 2025-2-30T10:0:0Z matches it but is no real date, and is
    // rejected here.
    if (!dt.isValid())
        return std::nullopt;
    return dt.toSecsSinceEpoch();
}

} // namespace

// Also accepts PEM, since readCertificate tries both forms. An unreadable certificate gives an
// empty result.
QByteArray describeCertificateXml(const QByteArray& certDer) {
    X509Ptr cert = readCertificate(certDer);
    if (!cert)
        return {};
    pugi::xml_document doc;
    describe(doc.append_child("Certificate"), cert.get());
    return save(doc);
}

LocalCryptoService::LocalCryptoService(std::vector<Entry> entries) : entries_(std::move(entries)) {}

LocalCryptoService::~LocalCryptoService() { stop(); }

bool LocalCryptoService::start(quint16 port) {
    keys_.clear();
    for (const Entry& e : entries_) {
        auto key = std::make_shared<Key>();
        key->p12 = readFile(e.p12Path);
        const auto* p = reinterpret_cast<const unsigned char*>(key->p12.constData());
        Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(key->p12.size())));
        if (!p12) {
            loadError_ = QStringLiteral("not a PKCS#12 file: ") + e.p12Path;
            return false;
        }
        // A configured certPath takes precedence and the file's own certificates are then not
        // looked at.
        key->cert = e.certPath.isEmpty() ? unencryptedCertificate(p12.get()) : readCertificate(readFile(e.certPath));
        if (!key->cert) {
            loadError_ = QStringLiteral("no readable certificate for: ") + e.p12Path;
            return false;
        }
        // Sign requests select a key by this identifier, which is the one describe publishes in
        // the certificate list.
        key->id = subjectKeyId(key->cert.get());
        keys_.push_back(key);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The calls run in this order and stop at the first failure. getsockname writes the real
    // address back into addr, which is how port 0 turns into the port the system chose.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        loadError_ = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // An earlier stop left the flag set, and run would return at once if it were not cleared
    // before the thread starts.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void LocalCryptoService::stop() {
    stopping_ = true;
    // The thread must end before the descriptor is closed, because run still polls and accepts on
    // it. A request in progress is finished first.
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

void LocalCryptoService::setRawResponder(RawResponder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void LocalCryptoService::setChunkSize(int bytes) {
    std::lock_guard lock(mutex_);
    chunkSize_ = bytes;
}

std::vector<LocalCryptoService::Request> LocalCryptoService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalCryptoService::run() {
    while (!stopping_) {
        // The short timeout lets the loop look at stopping_ about every 50 ms when no client
        // connects.
        if (!waitFor(listenFd_, POLLIN, 50))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Served on this same thread, so further clients wait in the listen queue until this one
        // is done.
        serve(fd);
        ::close(fd);
    }
}

// A request that is cut short, times out or is too long gets no answer and is not logged; the
// connection is simply closed by run.
void LocalCryptoService::serve(int fd) {
    Request request;
    char header[5];
    if (!readExactly(fd, header, 5))
        return;
    // Each byte goes through uint8_t first, since a signed char such as 0xF0 would otherwise
    // extend to 0xFFFFFFF0 and spoil the higher bytes. 2C 01 00 00 gives 300.
    const std::uint32_t n = std::uint32_t(std::uint8_t(header[1])) | std::uint32_t(std::uint8_t(header[2])) << 8 |
                            std::uint32_t(std::uint8_t(header[3])) << 16 | std::uint32_t(std::uint8_t(header[4])) << 24;
    // Checked before the resize, so a bogus length cannot cause an allocation of up to 4 GiB.
    if (n > kMaxRequestBytes)
        return;
    request.op = std::uint8_t(header[0]);
    request.xml.resize(qsizetype(n));
    if (!readExactly(fd, request.xml.data(), n))
        return;
    request.raw = QByteArray(header, 5) + request.xml;

    RawResponder responder;
    int chunk;
    {
        // The responder is copied here and called after the lock is released, so it may itself
        // call requests() or the setters without a deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        responder = responder_;
        chunk = chunkSize_;
    }
    // nullopt falls back to the normal answer, whereas an empty byte array is an answer too: the
    // connection closes with nothing sent.
    std::optional<QByteArray> raw = responder ? responder(request) : std::nullopt;
    const QByteArray out = raw ? *raw : answer(request);
    if (chunk <= 0) {
        writeAll(fd, out.constData(), size_t(out.size()));
    } else {
        // With a chunk of 100, an answer of 250 bytes goes out as 100, 100 and 50.
        for (qsizetype at = 0; at < out.size(); at += chunk) {
            writeAll(fd, out.constData() + at, size_t(std::min<qsizetype>(chunk, out.size() - at)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // separate segments
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The write side is already shut down, so the client sees the end of the answer. Waiting up to
    // a second lets it close or send something before the socket goes away.
    char drain[64];
    if (waitFor(fd, POLLIN, 1000))
        (void)::recv(fd, drain, sizeof drain, 0);
}

// The operation byte and the Type attribute must agree; a mismatch ends in the
// unsupported-operation report at the bottom.
QByteArray LocalCryptoService::answer(const Request& request) {
    pugi::xml_document in;
    const auto parsed = in.load_buffer(request.xml.constData(), size_t(request.xml.size()), pugi::parse_default,
                                       pugi::encoding_utf8);
    const pugi::xml_node root = in.child("OperationRequest");
    // pugixml can leave a partial tree after a parse error, so finding the root is not enough on
    // its own.
    if (!parsed || !root)
        return errorReport(QStringLiteral("Некорректный запрос"));
    const std::string type = root.attribute("Type").value();

    if (request.op == 97 && type == "privateKeysEnumeration") {
        pugi::xml_document doc;
        auto list = responseRoot(doc, "privateKeysEnumeration").append_child("Certificates");
        list.append_attribute("ValidAmount") = std::to_string(keys_.size()).c_str();
        for (const auto& key : keys_)
            describe(list.append_child("Certificate"), key->cert.get());
        return package(97, save(doc));
    }
    if (request.op == 98 && type == "sign") {
        // Stored identifiers are upper case, so a request in lower case still matches.
        const QByteArray id = QByteArray(root.child_value("CertificateId")).toUpper();
        std::shared_ptr<Key> key;
        // The search does not stop at a match: if two entries share an identifier, the later one
        // is used.
        for (const auto& k : keys_)
            if (k->id == id)
                key = k;
        if (!key)
            return errorReport(QStringLiteral("Сертификат не найден: ") + QString::fromUtf8(id));
        const auto when = parseSigningTime(QString::fromUtf8(root.child_value("SigningTime")));
        if (!when)
            return errorReport(QStringLiteral("Некорректное время подписи"));
        // A missing element reads as an empty string, so absent and empty content end in the same
        // report.
        const QByteArray content = QByteArray::fromBase64(root.child_value("Content"));
        if (content.isEmpty())
            return errorReport(QStringLiteral("Нет данных для подписи"));
        const auto* p = reinterpret_cast<const unsigned char*>(key->p12.constData());
        Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(key->p12.size())));
        EVP_PKEY* rawKey = nullptr;
        X509* rawCert = nullptr;
        const bool opened = p12 && PKCS12_parse(p12.get(), root.child_value("Password"), &rawKey, &rawCert, nullptr);
        // Both raw pointers get owners before the checks, so every return below frees them.
        // ownCert serves only that purpose; signing uses key->cert, the certificate shown in the
        // list.
        PKeyPtr pkey(rawKey);
        X509Ptr ownCert(rawCert);
        ERR_clear_error();
        if (!opened || !pkey)
            return errorReport(QStringLiteral("Неверный пароль доступа к личному ключу"));
        // The time comes from the request, not from this machine's clock.
        const QByteArray signature = signCms(key->cert.get(), pkey.get(), content, *when);
        if (signature.isEmpty())
            return errorReport(QStringLiteral("Не удалось выработать подпись"));
        pugi::xml_document doc;
        auto out = responseRoot(doc, "sign");
        describe(out.append_child("Certificate"), key->cert.get());
        out.append_child("Signature").text().set(signature.toBase64().constData());
        return package(98, save(doc));
    }
    return errorReport(QStringLiteral("Операция не поддерживается"));
}

} // namespace localsign

#pragma once
// Stand-in of the trader's local crypto service: the TCP protocol of operation byte, 4-byte
// little-endian length and XML document, on 127.0.0.1. It lists the certificates of the PKCS#12 files
// it is given and signs with OpenSSL once the key's password opens the file. Test controls replace
// answers with raw bytes and split them into several segments.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace localsign {

class LocalCryptoService {
public:
    struct Entry {
        QString p12Path;
        QString certPath; // empty: the certificate is read from the file without its password
    };
    struct Request {
        unsigned char op = 0;
        QByteArray xml;
        QByteArray raw; // the whole package as received
    };
    // Bytes to answer with instead of the real answer (header included); nullopt = answer normally.
    using RawResponder = std::function<std::optional<QByteArray>(const Request&)>;

    static constexpr std::uint32_t kMaxRequestBytes = 16u * 1024u * 1024u;

    explicit LocalCryptoService(std::vector<Entry> entries);
    ~LocalCryptoService();
    LocalCryptoService(const LocalCryptoService&) = delete;
    LocalCryptoService& operator=(const LocalCryptoService&) = delete;

    // Listens on 127.0.0.1 (port 0: any free one). False with loadError() when an entry is unreadable.
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const { return port_; }
    QString loadError() const { return loadError_; }

    void setRawResponder(RawResponder responder);
    void setChunkSize(int bytes); // 0: one write
    std::vector<Request> requests() const;

private:
    struct Key;
    void run();
    void serve(int fd);
    QByteArray answer(const Request& request);

    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<Key>> keys_;
    QString loadError_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    RawResponder responder_;
    int chunkSize_ = 0;
    std::vector<Request> requests_;
};

// The XML description of a certificate as the crypto service writes it (a Certificate element's content).
QByteArray describeCertificateXml(const QByteArray& certDer);

} // namespace localsign

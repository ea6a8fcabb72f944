// Feeds arbitrary bytes to the crypto service's response reader, as a certificate list and as a
// signing answer. The reader may refuse or throw its own std::exception; it must never crash or hang.
#include "login/ResponseManager.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<login::TCertificateInfo> list;
        QString error;
        login::TResponseManager::ReadCertificateList(xml, list, error);
    } catch (const std::exception&) {
    }
    try {
        login::TCertificateInfo certificate;
        QByteArray signature;
        QString error;
        login::TResponseManager::ReadSignResponse(xml, certificate, signature, error);
        for (const auto& c : {certificate})
            (void)c.CertSubjectName();
    } catch (const std::exception&) {
    }
    return 0;
}

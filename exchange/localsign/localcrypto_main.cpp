// Stand-in local crypto service: vemlo-localcrypto [--port N] --p12 FILE[,CERTFILE] ...
// Listens on 127.0.0.1 until interrupted.
#include "exchange/localsign/LocalCryptoService.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
} // namespace

int main(int argc, char** argv) {
    int port = 49018;
    std::vector<localsign::LocalCryptoService::Entry> entries;
    // Arguments are taken in flag and value pairs; i + 1 < argc keeps argv[i + 1] inside the
    // array.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--p12") == 0) {
            const QString arg = QString::fromLocal8Bit(argv[i + 1]);
            const qsizetype comma = arg.indexOf(u',');
            // Splits at the first comma: "a.p12,a.crt" gives "a.p12" and "a.crt". Without a comma
            // the whole argument is the first member and the second is a null string.
            entries.push_back({comma < 0 ? arg : arg.left(comma), comma < 0 ? QString() : arg.mid(comma + 1)});
        } else {
            std::fprintf(stderr, "usage: %s [--port N] --p12 FILE[,CERTFILE] ...\n", argv[0]);
            return 2;
        }
    }
    localsign::LocalCryptoService service(std::move(entries));
    if (port < 0 || port > 65535 || !service.start(quint16(port))) {
        std::fprintf(stderr, "vemlo-localcrypto: %s\n", qPrintable(service.loadError()));
        return 1;
    }
    // Shows the port the service reports, not the one asked for.
    std::printf("vemlo-localcrypto listening on 127.0.0.1:%u\n", unsigned(service.port()));
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // pause returns once a handler has run, and the loop then sees the flag and lets main return,
    // which destroys the service.
    while (!gStop)
        pause();
    return 0;
}

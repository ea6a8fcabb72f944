// Stand-in identity-card signing service: vemlo-idcard [--port N] --cert CERT.pem --key KEY.pem
// Listens on 127.0.0.1 until interrupted.
#include "exchange/localsign/IdCardService.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Set by the handler and polled by main. A volatile sig_atomic_t is a type the standard lets a
// signal handler write, so the handler does nothing else.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// An unreadable file gives the same empty array as an empty one, so main's single isEmpty test
// covers a missing option, a wrong path and an empty file.
QByteArray readAll(const char* path) {
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

int main(int argc, char** argv) {
    int port = 8084;
    QByteArray cert, key;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--cert") == 0) {
            cert = readAll(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--key") == 0) {
            key = readAll(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--port N] --cert CERT.pem --key KEY.pem\n", argv[0]);
            return 2;
        }
    }
    if (cert.isEmpty() || key.isEmpty()) {
        std::fprintf(stderr, "vemlo-idcard: --cert and --key are needed\n");
        return 2;
    }
    localsign::IdCardService service(cert, key);
    // The range is tested before the cast: 65536 as a quint16 would wrap to 0.
    if (port < 0 || port > 65535 || !service.start(quint16(port))) {
        std::fprintf(stderr, "vemlo-idcard: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("vemlo-idcard listening on %s\n", qPrintable(service.url()));
    // Stdout is fully buffered when it is a pipe or file, and main now blocks, so the line must be
    // flushed to be seen.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop)
        pause();
    return 0;
}

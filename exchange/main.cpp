// vemlo-exchange: the stand-in exchange as a program (see --help).
#include "exchange/Seed.h"
#include "exchange/StandInExchange.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const auto args = exchange::parseArgs(argc, argv);
    if (args.wantsHelp) {
        std::cout << exchange::helpText();
        return 0;
    }
    if (!args.error.empty()) {
        std::cerr << "vemlo-exchange: " << args.error << "\n";
        return 2;
    }
    // SIGINT and SIGTERM end the server from a thread of their own; writes to a closed peer are errors,
    // not signals.
    std::signal(SIGPIPE, SIG_IGN);
    // Every kept-alive client holds a descriptor: allow as many as the system lets this process have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        exchange::StandInExchange ex(args.options);
        const int port = ex.bind();
        if (port < 0) {
            std::cerr << "vemlo-exchange: cannot listen on 127.0.0.1:" << args.options.port << "\n";
            return 1;
        }
        if (args.options.printLogins) {
            std::cout << "Demo logins (login / password - trader, firm):\n";
            for (const auto& l : exchange::demoLogins())
                std::cout << "  " << l.login << " / " << l.password << " - " << l.fullName << ", " << l.firm << " ("
                          << l.what << ")\n";
        }
        std::cout << "listening on 127.0.0.1:" << port << std::endl;
        std::atomic<bool> signalled{false};
        std::thread signals([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            signalled = true;
            ex.stop();
        });
        ex.run();
        // run() also ends when the listening socket fails; wake the signal thread so it can be joined.
        if (!signalled) kill(getpid(), SIGTERM);
        signals.join();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vemlo-exchange: " << e.what() << "\n";
        return 1;
    }
}

#pragma once
// The timings of the most recent server calls of the whole program (operation, duration, outcome; never
// a body), kept for the diagnostics archive. Every client call records itself here. Any thread.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace soap {

struct CallTiming {
    std::chrono::system_clock::time_point started;
    std::string interfaceName, operation;
    std::chrono::milliseconds duration{0};
    std::string outcome; // ok, transport, remote, error
};

// A bounded ring: once full, each new call pushes the oldest out.
class CallTimings {
public:
    static constexpr std::size_t kCapacity = 500;

    static CallTimings& instance();

    void add(CallTiming timing);
    // Oldest first.
    std::vector<CallTiming> snapshot() const;
    void clear();

    // One line per call, tab-separated, with a header line.
    static std::string toText(const std::vector<CallTiming>& timings);
};

} // namespace soap

#pragma once
// Test kit: a client of the stand-in exchange's control endpoint (JSON over HTTP on the same port).
// Every call raises std::runtime_error when the endpoint refuses it.
#include <optional>
#include <string>
#include <vector>

namespace exchange {

struct ClockState {
    bool manual = false;
    int stage = 0, period = 0, state = 0;
    double curTime = 0, timeBegin = 0, remainingSeconds = 0, timePause = 0;
};

struct LoggedCall {
    std::string interface, operation;
    int trader = 0;
    double time = 0;
};

struct FaultSpec {
    std::string operation;   // "*" for every operation
    std::string kind;        // delay, status, html, drop, truncate, commitDrop, soapFault, errCode
    int count = 0;           // 0: until cleared
    int delayMs = 0;
    int status = 0;
    std::string text;
    int errCode = 0;
    std::string errMsg;
};

class ExchangeControl {
public:
    explicit ExchangeControl(int port);

    ClockState state();
    void advance(double seconds);
    void setStage(std::optional<int> stage);
    void setPeriodState(int period, int state);
    void inject(const FaultSpec& fault);
    void clearFaults(const std::string& operation = {});
    std::vector<LoggedCall> calls();
    void clearCalls();
    void setCurrentVersion(const std::string& version, const std::string& softwareId = {});

private:
    std::string post(const std::string& path, const std::string& json);
    std::string get(const std::string& path);
    int port_;
};

} // namespace exchange

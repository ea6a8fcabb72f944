#pragma once
// Faults injected per operation for tests, and the log of the operations called.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace exchange {

enum class FaultKind {
    Delay,       // answer normally after delayMs
    HttpStatus,  // a plain-text answer with that status
    HtmlPage,    // an HTML error page (a proxy's or web server's), with status (default 500)
    Drop,        // close the connection without answering
    Truncate,    // headers and half of the body, then close
    CommitDrop,  // run the operation (changes are kept), then close without answering
    SoapFault,   // a SOAP fault with text
    ErrCode,     // a normal answer with ErrCode and ErrMsg set and nothing done
};

struct Fault {
    std::string operation;     // operation name; "*" for every operation
    FaultKind kind = FaultKind::Delay;
    int delayMs = 0;           // also applies before the other kinds
    int status = 0;
    std::string text;          // SOAP fault text or HTML page body
    int errCode = 0;
    std::string errMsg;
    int remaining = 0;         // calls left; 0 = until cleared
};

struct CallRecord {
    std::string interface, operation;
    int trader = 0;            // 0 when the call carried no trader
    double exchangeTime = 0;   // the session clock's day count
    std::string wallTime;      // ISO time on this machine
};

class FaultBoard {
public:
    static constexpr int kMaxDelayMs = 60000;

    void add(Fault f);
    void clear(const std::string& operation = {}); // empty: all
    std::vector<Fault> list() const;
    // The fault that applies to this call, consuming one of its remaining calls.
    std::optional<Fault> take(const std::string& operation);

    void record(CallRecord r);
    std::vector<CallRecord> calls() const;
    void clearCalls();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::deque<CallRecord> calls_;
};

const char* faultKindName(FaultKind k);
std::optional<FaultKind> faultKindFromName(const std::string& name);

} // namespace exchange

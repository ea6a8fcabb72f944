#pragma once
// The state of the link to the trading server as the trader should see it, worked out from what the
// period-state worker reports: a poll begun or ended, a period state received, a transport failure.
// Kept apart from the widgets so that the rules can be checked with chosen moments.
#include "core/Clock.h"

#include <QString>

#include <optional>

namespace vemlo {

enum class TLinkStatus {
    Connected, // the last poll answered
    Waiting,   // a poll has been under way for longer than a poll usually takes
    Lost,      // the last poll failed in transport; retries are under way until a period state arrives
};

struct TLinkView {
    TLinkStatus Status = TLinkStatus::Connected;
    // The clock and the countdown are not to be trusted: the link is lost or the last period state is
    // older than twice the polling interval.
    bool Stale = false;
    int AgeSeconds = -1; // of the last period state; -1 before the first one
    QString Text;        // the status line
    QString Hint;        // the tooltip of whatever is marked stale; empty when not stale

    bool operator==(const TLinkView&) const = default;
};

class TLinkMonitor {
public:
    using TimePoint = Clock::TimePoint;
    // A poll running longer than this counts as waiting.
    static constexpr std::chrono::seconds kWaitingAfter{5};

    void PollStarted(TimePoint now) { FPollStart = now; }
    void PollEnded() { FPollStart.reset(); }
    void DataArrived(TimePoint now) {
        FLastData = now;
        FPollStart.reset(); // the answer is in
        FLost = false;
    }
    void TransportFailed() { FLost = true; }
    // The main window's polling interval, milliseconds; data older than twice this is stale.
    void SetPollInterval(int ms) { FPollIntervalMs = ms > 0 ? ms : FPollIntervalMs; }
    int PollInterval() const { return FPollIntervalMs; }

    TLinkView View(TimePoint now) const;

private:
    std::optional<TimePoint> FPollStart;
    std::optional<TimePoint> FLastData;
    bool FLost = false;
    int FPollIntervalMs = 15000;
};

} // namespace vemlo

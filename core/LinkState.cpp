/*
 * Turns the moments and flags recorded by TLinkMonitor into one TLinkView for a given moment. View
 * changes nothing in the monitor, so it can be repeated freely. It settles the status first, then
 * whether the data is old, and builds the texts from both.
 */
#include "core/LinkState.h"

#include <algorithm>

namespace vemlo {

namespace {

// Drops fractions and raises negative spans to 0, so a `now` before the recorded moment cannot
// yield -1, the mark for no data.
int wholeSeconds(Clock::Duration d) {
    return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

} // namespace

TLinkView TLinkMonitor::View(TimePoint now) const {
    TLinkView v;
    if (FLastData)
        v.AgeSeconds = wholeSeconds(now - *FLastData);
    const int pollSeconds = FPollStart ? wholeSeconds(now - *FPollStart) : 0;

    if (FLost)
        v.Status = TLinkStatus::Lost;
    else if (FPollStart && now - *FPollStart > kWaitingAfter)
        v.Status = TLinkStatus::Waiting;

    // Compares the same whole seconds that the text shows: at the default 15000 ms, an age of 30.9
    // s counts as 30 and is not old, while 31 s is.
    const bool old = v.AgeSeconds >= 0 && std::chrono::milliseconds(qint64(v.AgeSeconds) * 1000) >
                                              std::chrono::milliseconds(2 * qint64(FPollIntervalMs));
    v.Stale = v.Status == TLinkStatus::Lost || old;

    switch (v.Status) {
    case TLinkStatus::Connected:
        v.Text = QStringLiteral("Связь: есть");
        break;
    case TLinkStatus::Waiting:
        v.Text = QStringLiteral("Связь: ожидание ответа сервера (%1 с)").arg(pollSeconds);
        break;
    case TLinkStatus::Lost:
        v.Text = QStringLiteral("Связь: потеряна, идут повторные попытки");
        break;
    }
    if (old)
        v.Text += QStringLiteral(" · данные %1 с назад").arg(v.AgeSeconds);

    if (v.Stale) {
        const QString age = v.AgeSeconds >= 0
                                ? QStringLiteral("Последнее состояние периода получено %1 с назад.").arg(v.AgeSeconds)
                                : QStringLiteral("Состояние периода ещё не получено.");
        v.Hint = (v.Status == TLinkStatus::Lost ? QStringLiteral("Связь с сервером потеряна. ")
                                                : QStringLiteral("Данные устарели. ")) +
                 age + QStringLiteral(" Время и остаток могут быть неверны.");
    }
    return v;
}

} // namespace vemlo

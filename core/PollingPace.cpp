/*
 * Stretches the poll interval by tenths and draws a random timer delay from it.
 */
#include "core/PollingPace.h"

#include <QRandomGenerator>

#include <algorithm>

namespace vemlo {

TRandomSource defaultRandomSource() {
    return [](int n) { return n > 0 ? int(QRandomGenerator::global()->bounded(n)) : 0; };
}

bool TPollingPace::Grow() {
    // From 15000 it grows to 16500, 18150, 19965, 21961, 24157, then 26572, so the sixth call
    // returns true.
    FInterval += FInterval / 10;
    return FInterval > MaxInterval;
}

int TPollingPace::NextTimerInterval(const TRandomSource& random) const {
    const auto draw = [&](int n) { return n > 0 ? std::clamp(random(n), 0, n - 1) : 0; };
    const int next = draw(FInterval) + 1 + draw(FInterval / 10);
    return std::max(next, MinTimerInterval);
}

} // namespace vemlo

#pragma once
// What a new period state means for the main window: the reaction to the session stage and, by the
// period type, which tabs are shown, which screens refresh and which tab becomes active. Pure
// decisions; the main window carries them out in order.
#include <array>
#include <optional>

namespace vemlo {

// Tabs of the main window, in order.
enum TMainTab : int {
    tabDemands = 0,
    tabThirdPeriod = 1,
    tabDeals = 2,
    tabDeposit = 3,
    tabMessages = 4,
    MainTabCount = 5,
};

struct TStageRule {
    std::optional<int> Interval;          // new base polling interval
    std::optional<bool> CanRefreshFrames; // whether the stage allows screen refreshes
    bool EndSession = false;              // the session is over: log off, tell the trader, close
};

struct TPeriodPlan {
    // Refresh sent before the tabs change (only when the stage allows refreshes).
    std::optional<int> RefreshActive;
    // Visibility of the three period tabs (demands, third period, deals); unset: left as they are.
    std::optional<std::array<bool, 3>> PeriodTabs;
    // The period type changed: this tab becomes active and its screen refreshes, allowed or not.
    std::optional<int> Activate;
    // The deposit tab is active once the above is done: it refreshes with the deposit sign.
    bool RefreshDeposit = false;
};

class TPeriodDispatch {
public:
    static TStageRule StageRule(int stage);
    // activeTab: the current tab before the dispatch, -1 when none is shown.
    static TPeriodPlan Plan(int periodType, int previousType, int activeTab, bool canRefreshFrames);
};

} // namespace vemlo

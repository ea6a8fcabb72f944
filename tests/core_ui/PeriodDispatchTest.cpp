/*
 * Checks two decisions made on plain numbers: what a session stage means for polling, and what a
 * period type means for the tabs, their refreshing and their activation. Both are static calls
 * returning a struct, so no window or worker is needed. The tests feed in one table row at a time
 * and compare the returned fields with it, while SCOPED_TRACE tells which row failed.
 */
#include "core/PeriodDispatch.h"

#include <gtest/gtest.h>

using namespace vemlo;

TEST(PeriodDispatch, StageRules) {
    struct Case {
        int stage;
        std::optional<int> interval;
        std::optional<bool> canRefresh;
        bool end;
    };
    // An empty optional is a different answer from false: stage 20 says false for refreshing and
    // ends the session, while 14 and 0 give no answer for either optional and leave the session
    // running.
    for (const Case& c : {Case{15, 60000, true, false}, Case{20, std::nullopt, false, true},
                          Case{24, 15000, true, false}, Case{25, 60000, false, false},
                          Case{14, std::nullopt, std::nullopt, false}, Case{0, std::nullopt, std::nullopt, false}}) {
        SCOPED_TRACE(c.stage);
        const TStageRule rule = TPeriodDispatch::StageRule(c.stage);
        EXPECT_EQ(rule.Interval, c.interval);
        EXPECT_EQ(rule.CanRefreshFrames, c.canRefresh);
        EXPECT_EQ(rule.EndSession, c.end);
    }
}

TEST(PeriodDispatch, PlanByPeriodType) {
    using Tabs = std::optional<std::array<bool, 3>>;
    // Typed as an optional<int>, so it cannot fill the tabs column; rows without tabs spell out
    // std::nullopt there.
    constexpr std::optional<int> none;
    struct Case {
        const char* what;
        int type;
        int previous;
        int active;
        bool canRefresh;
        std::optional<int> refreshActive;
        Tabs tabs;
        std::optional<int> activate;
        bool deposit;
    };
    const Tabs first{{true, false, false}}, second{{true, false, true}}, third{{false, true, true}};
    // A previous type of 0 stands for the first state, an active tab of -1 for no tab. Known types
    // activate a tab when the type differs from the previous one: 3 after 2 gives tabThirdPeriod,
    // 3 after 3 gives none. RefreshActive follows the tab that was active on entry, so 3 after 2
    // on deals still refreshes deals.
    const Case cases[] = {
        {"type 1 refreshes demands whatever tab is active", 1, 1, tabDeals, true, tabDemands, first, none, false},
        {"type 1 without refreshes", 1, 1, tabDemands, false, none, first, none, false},
        {"type 2 on demands", 2, 2, tabDemands, true, tabDemands, second, none, false},
        {"type 4 on deals", 4, 4, tabDeals, true, tabDeals, second, none, false},
        {"type 2 on messages refreshes no period screen", 2, 2, tabMessages, true, none, second, none, false},
        {"type 3 on third period", 3, 3, tabThirdPeriod, true, tabThirdPeriod, third, none, false},
        {"type 3 on deals", 3, 3, tabDeals, true, tabDeals, third, none, false},
        {"type 3 on demands refreshes nothing", 3, 3, tabDemands, true, none, third, none, false},
        {"type 3 without refreshes", 3, 3, tabThirdPeriod, false, none, third, none, false},
        {"deposit tab active refreshes the deposit", 2, 2, tabDeposit, true, none, second, none, true},
        {"first state of type 3 activates the third period", 3, 0, -1, false, none, third, tabThirdPeriod, false},
        {"first state of type 1", 1, 0, -1, true, tabDemands, first, tabDemands, false},
        {"type 2 to 3 moves to the third period", 3, 2, tabDeals, true, tabDeals, third, tabThirdPeriod, false},
        {"type 3 to 4 moves to demands", 4, 3, tabThirdPeriod, true, none, second, tabDemands, false},
        {"type change away from the deposit tab", 4, 3, tabDeposit, true, none, second, tabDemands, false},
        {"unknown type changes no tabs", 7, 3, tabDeals, true, none, std::nullopt, none, false},
        {"unknown type on the deposit tab", 0, 0, tabDeposit, true, none, std::nullopt, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TPeriodPlan plan = TPeriodDispatch::Plan(c.type, c.previous, c.active, c.canRefresh);
        EXPECT_EQ(plan.RefreshActive, c.refreshActive);
        EXPECT_EQ(plan.PeriodTabs, c.tabs);
        EXPECT_EQ(plan.Activate, c.activate);
        // The deposit is refreshed when its tab stays in front: type 2 after 2 does so, type 4
        // after 3 does not, because it moves to demands.
        EXPECT_EQ(plan.RefreshDeposit, c.deposit);
    }
}

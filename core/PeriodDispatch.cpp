/*
 * Maps a session stage to polling rules, and a period type to a plan of tab and refresh changes.
 * Both functions keep no state and touch no widget. An optional left unset means the caller has
 * nothing to change there.
 */
#include "core/PeriodDispatch.h"
#include "server/TradingCodes.h"

namespace vemlo {

TStageRule TPeriodDispatch::StageRule(int stage) {
    switch (stage) {
    case trading::SessionStage::Registration:
        return {60000, true, false};
    case trading::SessionStage::Finished:
        return {std::nullopt, false, true};
    case trading::SessionStage::Trading:
        return {15000, true, false};
    case trading::SessionStage::Summing:
        return {60000, false, false};
    default:
        // An unlisted stage yields an empty rule: interval and refresh permission unset, session
        // not ended.
        return {};
    }
}

TPeriodPlan TPeriodDispatch::Plan(int periodType, int previousType, int activeTab, bool canRefreshFrames) {
    TPeriodPlan plan;
    using namespace trading;
    switch (periodType) {
    case PeriodType::First:
        if (canRefreshFrames)
            plan.RefreshActive = tabDemands;
        plan.PeriodTabs = {true, false, false};
        break;
    case PeriodType::Second:
    case PeriodType::Fourth:
        if (canRefreshFrames && (activeTab == tabDemands || activeTab == tabDeals))
            plan.RefreshActive = activeTab;
        plan.PeriodTabs = {true, false, true};
        break;
    case PeriodType::Third:
        if (canRefreshFrames && (activeTab == tabThirdPeriod || activeTab == tabDeals))
            plan.RefreshActive = activeTab;
        plan.PeriodTabs = {false, true, true};
        break;
    default:
        break;
    }

    if (periodType != previousType) {
        if (periodType == PeriodType::First || periodType == PeriodType::Second || periodType == PeriodType::Fourth)
            plan.Activate = tabDemands;
        else if (periodType == PeriodType::Third)
            plan.Activate = tabThirdPeriod;
    }
    // Judged by the tab that will be active afterwards. On the deposit tab (3) with an unchanged
    // type this is true; a change to Third activates tab 1, so it is false.
    plan.RefreshDeposit = plan.Activate.value_or(activeTab) == tabDeposit;
    return plan;
}

} // namespace vemlo

#include "core/PeriodDispatch.h"

namespace vemlo {

TStageRule TPeriodDispatch::StageRule(int stage) {
    switch (stage) {
    case 15:
        return {60000, true, false};
    case 20:
        return {std::nullopt, false, true};
    case 24:
        return {15000, true, false};
    case 25:
        return {60000, false, false};
    default:
        return {};
    }
}

TPeriodPlan TPeriodDispatch::Plan(int periodType, int previousType, int activeTab, bool canRefreshFrames) {
    TPeriodPlan plan;
    switch (periodType) {
    case 1:
        if (canRefreshFrames)
            plan.RefreshActive = tabDemands;
        plan.PeriodTabs = {true, false, false};
        break;
    case 2:
    case 4:
        if (canRefreshFrames && (activeTab == tabDemands || activeTab == tabDeals))
            plan.RefreshActive = activeTab;
        plan.PeriodTabs = {true, false, true};
        break;
    case 3:
        if (canRefreshFrames && (activeTab == tabThirdPeriod || activeTab == tabDeals))
            plan.RefreshActive = activeTab;
        plan.PeriodTabs = {false, true, true};
        break;
    default:
        break;
    }

    if (periodType != previousType) {
        if (periodType == 1 || periodType == 2 || periodType == 4)
            plan.Activate = tabDemands;
        else if (periodType == 3)
            plan.Activate = tabThirdPeriod;
    }
    plan.RefreshDeposit = plan.Activate.value_or(activeTab) == tabDeposit;
    return plan;
}

} // namespace vemlo

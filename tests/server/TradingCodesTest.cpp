// The named codes are the numbers on the wire: the terminal and the stand-in agree only through them, so
// each name is pinned to the number the trading server sends.
#include "server/TradingCodes.h"

#include <gtest/gtest.h>

namespace {

// The right-hand numbers are written out and not taken from the header, so renumbering a constant
// there fails here. A new constant is covered only once it gets a row of its own.
TEST(TradingCodes, EachNameIsTheServersNumber) {
    struct Case {
        const char* name;
        // The constants must convert to int without a cast, so turning one of these groups into a
        // scoped enum would stop the table from compiling.
        int code;
        int wire;
    };
    using namespace trading;
    // A number has meaning only within its group: 1 is a stopped period, the first period, the
    // buyer and a refusal, depending on the field it is sent in.
    const Case cases[] = {
        {"period not active", PeriodState::NotActive, 0},
        {"period stopped", PeriodState::Stopped, 1},
        {"period paused", PeriodState::Pause, 2},
        {"period active", PeriodState::Active, 3},
        {"period finished", PeriodState::Finished, 4},
        {"first period", PeriodType::First, 1},
        {"second period", PeriodType::Second, 2},
        {"third period", PeriodType::Third, 3},
        {"fourth period", PeriodType::Fourth, 4},
        {"stage formed", SessionStage::Formed, 14},
        {"stage registration", SessionStage::Registration, 15},
        {"stage finished", SessionStage::Finished, 20},
        {"stage trading", SessionStage::Trading, 24},
        {"stage summing up", SessionStage::Summing, 25},
        {"ordinary session", SessionType::Ordinary, 0},
        {"reversed session", SessionType::Reversed, 12},
        {"buyer", Direction::Buyer, 1},
        {"seller", Direction::Seller, 2},
        {"success", ErrCode::Ok, 0},
        {"refused", ErrCode::Refused, 1},
        {"session key", ErrCode::SessionKey, 2},
        {"period state busy", ErrCode::PeriodStateBusy, 37},
        {"leading bid question", ErrCode::ConfirmLeadingBid, 241},
        {"version current", VersionCheck::Current, 0},
        {"version check failed", VersionCheck::Failed, 1},
        {"version outdated", VersionCheck::Outdated, 2},
        {"correction", ActionMode::Correction, 1},
        {"purchase bid", ActionMode::PurchaseBid, 2},
        {"counter-demand", ActionMode::CounterDemand, 3},
        {"information", ActionMode::Information, 4},
        {"counter-demand queue", ActionMode::CounterDemandQueue, 5},
        {"broker", Role::Broker, 3},
        {"broker's assistant", Role::BrokerAssistant, 4},
        {"trader", Role::Trader, 5},
        {"trader's assistant", Role::TraderAssistant, 6},
        {"supervisor", Role::Supervisor, 10},
    };
    // EXPECT_EQ lets the loop go on, so one run reports each mismatch by name.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.wire) << c.name;
}

} // namespace

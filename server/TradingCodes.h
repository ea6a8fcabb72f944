#pragma once
// The numbers of the trading server that mean something to the terminal and to the stand-in exchange,
// named once for both. Plain enumerations in their own scopes: a name is written qualified
// (trading::PeriodState::Active) and compares with the records' int fields as it stands.
namespace trading {

// TPeriodData::per_ID_State.
namespace PeriodState {
enum : int {
    NotActive = 0,
    Stopped = 1,
    Pause = 2,
    Active = 3,
    Finished = 4,
};
} // namespace PeriodState

// TPeriodData::per_ID_Type_Period: the trading periods of a session, in their order.
namespace PeriodType {
enum : int {
    First = 1,
    Second = 2,
    Third = 3, // its own screen (the demands of the third period)
    Fourth = 4,
    Count = 4,
};
} // namespace PeriodType

// TSessionData::s_ID_Stage_Session.
namespace SessionStage {
enum : int {
    Formed = 14,       // formed but not active: cannot be joined yet
    Registration = 15, // traders join; period 1 not yet active
    Finished = 20,     // the session has ended: the terminal closes
    Trading = 24,      // the periods run
    Summing = 25,      // the results are summed up; nothing to refresh
};
} // namespace SessionStage

// TSessionData::s_ID_Session_Type and the session type asked for in Get_Sessions.
namespace SessionType {
enum : int {
    Ordinary = 0, // the trader's direction is the header's
    Reversed = 12, // the trader's direction is reversed (purchases offered, sales bid for)
};
} // namespace SessionType

// TTraderHeader::ID_Naprav: the trader's direction.
namespace Direction {
enum : int {
    Buyer = 1,
    Seller = 2,
};
} // namespace Direction

// ErrCode values the terminal tells apart (0 is success, any other a failure with ErrMsg).
namespace ErrCode {
enum : int {
    Ok = 0,
    Refused = 1,            // the request cannot be carried out; ErrMsg says why
    SessionKey = 2,         // no live session key for this trader
    PeriodStateBusy = 37,   // the period state is not available yet: the period-state worker retries
    ConfirmLeadingBid = 241, // a bid that needs the trader's yes (ErrMsg is the question) to be sent as leading
};
} // namespace ErrCode

// iErrCode of the update service's CheckVersionNew (strErrMsg says more).
namespace VersionCheck {
enum : int {
    Current = 0,  // the version is current: go on
    Failed = 1,   // the check failed: strErrMsg is the text to show
    Outdated = 2, // a newer version exists: strErrMsg is its number
};
} // namespace VersionCheck

// The action modes of the demand details (the demands screen's information panel).
namespace ActionMode {
enum : int {
    None = 0,        // before the first
    Correction = 1,  // correct the trader's own demand
    PurchaseBid = 2, // a bid on another trader's lot (in reversed sessions: a sale offer)
    CounterDemand = 3,
    Information = 4,
    CounterDemandQueue = 5,
};
} // namespace ActionMode

// TTraderHeader::Role: who the user is, which decides what the messages and deposit screens offer.
namespace Role {
enum : int {
    Broker = 3,          // the exchange's broker: writes to everybody or one trader, runs deposit control
    BrokerAssistant = 4, // the broker's assistant: the broker's rights
    Trader = 5,          // a participant's trader: writes to the broker
    TraderAssistant = 6, // a participant's second user: writes to the broker
    Supervisor = 10,     // writes to everybody or one trader, no templates, no deposit control
};
} // namespace Role

} // namespace trading

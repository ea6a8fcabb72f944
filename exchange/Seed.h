#pragma once
// Seed data of a fresh store: a metal-products trading day with firms, traders, sessions, lots and every
// reference list the terminal reads.
#include <string>
#include <vector>

namespace exchange {

class Store;

// Identifiers the terminal is deployed with (its settings carry the same values).
inline constexpr const char* kTerminalSoftwareId = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}";
inline constexpr const char* kNoticeBoardSoftwareId = "{B2D4E6F8-1A3C-4E5F-8071-92A4C6E8F0B1}";
inline constexpr const char* kMenuId = "VESK";
inline constexpr const char* kSeedVersion = "1.0.0.1";

struct DemoLogin {
    std::string login, password, fullName, firm, what;
};
// The demo traders: seed data of the stand-in only, printed by --print-logins.
const std::vector<DemoLogin>& demoLogins();

void seedStore(Store& store);
// The lots of the live sessions (schema version 2): see docs/stand-in-exchange.md.
void seedTradingDay(Store& store);
// The deals of the finished session 117: bids of the three buyers on most of its lots, concluded.
void seedFinishedDeals(Store& store);

} // namespace exchange

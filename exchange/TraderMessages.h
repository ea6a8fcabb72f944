#pragma once
// The stand-in's message board and deposit tables: created beside the schema, seeded with a fresh store.
// The operations themselves are TradingService members, defined in TraderMessages.cpp and Deposits.cpp.
#include "exchange/Seed.h"

#include <string>
#include <vector>

namespace exchange {

class Database;

// The longest message the board keeps, in characters (the terminal's editor holds the same).
inline constexpr int kMessageMaxChars = 400;

// Tables of the message board (messages, templates) and of the deposits (accounts, session control).
// Idempotent: runs on every open, so a store written before these tables existed gains them empty.
void createMessageAndDepositTables(Database& db);
// The seed: message templates, the traders that only talk on the board, deposits of session 118.
void seedMessagesAndDeposits(Database& db);

// The board's own traders, listed with the demo logins.
const std::vector<DemoLogin>& boardLogins();

// Deposit part, in Deposits.cpp.
void createDepositTables(Database& db);
void seedDeposits(Database& db);
// The session's deposit control (1 on, 0 off or never set): the period state's per_NCD_Sign.
int depositControl(Database& db, int sessionId);

// Number of characters (code points) of a UTF-8 text.
int utf8Length(const std::string& text);

} // namespace exchange

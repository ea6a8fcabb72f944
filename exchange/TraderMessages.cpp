// The stand-in's message board: who may write to whom, what each reader sees, the templates.
#include "exchange/TraderMessages.h"

#include "exchange/Secrets.h"
#include "exchange/SessionClock.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"
#include "exchange/TextRows.h"
#include "exchange/TradingService.h"

#include <cmath>
#include <cstdio>

namespace exchange {

namespace {

using namespace trading;

// The board's names for the two parties that are no trader.
constexpr int kToEverybody = -1;
// Both values share the sender and recipient columns with trader ids, so they work only as long as
// no trader has a negative id.
constexpr int kBroker = -2;

// These roles act as one party on the board: SendMessage stores kBroker as their sender, and
// visibleMessages gives them the whole session.
bool writesAsBroker(int role) {
    return role == Role::Broker || role == Role::BrokerAssistant || role == Role::Supervisor;
}
bool writesToBroker(int role) { return role == Role::Trader || role == Role::TraderAssistant; }

// Clears the text as well, so a message left from an earlier call does not travel with a success.
bool ok(int& ErrCode, std::string& ErrMsg) {
    ErrCode = ErrCode::Ok;
    ErrMsg.clear();
    return true;
}

// Returns false so that a check can set the refusal and leave the operation in one statement.
bool refuse(int& ErrCode, std::string& ErrMsg, std::string text) {
    ErrCode = kErrRefused;
    ErrMsg = std::move(text);
    return false;
}

// The caller's session must be one the store knows: the board is kept per session.
bool knownSession(Store& store, int sessionId, int& ErrCode, std::string& ErrMsg) {
    if (store.session(sessionId)) return true;
    return refuse(ErrCode, ErrMsg, "Торговая сессия № " + std::to_string(sessionId) + " не найдена");
}

// Messages of the session after `after` that the trader may read: the broker's side reads the whole
// board; a trader reads what goes to everybody, to him, and what he wrote.
std::vector<SqlRow> visibleMessages(Database& db, const Trader& t, int sessionId, int after, bool countOnly) {
    // The callers read these columns by position, 0 to 4, so their order is fixed. COUNT(*) gives
    // exactly one row even when nothing matches, which is what lets GetCountNewMsg take front()
    // without a test.
    const std::string what = countOnly ? "COUNT(*)" : "id, sender, recipient, posted, text";
    if (writesAsBroker(t.role))
        return db.query("SELECT " + what + " FROM trader_messages WHERE session_id = ? AND id > ? ORDER BY id",
                        {SqlValue(std::int64_t(sessionId)), SqlValue(std::int64_t(after))});
    // Every role outside the broker's side gets this filter. Trader 17 reads rows addressed to -1
    // or 17 and rows he sent; what trader 18 wrote to the broker has recipient -2 and sender 18,
    // so it stays hidden from him.
    return db.query("SELECT " + what +
                        " FROM trader_messages WHERE session_id = ? AND id > ? AND "
                        "(recipient = ? OR recipient = ? OR sender = ?) ORDER BY id",
                    {SqlValue(std::int64_t(sessionId)), SqlValue(std::int64_t(after)),
                     SqlValue(std::int64_t(kToEverybody)), SqlValue(std::int64_t(t.id)),
                     SqlValue(std::int64_t(t.id))});
}

// Exchange time of day as the board shows it: hh:mm (from a day count).
std::string timeOfDay(double dayCount) {
    // Rounds to the nearest second before the minutes are cut off. A day count for 10:30 may lie a
    // hair below 37800 seconds, and plain truncation would then show 10:29.
    const long long s = (long long)std::floor(dayCount * 86400.0 + 0.5);
    // The second modulo brings day counts below zero into the day: -0.25 is -21600 seconds, which
    // becomes 64800, or 18:00.
    const int inDay = int(((s % 86400) + 86400) % 86400);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", inDay / 3600, inDay / 60 % 60);
    return text;
}

// The query must select id, full name and the firm's short name in that order, and params must
// follow the order of its placeholders.
void traderRows(Database& db, const std::string& sql, const std::vector<SqlValue>& params, TextRows& rows) {
    for (const auto& r : db.query(sql, params)) rows.field(r.i32(0)).field(r.text(1)).field(r.text(2)).endRow();
}

// The firm must exist in the firms table, since the trader lists join it and would drop the trader
// otherwise. firmName and what go only to the login list, so firmName has to be kept in step with
// the firm's row by hand.
struct BoardTrader { int id, firm; const char *login, *password, *name; int role, direction; const char *firmName, *what; };
// Traders that the demo's trading does not need but the board does: more than one recipient per firm.
const BoardTrader kBoardTraders[] = {
    {17, 3, "kravchenko", "Pokupatel-4", "Кравченко Павел Игоревич", Role::Trader, Direction::Buyer,
     "ООО «СтройМеталлТорг»", "покупатель (сообщения)"},
    {18, 1, "zayats", "Prodavec-3", "Заяц Марина Олеговна", Role::Trader, Direction::Seller, "ОАО «ДМЗ»",
     "продавец (сообщения)"},
};

// The order here is the order the terminal gets: seeding numbers the texts from 1 and
// GetMessageTempl sorts by that number.
const char* const kTemplates[] = {
    "Уважаемые участники! Торги приостановлены по техническим причинам.",
    "Уважаемые участники! Торги возобновлены.",
    "Уважаемые участники! Торговый период продлён на 5 минут.",
    "Просьба проверить размер свободного задатка.",
    "Ваша заявка отклонена: проверьте условия поставки.",
};

} // namespace

// The list is built once, on the first call, and lives until the program ends, so callers may keep
// the reference.
const std::vector<DemoLogin>& boardLogins() {
    static const std::vector<DemoLogin> logins = [] {
        std::vector<DemoLogin> out;
        for (const auto& t : kBoardTraders) out.push_back({t.login, t.password, t.name, t.firmName, t.what});
        return out;
    }();
    return logins;
}

// Counts the bytes that do not continue a character, that is, those not of the form 10xxxxxx. "Ж"
// is D0 96: D0 counts, 96 does not, so the length is 1. Malformed text is not detected, only
// counted by the same rule.
int utf8Length(const std::string& text) {
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void createMessageAndDepositTables(Database& db) {
    // AUTOINCREMENT keeps SQLite from reusing an id even after rows are deleted. Readers ask for
    // ids above the last one they hold, so a reused id would hide a new message from them. The
    // posted column holds only a time of day and cannot serve for ordering across days.
    db.script(R"sql(
CREATE TABLE IF NOT EXISTS trader_messages(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL,
                                           sender INTEGER NOT NULL, recipient INTEGER NOT NULL,
                                           posted TEXT NOT NULL, text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS message_templates(id INTEGER PRIMARY KEY, software_id TEXT NOT NULL,
                                             position INTEGER NOT NULL, text TEXT NOT NULL);
)sql");
    createDepositTables(db);
}

// Creates its tables first because the inserts below need them; the traders table must already be
// there. Nothing checks for rows already present, so this is meant for one run per store.
void seedMessagesAndDeposits(Database& db) {
    createMessageAndDepositTables(db);
    for (const auto& t : kBoardTraders) {
        // Only the salt and digest of the password's hash form reach the store; the plain password
        // stays in the table above for the login list.
        const auto v = makeVerifier(passwordHashForm(t.password));
        db.exec("INSERT INTO traders(id, firm_id, login, full_name, role, direction, pwd_salt, pwd_digest) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                {std::int64_t(t.id), std::int64_t(t.firm), t.login, t.name, std::int64_t(t.role),
                 std::int64_t(t.direction), v.saltHex, v.digestHex});
    }
    int position = 0;
    // The counter is raised before it is bound, so the first template gets position 1.
    for (const char* text : kTemplates)
        db.exec("INSERT INTO message_templates(software_id, position, text) VALUES(?, ?, ?)",
                {kTerminalSoftwareId, std::int64_t(++position), text});
    seedDeposits(db);
}

// Lists the two roles SendMessage accepts as recipients from the broker's side, whether or not
// they are at a workplace now.
bool TradingService::GetAllTraders(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        traderRows(store_.db(),
                   "SELECT t.id, t.full_name, f.name_sh FROM traders t JOIN firms f ON f.id = t.firm_id "
                   "WHERE t.role IN (?, ?) ORDER BY t.id",
                   {std::int64_t(Role::Trader), std::int64_t(Role::TraderAssistant)}, rows);
    });
}

// Narrows the same list to traders with a workplace registered for the header's session; one
// registered only in another session does not appear.
bool TradingService::GetActiveTraders(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        traderRows(store_.db(),
                   "SELECT t.id, t.full_name, f.name_sh FROM traders t JOIN firms f ON f.id = t.firm_id "
                   "JOIN workplaces w ON w.trader_id = t.id WHERE w.session_id = ? AND t.role IN (?, ?) "
                   "ORDER BY t.id",
                   {std::int64_t(ctx.header->Session_ID), std::int64_t(Role::Trader),
                    std::int64_t(Role::TraderAssistant)},
                   rows);
    });
}

bool TradingService::GetCountNewMsg(Context& ctx, int MsgID, int& CoutNewMsg, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!knownSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    // Counts ids above MsgID under the same visibility rule as ReceiveMessage, so the number
    // agrees with the rows a read would return. The caller's own messages are included.
    CoutNewMsg = visibleMessages(store_.db(), t, ctx.header->Session_ID, MsgID, true).front().i32(0);
    return ok(ErrCode, ErrMsg);
}

// The checks run from the caller to the session, the text and the recipient, and the insert comes
// last: a refusal leaves the board and IDMsg as they were.
bool TradingService::SendMessage(Context& ctx, int IDTo, const std::string& MsgText, int& IDMsg,
                                 std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const int session = ctx.header->Session_ID;
    if (!knownSession(store_, session, ErrCode, ErrMsg)) return false;
    // Catches both an empty text and one made only of blanks. A text that passes is stored as
    // sent, with its outer blanks.
    if (MsgText.find_first_not_of(" \t\r\n") == std::string::npos)
        return refuse(ErrCode, ErrMsg, "Пустое сообщение не отправляется");
    // The limit is in characters, not bytes: 400 Cyrillic letters take 800 bytes in UTF-8 and
    // still pass, while 401 are refused.
    if (utf8Length(MsgText) > kMessageMaxChars)
        return refuse(ErrCode, ErrMsg, "Сообщение длиннее " + std::to_string(kMessageMaxChars) +
                                           " символов не принимается");
    // The broker's side is stored under the shared -2, so a trader reading the board cannot tell
    // which of its members wrote.
    int sender = t.id;
    if (writesAsBroker(t.role)) {
        sender = kBroker;
        // Zero gets its own text, for no recipient chosen, before the lookup would report it as an
        // unknown trader.
        if (IDTo == 0) return refuse(ErrCode, ErrMsg, "Не выбран трейдер, которому адресовано сообщение");
        if (IDTo != kToEverybody) {
            // Any recipient but everybody must be a trader or trader's assistant. So -2 fails as a
            // negative id and another broker's id fails on its role: the broker's side cannot
            // write to itself.
            const auto to = store_.trader(IDTo);
            if (IDTo < 0 || !to || !writesToBroker(to->role))
                return refuse(ErrCode, ErrMsg, "Трейдер № " + std::to_string(IDTo) + " не найден");
        }
    } else if (writesToBroker(t.role)) {
        // Since -2 is the one recipient allowed here, traders can reach neither each other nor
        // everybody.
        if (IDTo != kBroker)
            return refuse(ErrCode, ErrMsg, "Трейдер может отправлять сообщения только маклеру");
    } else {
        // The remaining roles may still read the board, under the trader's filter in
        // visibleMessages.
        return refuse(ErrCode, ErrMsg, "Отправка сообщений вашей роли не разрешена");
    }
    // The time comes from the exchange clock, so the board agrees with the session's time and not
    // with the machine's.
    store_.db().exec("INSERT INTO trader_messages(session_id, sender, recipient, posted, text) VALUES(?, ?, ?, ?, ?)",
                     {std::int64_t(session), std::int64_t(sender), std::int64_t(IDTo), timeOfDay(clock_.read().curTime),
                      MsgText});
    // Must be read before any other insert on this connection, or it would give that row's id.
    IDMsg = int(store_.db().lastInsertId());
    return ok(ErrCode, ErrMsg);
}

bool TradingService::ReceiveMessage(Context& ctx, std::string& Response, int MsgID, std::string& ErrMsg,
                                    int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!knownSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    TextRows rows;
    // Passing 0 as MsgID returns the whole visible board, and the highest id received serves for
    // the next call. Line breaks kept in a stored message turn into blanks here, so each message
    // stays one row.
    for (const auto& r : visibleMessages(store_.db(), t, ctx.header->Session_ID, MsgID, false))
        rows.field(r.i32(0)).field(r.i32(1)).field(r.i32(2)).field(r.text(3)).field(r.text(4)).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetMessageTempl(Context& ctx, std::string& Response, const std::string& SoftGUID,
                                     std::string& ErrMsg, int& ErrCode) {
    // An unknown SoftGUID is no refusal of its own: it simply matches no templates.
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& r : store_.db().query(
                 "SELECT text FROM message_templates WHERE software_id = ? ORDER BY position", {SoftGUID}))
            rows.field(r.text(0)).endRow();
    });
}

} // namespace exchange

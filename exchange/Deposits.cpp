// The stand-in's deposits: the participants' clients with their balances per session, the session's
// deposit control and the clients excluded from it. Only the broker reads and switches them.
#include "exchange/Store.h"
#include "exchange/TextRows.h"
#include "exchange/TradingService.h"
#include "exchange/TraderMessages.h"

#include <QString>

namespace exchange {

namespace {

using namespace trading;

// The three TradingService methods below share this test. It reads the role that authorize puts
// into the Trader, so it has to come after authorize.
bool runsDepositControl(int role) { return role == Role::Broker || role == Role::BrokerAssistant; }

// Fills both out-parameters for a success and returns true, so a method can end with a single
// return statement. The message is cleared because the caller's string may still hold text from an
// earlier call.
bool ok(int& ErrCode, std::string& ErrMsg) {
    // The parameter hides the other ErrCode, but a name in front of :: is looked up among types
    // and namespaces alone, so both can stand in one statement.
    ErrCode = ErrCode::Ok;
    ErrMsg.clear();
    return true;
}

// Counterpart of ok(): the false it returns becomes the method's own result. Nothing is rolled
// back here, so a check that refuses belongs before the write it guards.
bool refuse(int& ErrCode, std::string& ErrMsg, std::string text) {
    ErrCode = kErrRefused;
    ErrMsg = std::move(text);
    return false;
}

// Upper bound for p_Size in GetFirmDepositInfo; a larger request is refused, not shortened.
constexpr int kMaxPageSize = 500;
constexpr int kDepositSession = 118; // the seeded live session

// Seeded client names: the word and the legal form make 75 distinct ones.
const char* const kClientWords[] = {"Альфа",  "Вектор", "Гранит", "Днепр",  "Заря",
                                    "Исток",  "Кристалл", "Лидер", "Магистраль", "Неман",
                                    "Орион",  "Полесье", "Ресурс", "Сож", "Темп"};
const char* const kClientForms[] = {"ООО", "ОАО", "ЧУП", "ЗАО", "УП"};
// Picked by the position of the client's word, modulo 5. BYN stands twice, so it goes to 6 of the
// 15 words (30 clients), and the other three currencies get 15 clients each.
const char* const kCurrencies[] = {"BYN", "BYN", "USD", "EUR", "RUB"};

} // namespace

// Safe to repeat on a store that already has the tables, whose rows then stay as they are. The key
// of deposit_accounts includes the firm, so the same client number may occur under two firms. A
// session without a row in deposit_control counts as switched off, see depositControl().
void createDepositTables(Database& db) {
    db.script(R"sql(
CREATE TABLE IF NOT EXISTS deposit_accounts(session_id INTEGER NOT NULL, firm_id INTEGER NOT NULL,
                                            client_id INTEGER NOT NULL, client_name TEXT NOT NULL,
                                            currency TEXT NOT NULL, free_deposit REAL NOT NULL,
                                            current_free REAL NOT NULL, current_blocked REAL NOT NULL,
                                            excluded INTEGER NOT NULL DEFAULT 0,
                                            PRIMARY KEY(session_id, firm_id, client_id));
CREATE TABLE IF NOT EXISTS deposit_control(session_id INTEGER PRIMARY KEY, control INTEGER NOT NULL);
)sql");
}

// Needs the tables and the firms to be there already; without firms it leaves both tables
// untouched. The inserts are plain ones with fixed keys, so a second run on the same store would
// collide with the rows of the first.
void seedDeposits(Database& db) {
    const auto firms = db.query("SELECT id FROM firms ORDER BY id LIMIT 5");
    if (firms.empty()) return;
    int n = 0;
    for (const char* word : kClientWords)
        for (const char* form : kClientForms) {
            // Deals the clients out to the firms in turn, which also works with fewer than five
            // firms. Example for n = 12: the third word with the form "ЧУП", client 1013, currency
            // USD, free deposit 5000 + 1250 * 12 = 20000, blocked 250 * 5 = 1250, current free
            // 18750.
            const int firm = firms[std::size_t(n) % firms.size()].i32(0);
            const double free = 5000.0 + 1250.0 * (n % 17);
            // At most 1500, while the free deposit starts at 5000, so the current free balance
            // stays positive.
            const double blocked = 250.0 * (n % 7);
            db.exec("INSERT INTO deposit_accounts(session_id, firm_id, client_id, client_name, currency, "
                    "free_deposit, current_free, current_blocked, excluded) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {std::int64_t(kDepositSession), std::int64_t(firm), std::int64_t(1001 + n),
                     std::string(form) + " «" + word + "»", kCurrencies[(n / 5) % 5], free, free - blocked, blocked,
                     std::int64_t(n % 11 == 10 ? 1 : 0)});
            // Runs from 0 to 74 across both loops. Every 11th client is excluded, starting with n
            // = 10, which makes six.
            ++n;
        }
    db.exec("INSERT INTO deposit_control(session_id, control) VALUES(?, 1)", {std::int64_t(kDepositSession)});
}

// Returns the stored 0 or 1, and 0 for a session that has no row, so an unknown session looks the
// same as one with the control off.
int depositControl(Database& db, int sessionId) {
    const auto r = db.queryOne("SELECT control FROM deposit_control WHERE session_id = ?", {std::int64_t(sessionId)});
    return r ? r->i32(0) : 0;
}

// Answers one page of the session's clients as text rows. Filters are applied to the whole list
// before the page is cut, because each row also carries the total number of matches.
bool TradingService::GetFirmDepositInfo(Context& ctx, int ASessionID, const std::string& AFirmNameSh,
                                        const std::string& AClientNameSh, int p_Frame_Num, int p_Size,
                                        std::string& Response, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!runsDepositControl(t.role)) return refuse(ErrCode, ErrMsg, "Сведения о задатках доступны только маклеру");
    if (!store_.session(ASessionID))
        return refuse(ErrCode, ErrMsg, "Торговая сессия № " + std::to_string(ASessionID) + " не найдена");
    // Pages count from 1. The lower bounds keep the start index below from going negative.
    if (p_Frame_Num < 1 || p_Size < 1 || p_Size > kMaxPageSize)
        return refuse(ErrCode, ErrMsg, "Неверная страница списка: номер " + std::to_string(p_Frame_Num) +
                                           ", размер " + std::to_string(p_Size));
    Database& db = store_.db();
    // Names are matched as the trader typed them, in any letter case (SQLite folds ASCII only).
    const QString firmFilter = QString::fromStdString(AFirmNameSh).trimmed();
    // An empty filter is contained in any name, so leaving a field blank does not narrow the list.
    const QString clientFilter = QString::fromStdString(AClientNameSh).trimmed();
    std::vector<SqlRow> matching;
    // The client number ends the sort order so that clients with equal names keep their places
    // from one page request to the next. The inner join leaves out accounts whose firm is not in
    // the firms table.
    for (auto& r : db.query("SELECT f.name_sh, a.client_name, a.firm_id, a.client_id, a.currency, a.free_deposit, "
                            "a.current_free, a.current_blocked, a.excluded FROM deposit_accounts a "
                            "JOIN firms f ON f.id = a.firm_id WHERE a.session_id = ? ORDER BY f.name_sh, "
                            "a.client_name, a.client_id",
                            {std::int64_t(ASessionID)})) {
        if (!QString::fromStdString(r.text(0)).contains(firmFilter, Qt::CaseInsensitive)) continue;
        if (!QString::fromStdString(r.text(1)).contains(clientFilter, Qt::CaseInsensitive)) continue;
        matching.push_back(std::move(r));
    }
    TextRows rows;
    // Widened before multiplying, since a huge page number times the page size would overflow an
    // int. With 75 matches and a size of 50, page 2 starts at index 50 and holds 25 rows; page 3
    // starts at 100 and gives an empty, successful answer.
    const long long first = (long long)(p_Frame_Num - 1) * p_Size;
    for (long long i = first; i < first + p_Size && i < (long long)matching.size(); ++i) {
        const SqlRow& r = matching[std::size_t(i)];
        rows.field(r.text(0)).field(r.text(1)).field(r.i32(2)).field(r.i32(3)).field(r.text(4));
        // The last field is the count of all matches, not of this page. An empty page has no row
        // to carry it.
        rows.number(r.real(5)).number(r.real(6)).number(r.real(7)).field(r.i32(8)).field(int(matching.size()));
        rows.endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

// Stores the switch for one session. The session must exist, and values other than 0 and 1 are
// refused before anything is written.
bool TradingService::SetControlDeposit(Context& ctx, int ASessionID, int AControlDeposit, std::string& ErrMsg,
                                       int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!runsDepositControl(t.role))
        return refuse(ErrCode, ErrMsg, "Включать и отключать контроль задатка может только маклер");
    if (!store_.session(ASessionID))
        return refuse(ErrCode, ErrMsg, "Торговая сессия № " + std::to_string(ASessionID) + " не найдена");
    if (AControlDeposit != 0 && AControlDeposit != 1)
        return refuse(ErrCode, ErrMsg, "Неверное состояние контроля задатка: " + std::to_string(AControlDeposit));
    // Works for the first setting and for later ones. In the conflict clause "excluded" is
    // SQLite's name for the row that was to be inserted; it has nothing to do with the excluded
    // column of deposit_accounts.
    store_.db().exec("INSERT INTO deposit_control(session_id, control) VALUES(?, ?) "
                     "ON CONFLICT(session_id) DO UPDATE SET control = excluded.control",
                     {std::int64_t(ASessionID), std::int64_t(AControlDeposit)});
    return ok(ErrCode, ErrMsg);
}

// Sets or lifts the exclusion of one client, found by session, firm and client number together. It
// has no session check of its own: an unknown session matches no row and is refused after the
// update.
bool TradingService::SetExcludedDepositFirm(Context& ctx, int ASessionID, int AFrimID, int AClientID, int AExcluded,
                                            std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!runsDepositControl(t.role))
        return refuse(ErrCode, ErrMsg, "Включать и отключать контроль задатка может только маклер");
    if (AExcluded != 0 && AExcluded != 1)
        return refuse(ErrCode, ErrMsg, "Неверный признак исключения из контроля задатка: " + std::to_string(AExcluded));
    Database& db = store_.db();
    db.exec("UPDATE deposit_accounts SET excluded = ? WHERE session_id = ? AND firm_id = ? AND client_id = ?",
            {std::int64_t(AExcluded), std::int64_t(ASessionID), std::int64_t(AFrimID), std::int64_t(AClientID)});
    // Has to follow the UPDATE directly, before another statement changes the count. SQLite counts
    // matched rows even if the value stays the same, so sending the same flag twice succeeds.
    if (db.changes() == 0)
        return refuse(ErrCode, ErrMsg, "Клиент № " + std::to_string(AClientID) + " участника № " +
                                           std::to_string(AFrimID) + " в сессии № " + std::to_string(ASessionID) +
                                           " не найден");
    return ok(ErrCode, ErrMsg);
}

} // namespace exchange

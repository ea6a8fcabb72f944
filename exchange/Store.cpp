/*
 * Keeps all the exchange's lasting data in SQLite behind typed methods, so callers see plain
 * structs and optionals instead of SQL. Opening a store first brings its schema up to date step by
 * step and fills new tables with seed data; the other methods rely on that having succeeded. Reads
 * copy their rows into structs by column position, and a missing row comes back as an empty
 * optional, false or an empty list. Writes whose outcome depends on the change count read it
 * inside the same transaction. Session and temporary keys are stored only as hashes, so a key is
 * looked up by hashing it again.
 */
#include "exchange/Store.h"

#include "exchange/Administration.h"
#include "exchange/Secrets.h"
#include "exchange/Seed.h"
#include "exchange/TraderMessages.h"

#include <algorithm>

namespace exchange {

namespace {

// One script per schema version; a version's script runs once, in a transaction, in order.
const char* const kMigrations[] = {
    // 1: services of the start-up and the main window, reference data, lots.
    R"sql(
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE software(id TEXT PRIMARY KEY, name TEXT NOT NULL, current_version TEXT NOT NULL,
                      download_link TEXT NOT NULL);
CREATE TABLE menus(id INTEGER PRIMARY KEY, software_id TEXT NOT NULL REFERENCES software(id),
                   menu_id TEXT NOT NULL, position INTEGER NOT NULL, caption TEXT NOT NULL);
CREATE TABLE firms(id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_sh TEXT NOT NULL, unp TEXT NOT NULL,
                   address TEXT NOT NULL);
CREATE TABLE clients(id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
                     code TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE branches(id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id),
                      name TEXT NOT NULL);
CREATE TABLE traders(id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
                     login TEXT NOT NULL UNIQUE, full_name TEXT NOT NULL, role INTEGER NOT NULL,
                     direction INTEGER NOT NULL, pwd_salt TEXT NOT NULL, pwd_digest TEXT NOT NULL);
CREATE TABLE session_keys(key_hash TEXT PRIMARY KEY, trader_id INTEGER NOT NULL REFERENCES traders(id),
                          issued REAL NOT NULL, logged_off INTEGER NOT NULL DEFAULT 0);
CREATE TABLE temp_keys(key_hash TEXT PRIMARY KEY, issued REAL NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE sessions(id INTEGER PRIMARY KEY, section_id INTEGER NOT NULL, name TEXT NOT NULL,
                      day_offset INTEGER NOT NULL, type_market INTEGER NOT NULL, session_type INTEGER NOT NULL,
                      stop INTEGER NOT NULL, complete INTEGER NOT NULL, stage INTEGER,
                      bags_group_by TEXT NOT NULL);
CREATE TABLE workplaces(trader_id INTEGER NOT NULL REFERENCES traders(id),
                        session_id INTEGER NOT NULL REFERENCES sessions(id), location TEXT NOT NULL,
                        registered REAL NOT NULL, PRIMARY KEY(trader_id, session_id));
CREATE TABLE currencies(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, decimals INTEGER NOT NULL,
                        national INTEGER NOT NULL, name TEXT NOT NULL);
CREATE TABLE vat_rates(id INTEGER PRIMARY KEY, value REAL NOT NULL, text TEXT NOT NULL);
CREATE TABLE price_steps(id INTEGER PRIMARY KEY, value REAL NOT NULL);
CREATE TABLE incoterms(id INTEGER PRIMARY KEY, code TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE funds(id INTEGER PRIMARY KEY, session_id INTEGER, name TEXT NOT NULL);
CREATE TABLE payment_volumes(id INTEGER PRIMARY KEY, text TEXT NOT NULL);
CREATE TABLE payment_moments(id INTEGER PRIMARY KEY, text TEXT NOT NULL, term_kind INTEGER NOT NULL);
CREATE TABLE payment_conditions(id INTEGER PRIMARY KEY, name TEXT NOT NULL, volume_id INTEGER NOT NULL,
                                prepay_kind INTEGER NOT NULL, prepay_moment INTEGER, deferral_moment INTEGER);
CREATE TABLE delivery_methods(id INTEGER PRIMARY KEY, text TEXT NOT NULL, asks_start INTEGER NOT NULL);
CREATE TABLE delivery_terms(id INTEGER PRIMARY KEY, method_id INTEGER NOT NULL REFERENCES delivery_methods(id),
                            text TEXT NOT NULL, asks_end INTEGER NOT NULL, days INTEGER NOT NULL);
CREATE TABLE notices(id INTEGER PRIMARY KEY, software_id TEXT NOT NULL, posted TEXT NOT NULL,
                     text TEXT NOT NULL);
CREATE TABLE units(code TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE lots(id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id),
                  num_lot INTEGER NOT NULL, parent_id INTEGER REFERENCES lots(id),
                  owner_trader_id INTEGER NOT NULL REFERENCES traders(id),
                  client_id INTEGER NOT NULL REFERENCES clients(id), branch_id INTEGER REFERENCES branches(id),
                  name_good TEXT NOT NULL, sort TEXT NOT NULL, size_good TEXT NOT NULL, marka TEXT NOT NULL,
                  standart TEXT NOT NULL, code_tnved TEXT NOT NULL, unit TEXT NOT NULL REFERENCES units(code),
                  lot_value REAL NOT NULL, start_price REAL NOT NULL, price_step REAL NOT NULL,
                  currency TEXT NOT NULL, vat_id INTEGER NOT NULL REFERENCES vat_rates(id),
                  incoterm TEXT NOT NULL, location TEXT NOT NULL, oksmt_made TEXT NOT NULL,
                  fund_id INTEGER REFERENCES funds(id), add_information TEXT NOT NULL);
)sql",
    // 2: the trading day: lots with their goods, the demands on them (the lot's own, bids, counter-demands),
    // deals, currency rates, places, countries and makers. The lots of version 1 had no room for the terms of
    // trade and are replaced.
    R"sql(
DROP TABLE lots;
ALTER TABLE funds ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
CREATE TABLE rates(code TEXT PRIMARY KEY REFERENCES currencies(code), per_unit REAL NOT NULL);
CREATE TABLE locations(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE countries(code TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE makers(id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
                    country TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE lots(id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id),
                  num_lot INTEGER NOT NULL, combined INTEGER NOT NULL, title TEXT NOT NULL, title_lc TEXT NOT NULL,
                  currency TEXT NOT NULL REFERENCES currencies(code), price_step REAL NOT NULL,
                  quota REAL, quota_currency TEXT, start_premium REAL NOT NULL,
                  state INTEGER NOT NULL DEFAULT 0, deal_period INTEGER,
                  cur_premium REAL NOT NULL, cur_value REAL NOT NULL, cur_cost REAL NOT NULL,
                  start_cost REAL NOT NULL, total_qty REAL NOT NULL, bid_count INTEGER NOT NULL DEFAULT 0,
                  lead_demand_id INTEGER, lead_trader_id INTEGER, alter_count INTEGER NOT NULL DEFAULT 0,
                  last_bid REAL NOT NULL DEFAULT 0,
                  UNIQUE(session_id, num_lot));
CREATE TABLE goods(id INTEGER PRIMARY KEY, lot_id INTEGER NOT NULL REFERENCES lots(id), position INTEGER NOT NULL,
                   name_good TEXT NOT NULL, sort TEXT NOT NULL, sort_lc TEXT NOT NULL, size_good TEXT NOT NULL,
                   marka TEXT NOT NULL, standart TEXT NOT NULL, code_tnved TEXT NOT NULL, okrb TEXT NOT NULL,
                   unit TEXT NOT NULL REFERENCES units(code), base_qty REAL NOT NULL, lot_value REAL NOT NULL,
                   start_price REAL NOT NULL, price REAL NOT NULL, maker TEXT NOT NULL, country TEXT NOT NULL);
CREATE INDEX goods_lot ON goods(lot_id, position);
-- kind: 0 the lot's own demand (its owner's terms), 1 a bid, 2 a counter-demand.
-- status: 0 standing, 1 withdrawn, 2 became a deal.
CREATE TABLE demands(id INTEGER PRIMARY KEY, lot_id INTEGER NOT NULL REFERENCES lots(id), kind INTEGER NOT NULL,
                     trader_id INTEGER NOT NULL REFERENCES traders(id), client_code TEXT NOT NULL,
                     branch_id INTEGER NOT NULL DEFAULT 0, fund_id INTEGER NOT NULL DEFAULT 0,
                     placed REAL NOT NULL, period INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 0,
                     corrected INTEGER NOT NULL DEFAULT 0, premium REAL NOT NULL, vat_id INTEGER NOT NULL,
                     value REAL NOT NULL, cost REAL NOT NULL, alt_good_id INTEGER UNIQUE,
                     currency TEXT NOT NULL, incoterm TEXT NOT NULL, location TEXT NOT NULL,
                     delivery_condition TEXT NOT NULL, delivery_condition_lc TEXT NOT NULL,
                     add_information TEXT NOT NULL, maker TEXT NOT NULL, country TEXT NOT NULL,
                     pc_deliveries INTEGER NOT NULL DEFAULT -1, pc_prepayment INTEGER NOT NULL DEFAULT -1,
                     pc_prepayment_term INTEGER NOT NULL DEFAULT -1, pc_prepayment_moment INTEGER NOT NULL DEFAULT -1,
                     pc_deferred INTEGER NOT NULL DEFAULT -1, pc_deferred_term INTEGER NOT NULL DEFAULT -1,
                     pc_deferred_moment INTEGER NOT NULL DEFAULT -1, pc_prepayment_date REAL NOT NULL DEFAULT 0,
                     pc_deferred_date REAL NOT NULL DEFAULT 0, usl_opl TEXT NOT NULL DEFAULT '',
                     dp_term INTEGER NOT NULL DEFAULT -1, dp_method INTEGER NOT NULL DEFAULT -1,
                     dp_begin REAL NOT NULL DEFAULT 0, dp_end REAL NOT NULL DEFAULT 0,
                     delivery_period TEXT NOT NULL DEFAULT '');
CREATE INDEX demands_lot ON demands(lot_id, kind, status);
CREATE TABLE demand_goods(demand_id INTEGER NOT NULL REFERENCES demands(id), good_id INTEGER NOT NULL REFERENCES goods(id),
                          price REAL NOT NULL, lot_value REAL NOT NULL, PRIMARY KEY(demand_id, good_id));
-- A deal: the leading bid of a lot when period 2 or 4 ended; the columns a deals screen shows.
CREATE TABLE deals(id INTEGER PRIMARY KEY, num_deal INTEGER NOT NULL, reg_number TEXT NOT NULL UNIQUE,
                   session_id INTEGER NOT NULL REFERENCES sessions(id), lot_id INTEGER NOT NULL UNIQUE REFERENCES lots(id),
                   demand_id INTEGER NOT NULL REFERENCES demands(id), period INTEGER NOT NULL, concluded REAL NOT NULL,
                   seller_trader_id INTEGER NOT NULL REFERENCES traders(id),
                   buyer_trader_id INTEGER NOT NULL REFERENCES traders(id),
                   seller_client TEXT NOT NULL, buyer_client TEXT NOT NULL, combined INTEGER NOT NULL,
                   name_good TEXT NOT NULL, lot_value REAL NOT NULL, unit TEXT NOT NULL, price REAL NOT NULL,
                   sum_deal REAL NOT NULL, sum_act REAL NOT NULL, act_value TEXT NOT NULL, price_step REAL NOT NULL,
                   currency TEXT NOT NULL, incoterm TEXT NOT NULL, delivery_condition TEXT NOT NULL,
                   delivery_period TEXT NOT NULL, usl_opl TEXT NOT NULL, location TEXT NOT NULL,
                   fund_id INTEGER NOT NULL, premium REAL NOT NULL, price_quota REAL, quota_currency TEXT,
                   maker TEXT NOT NULL, country TEXT NOT NULL);
CREATE TABLE deal_goods(deal_id INTEGER NOT NULL REFERENCES deals(id), good_id INTEGER NOT NULL REFERENCES goods(id),
                        price REAL NOT NULL, lot_value REAL NOT NULL, PRIMARY KEY(deal_id, good_id));
)sql",
};

} // namespace

// A constructed store has its full schema: migrate() either finishes or throws, and then there is
// no Store object.
Store::Store(const std::string& path) : db_(path) { migrate(); }

int Store::schemaVersion() { return db_.queryOne("PRAGMA user_version")->i32(0); }

// Each array index v leads from version v to v + 1. A new file runs v = 0 and v = 1 and ends at
// version 2; a file at version 1 runs only v = 1; a file at version 2 skips the loop. A script
// already applied to someone's file is not run again, so a schema change needs a new entry at the
// end of the array, not an edit of an old one.
void Store::migrate() {
    const int have = schemaVersion();
    const int want = int(std::size(kMigrations));
    // A file with a higher version may have tables this program does not know, so it is refused
    // before anything is written.
    if (have > want) throw SqlError("the database was written by a newer version of the program");
    for (int v = have; v < want; ++v) {
        // Script, version number and seed data commit together. If any of them throws, the step is
        // rolled back with its version number, and the next opening tries the same step again;
        // steps committed before it stay.
        db_.transaction([&] {
            db_.script(kMigrations[v]);
            db_.script("PRAGMA user_version = " + std::to_string(v + 1));
            if (v == 0) {
                // Runs while the constructor is still at work and inside the open transaction.
                // Store methods called from the seeding may open transactions of their own: the
                // recursive mutex lets them in and they join this one.
                seedStore(*this);
                // Reached only when this opening lays down version 1; a file already at version 1
                // or later does not come here.
                seeded_ = true;
            }
            // Also runs for a file brought up from version 1, because the second script drops the
            // old lots table and its rows with it.
            if (v == 1) seedTradingDay(*this);
        });
    }
    // These two run at each opening and lie outside the version count, so they have to cope with
    // tables that already exist and hold data.
    createMessageAndDepositTables(db_);
    createAdministrationTables(db_);
}

// The value column is NOT NULL, so an empty optional means the key is absent, while a setting
// stored as empty text comes back as "".
std::optional<std::string> Store::setting(const std::string& key) {
    auto r = db_.queryOne("SELECT value FROM settings WHERE key = ?", {key});
    if (!r) return std::nullopt;
    return r->text(0);
}

// One statement covers both cases: a new key is inserted, and an existing one meets the primary
// key conflict and gets the new value, which SQL calls excluded.value. There is no gap between a
// lookup and a write for another thread to slip into.
void Store::setSetting(const std::string& key, const std::string& value) {
    db_.exec("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {key, value});
}

std::optional<Software> Store::software(const std::string& id) {
    auto r = db_.queryOne("SELECT id, name, current_version, download_link FROM software WHERE id = ?", {id});
    if (!r) return std::nullopt;
    // The struct is filled by position, so the column order in the SELECT has to follow the order
    // of its fields.
    return Software{r->text(0), r->text(1), r->text(2), r->text(3)};
}

// An id that is not in the table changes no row and raises no error, so the caller is not told.
void Store::setCurrentVersion(const std::string& softwareId, const std::string& version) {
    db_.transaction([&] {
        db_.exec("UPDATE software SET current_version = ? WHERE id = ?", {version, softwareId});
    });
}

std::vector<std::string> Store::menuCaptions(const std::string& softwareId, const std::string& menuId) {
    std::vector<std::string> out;
    // query() has read all rows into a vector before the loop begins, so the connection's lock is
    // not held while the captions are copied. The order comes from the position column, not from
    // the ids; an unknown menu gives an empty list.
    for (auto& r : db_.query("SELECT caption FROM menus WHERE software_id = ? AND menu_id = ? ORDER BY position",
                             {softwareId, menuId}))
        out.push_back(r.text(0));
    return out;
}

namespace {
// Reads columns by number and so depends on the order in kTraderCols; the two have to be changed
// together.
Trader toTrader(const SqlRow& r) {
    Trader t;
    t.id = r.i32(0);
    t.firmId = r.i32(1);
    t.login = r.text(2);
    t.fullName = r.text(3);
    t.role = r.i32(4);
    t.direction = r.i32(5);
    return t;
}
// The trailing space lets callers append WHERE or ORDER BY directly. Salt and digest are left out,
// so they do not travel with a Trader; checkPassword fetches them for itself.
constexpr const char* kTraderCols = "SELECT id, firm_id, login, full_name, role, direction FROM traders ";
} // namespace

// NOCASE folds only the ASCII letters: "ANNA" finds "anna", but Cyrillic letters must match in
// case. The login is bound as a value, and only fixed text is joined into the SQL.
std::optional<Trader> Store::traderByLogin(const std::string& login) {
    auto r = db_.queryOne(std::string(kTraderCols) + "WHERE login = ? COLLATE NOCASE", {login});
    if (!r) return std::nullopt;
    return toTrader(*r);
}

std::optional<Trader> Store::trader(int id) {
    // The cast picks the integer alternative of SqlValue outright, as an int could also convert to
    // double. The other id parameters are cast for the same reason.
    auto r = db_.queryOne(std::string(kTraderCols) + "WHERE id = ?", {std::int64_t(id)});
    if (!r) return std::nullopt;
    return toTrader(*r);
}

std::vector<Trader> Store::traders() {
    std::vector<Trader> out;
    for (auto& r : db_.query(std::string(kTraderCols) + "ORDER BY id")) out.push_back(toTrader(r));
    return out;
}

// An unknown trader gives the same false as a wrong password. The stored salt has to go to
// checkVerifier together with the digest, since the digest was made with it.
bool Store::checkPassword(int traderId, const std::string& hashForm) {
    auto r = db_.queryOne("SELECT pwd_salt, pwd_digest FROM traders WHERE id = ?", {std::int64_t(traderId)});
    if (!r) return false;
    return checkVerifier({r->text(0), r->text(1)}, hashForm);
}

// Salt and digest are replaced in one UPDATE, so a reader cannot meet a new salt beside an old
// digest. An unknown id changes nothing and raises no error.
void Store::setPassword(int traderId, const std::string& hashForm) {
    const auto v = makeVerifier(hashForm);
    db_.exec("UPDATE traders SET pwd_salt = ?, pwd_digest = ? WHERE id = ?",
             {v.saltHex, v.digestHex, std::int64_t(traderId)});
}

// Only the hash goes into the table, so the returned string is the one chance to get the key; it
// cannot be read back later. The key is returned after the commit, so a caller never holds one
// whose row failed to be written. A trader may have several keys open at once, as nothing here
// closes the earlier ones.
std::string Store::issueSessionKey(int traderId, double now) {
    const std::string key = randomHex(24);
    db_.transaction([&] {
        db_.exec("INSERT INTO session_keys(key_hash, trader_id, issued) VALUES(?, ?, ?)",
                 {sha256Hex(key), std::int64_t(traderId), now});
    });
    return key;
}

// Hashes the given key and looks for a row not logged off. The issue time plays no part, so a key
// holds until logOffKey marks it. Unknown and logged-off keys both give an empty optional.
std::optional<int> Store::sessionKeyOwner(const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto r = db_.queryOne("SELECT trader_id FROM session_keys WHERE key_hash = ? AND logged_off = 0",
                          {sha256Hex(key)});
    if (!r) return std::nullopt;
    return r->i32(0);
}

// True only for the call that really ends the key. The row is kept and marked, and the logged_off
// = 0 condition makes a second call change no row and return false.
bool Store::logOffKey(const std::string& key) {
    return db_.transaction([&] {
        db_.exec("UPDATE session_keys SET logged_off = 1 WHERE key_hash = ? AND logged_off = 0", {sha256Hex(key)});
        // The change count belongs to the connection, not to this call. The transaction holds the
        // lock from the UPDATE to here, so another thread's statement cannot replace the count in
        // between.
        return db_.changes() > 0;
    });
}

// Works like issueSessionKey, but the row names no trader: a temporary key shows only that it was
// issued here and when.
std::string Store::issueTempKey(double now) {
    const std::string key = randomHex(16);
    db_.transaction([&] {
        db_.exec("INSERT INTO temp_keys(key_hash, issued) VALUES(?, ?)", {sha256Hex(key), now});
    });
    return key;
}

// The check and the marking are one UPDATE, so when two requests bring the same key only one gets
// true. Unknown, used and expired keys all give false without a distinction.
bool Store::consumeTempKey(const std::string& key, double now, double maxAgeDays) {
    return db_.transaction([&] {
        // Both times are in days and both ends count: with now = 100.0 and maxAgeDays = 0.5, a key
        // issued from 99.5 to 100.0 passes. The upper bound refuses a key issued later than now,
        // which can happen when the session clock has been set back.
        db_.exec("UPDATE temp_keys SET used = 1 WHERE key_hash = ? AND used = 0 AND issued >= ? AND issued <= ?",
                 {sha256Hex(key), now - maxAgeDays, now});
        return db_.changes() > 0;
    });
}

std::vector<SessionRow> Store::sessions() {
    std::vector<SessionRow> out;
    for (auto& r : db_.query("SELECT id, section_id, day_offset, type_market, session_type, stop, complete, "
                             "stage, name, bags_group_by FROM sessions ORDER BY id")) {
        SessionRow s;
        s.id = r.i32(0);
        s.sectionId = r.i32(1);
        s.dayOffset = r.i32(2);
        s.typeMarket = r.i32(3);
        s.sessionType = r.i32(4);
        s.stop = r.i32(5);
        s.complete = r.i32(6);
        // i32() reads NULL as 0, so without this test a session with no stage of its own would
        // look like one at stage 0.
        if (!r.isNull(7)) s.stage = r.i32(7);
        s.name = r.text(8);
        s.bagsGroupBy = r.text(9);
        out.push_back(std::move(s));
    }
    return out;
}

// Goes through sessions() so that the mapping from columns to SessionRow exists once. Each call
// therefore reads the whole table.
std::optional<SessionRow> Store::session(int id) {
    for (auto& s : sessions())
        if (s.id == id) return s;
    return std::nullopt;
}

// The primary key allows one row per trader and session. Registering again replaces the place and
// the time instead of adding a row, so workplaceCount does not count a trader twice.
void Store::registerWorkplace(int traderId, int sessionId, const std::string& location, double now) {
    db_.transaction([&] {
        db_.exec("INSERT INTO workplaces(trader_id, session_id, location, registered) VALUES(?, ?, ?, ?) "
                 "ON CONFLICT(trader_id, session_id) DO UPDATE SET location = excluded.location, "
                 "registered = excluded.registered",
                 {std::int64_t(traderId), std::int64_t(sessionId), location, now});
    });
}

// Clearing a workplace that was not registered deletes nothing and is not an error, so the call
// may be repeated.
void Store::clearWorkplace(int traderId, int sessionId) {
    db_.transaction([&] {
        db_.exec("DELETE FROM workplaces WHERE trader_id = ? AND session_id = ?",
                 {std::int64_t(traderId), std::int64_t(sessionId)});
    });
}

// An empty optional means not registered in that session; a registration with an empty location
// still returns "".
std::optional<std::string> Store::workplace(int traderId, int sessionId) {
    auto r = db_.queryOne("SELECT location FROM workplaces WHERE trader_id = ? AND session_id = ?",
                          {std::int64_t(traderId), std::int64_t(sessionId)});
    if (!r) return std::nullopt;
    return r->text(0);
}

int Store::workplaceCount(int sessionId) {
    // COUNT(*) returns one row even when nothing matches, so the result is used without a test,
    // and an unknown session gives 0.
    return db_.queryOne("SELECT COUNT(*) FROM workplaces WHERE session_id = ?", {std::int64_t(sessionId)})->i32(0);
}

std::vector<CurrencyRow> Store::currencies() {
    std::vector<CurrencyRow> out;
    // Descending order puts the rows with national = 1 ahead of those with 0; within each group
    // the ids decide.
    for (auto& r : db_.query("SELECT id, code, decimals, national, name FROM currencies ORDER BY national DESC, id"))
        out.push_back({r.i32(0), r.text(1), r.i32(2), r.i32(3) != 0, r.text(4)});
    return out;
}

std::vector<VatRow> Store::vatRates() {
    std::vector<VatRow> out;
    for (auto& r : db_.query("SELECT id, value, text FROM vat_rates ORDER BY id"))
        out.push_back({r.i32(0), r.real(1), r.text(2)});
    return out;
}

std::vector<double> Store::priceSteps() {
    std::vector<double> out;
    // Sorted by value, not id, so callers get the steps in ascending order however they were
    // entered.
    for (auto& r : db_.query("SELECT value FROM price_steps ORDER BY value")) out.push_back(r.real(0));
    return out;
}

std::vector<IncotermRow> Store::incoterms() {
    std::vector<IncotermRow> out;
    // The id sets the order but is not returned; callers know a term by its code.
    for (auto& r : db_.query("SELECT code, name FROM incoterms ORDER BY id")) out.push_back({r.text(0), r.text(1)});
    return out;
}

std::vector<IdText> Store::funds(int sessionId) {
    std::vector<IdText> out;
    // A fund with no session_id is open to every session. For session 3 the list holds those and
    // the funds of session 3, but not the ones of session 4. IS NULL is needed because "= ?" does
    // not match a NULL column.
    for (auto& r : db_.query("SELECT id, name FROM funds WHERE session_id IS NULL OR session_id = ? ORDER BY id",
                             {std::int64_t(sessionId)}))
        out.push_back({r.i32(0), r.text(1)});
    return out;
}

std::vector<std::string> Store::clientCodes(int firmId) {
    std::vector<std::string> out;
    for (auto& r : db_.query("SELECT code FROM clients WHERE firm_id = ? ORDER BY id", {std::int64_t(firmId)}))
        out.push_back(r.text(0));
    return out;
}

std::vector<BranchRow> Store::branches(int firmId) {
    std::vector<BranchRow> out;
    // A branch row names only its client, so the firm is reached through the join. Clients without
    // branches do not appear here, though clientCodes still lists them. Ordering by client first
    // keeps the branches of one client together.
    for (auto& r : db_.query("SELECT c.code, b.id, b.name FROM branches b JOIN clients c ON c.id = b.client_id "
                             "WHERE c.firm_id = ? ORDER BY c.id, b.id",
                             {std::int64_t(firmId)}))
        out.push_back({r.text(0), r.i32(1), r.text(2)});
    return out;
}

std::vector<IdText> Store::paymentVolumes() {
    std::vector<IdText> out;
    for (auto& r : db_.query("SELECT id, text FROM payment_volumes ORDER BY id")) out.push_back({r.i32(0), r.text(1)});
    return out;
}

std::vector<MomentRow> Store::paymentMoments() {
    std::vector<MomentRow> out;
    for (auto& r : db_.query("SELECT id, text, term_kind FROM payment_moments ORDER BY id"))
        out.push_back({r.i32(0), r.text(1), r.i32(2)});
    return out;
}

std::vector<ConditionRow> Store::paymentConditions() {
    std::vector<ConditionRow> out;
    for (auto& r : db_.query("SELECT id, name, volume_id, prepay_kind, prepay_moment, deferral_moment "
                             "FROM payment_conditions ORDER BY id")) {
        // The two moments start out empty and are filled only when their column holds a value.
        // Read directly, NULL would become 0 and pass for a moment with the id 0.
        ConditionRow c{r.i32(0), r.text(1), r.i32(2), r.i32(3), std::nullopt, std::nullopt};
        if (!r.isNull(4)) c.prepayMoment = r.i32(4);
        if (!r.isNull(5)) c.deferralMoment = r.i32(5);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<MethodRow> Store::deliveryMethods() {
    std::vector<MethodRow> out;
    for (auto& r : db_.query("SELECT id, text, asks_start FROM delivery_methods ORDER BY id"))
        out.push_back({r.i32(0), r.text(1), r.i32(2) != 0});
    return out;
}

std::vector<TermRow> Store::deliveryTerms() {
    std::vector<TermRow> out;
    // Ordered by method first, so the terms of one delivery method stand next to each other. The
    // asks_end flag is stored as an integer, and any value but 0 counts as true.
    for (auto& r : db_.query("SELECT id, method_id, text, asks_end, days FROM delivery_terms ORDER BY method_id, id"))
        out.push_back({r.i32(0), r.i32(1), r.text(2), r.i32(3) != 0, r.i32(4)});
    return out;
}

std::vector<std::string> Store::notices(const std::string& softwareId) {
    std::vector<std::string> out;
    // The posted column is text and is compared as text, so the order follows time only if the
    // dates are written with the year first and fixed widths. Notices with the same text in posted
    // follow their ids.
    for (auto& r : db_.query("SELECT text FROM notices WHERE software_id = ? ORDER BY posted, id", {softwareId}))
        out.push_back(r.text(0));
    return out;
}

} // namespace exchange

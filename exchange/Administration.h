#pragma once
// The broker's controls of the stand-in: the session's admission controls and the fixing of deals, kept in
// tables of their own beside the schema. The operations are TradingService members (Administration.cpp).
namespace exchange {

class Database;

// Idempotent: runs on every open, so a store written before these tables existed gains them empty.
void createAdministrationTables(Database& db);

struct AdmissionControl {
    int violation = 0, deposit = 0; // 1: admission checks the participant's violations / deposit
};
// The session's admission controls (both 0 until the broker sets them).
AdmissionControl admissionControl(Database& db, int sessionId);

} // namespace exchange

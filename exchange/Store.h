#pragma once
// The stand-in exchange's store: schema (versioned, migrated on open), and every read and change the
// services make. Values from requests only ever travel as bound parameters.
#include "exchange/Sql.h"

#include <optional>
#include <string>
#include <vector>

namespace exchange {

struct Software {
    std::string id, name, currentVersion, downloadLink;
};

struct Trader {
    int id = 0, firmId = 0, role = 0, direction = 0;
    std::string login, fullName;
};

struct SessionRow {
    int id = 0, sectionId = 0, dayOffset = 0, typeMarket = 0, sessionType = 0, stop = 0, complete = 0;
    std::optional<int> stage; // empty: a live session, run by the clock
    std::string name, bagsGroupBy;
};

struct CurrencyRow { int id = 0; std::string code; int decimals = 0; bool national = false; std::string name; };
struct VatRow { int id = 0; double value = 0; std::string text; };
struct IdText { int id = 0; std::string text; };
struct MomentRow { int id = 0; std::string text; int termKind = 0; };
struct ConditionRow {
    int id = 0; std::string name; int volumeId = 0, prepayKind = 0;
    std::optional<int> prepayMoment, deferralMoment;
};
struct MethodRow { int id = 0; std::string text; bool asksStart = false; };
struct TermRow { int id = 0, methodId = 0; std::string text; bool asksEnd = false; int days = 0; };
struct IncotermRow { std::string code, name; };
struct BranchRow { std::string clientCode; int id = 0; std::string name; };

class Store {
public:
    static constexpr int kSchemaVersion = 2;

    // Opens the file (":memory:" for tests); a file without the schema gets it and the seed data.
    explicit Store(const std::string& path);

    Database& db() { return db_; }
    int schemaVersion();
    bool wasSeeded() const { return seeded_; }

    // Settings kept as text.
    std::optional<std::string> setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);

    // Path and update services.
    std::optional<Software> software(const std::string& id);
    void setCurrentVersion(const std::string& softwareId, const std::string& version);
    std::vector<std::string> menuCaptions(const std::string& softwareId, const std::string& menuId);

    // Logins and keys (keys are kept as digests only).
    std::optional<Trader> traderByLogin(const std::string& login);
    std::optional<Trader> trader(int id);
    std::vector<Trader> traders();
    bool checkPassword(int traderId, const std::string& hashForm);
    void setPassword(int traderId, const std::string& hashForm);
    std::string issueSessionKey(int traderId, double now);
    std::optional<int> sessionKeyOwner(const std::string& key);
    bool logOffKey(const std::string& key);
    std::string issueTempKey(double now);
    bool consumeTempKey(const std::string& key, double now, double maxAgeDays);

    // Sessions and workplaces.
    std::vector<SessionRow> sessions();
    std::optional<SessionRow> session(int id);
    void registerWorkplace(int traderId, int sessionId, const std::string& location, double now);
    void clearWorkplace(int traderId, int sessionId);
    std::optional<std::string> workplace(int traderId, int sessionId);
    int workplaceCount(int sessionId);

    // Reference data.
    std::vector<CurrencyRow> currencies();
    std::vector<VatRow> vatRates();
    std::vector<double> priceSteps();
    std::vector<IncotermRow> incoterms();
    std::vector<IdText> funds(int sessionId);
    std::vector<std::string> clientCodes(int firmId);
    std::vector<BranchRow> branches(int firmId);
    std::vector<IdText> paymentVolumes();
    std::vector<MomentRow> paymentMoments();
    std::vector<ConditionRow> paymentConditions();
    std::vector<MethodRow> deliveryMethods();
    std::vector<TermRow> deliveryTerms();
    std::vector<std::string> notices(const std::string& softwareId);

private:
    void migrate();

    Database db_;
    bool seeded_ = false;
};

} // namespace exchange

#pragma once
// Sending the demand shown in the information panel: a correction of the trader's own demand, a purchase
// bid (in reversed sessions a sale offer) and a counter-demand, each in its single-good and combined
// form, and the withdrawal of a counter-demand. Builds the TDemandInfo record from cdsDemandInfo and
// its goods, calls the server on the main client and leads the screen through lock, error and the
// refreshed page (the data module unlocks it when the details of the submitted demand arrive).
//
// User-interface thread only.
#include "demands/DemandPricing.h"

namespace demands {

// What became of a sending operation.
enum class TSubmitOutcome {
    Sent,      // the server took it; the page and then the details of the new demand follow
    Failed,    // an error went to the screen's error callback (the page is asked for all the same)
    Declined,  // the trader answered No to the server's question about a leading bid: nothing sent
    NotSent,   // the details were still loading: nothing was sent and the trader was told so
};

class TDemandSubmission {
public:
    TDemandSubmission(TDemandPricing& pricing, TDemandTables tables, TDemandContext& context);

    // EditEngDemand / EditEngCombinedDemand.
    TSubmitOutcome UpdateEditDemand(const QString& AActValue);
    // AddOppositeDemand / AddOppositeCombDemand.
    TSubmitOutcome UpdateAddDemand(const QString& AActValue);
    // AddAlterDemand / AddAlterCombDemand.
    TSubmitOutcome UpdateAddAlterDemand(const QString& AActValue);
    // DelAlterDemand of the selected counter-demand; a server error is raised to the caller.
    void DelAlterDemand();

    // The records as they would be sent (the tests and the forms above share them).
    TDemandInfo BuildEditDemand(const QString& AActValue) const;
    TDemandInfo BuildAddDemand(const QString& AActValue, QString* message = nullptr) const;
    TDemandInfo BuildAddAlterDemand(const QString& AActValue) const;

    // Told to the trader when a correction or a counter-demand cannot be sent yet.
    static const QString kNotSentText;

private:
    enum class Kind { Correction, PurchaseBid, CounterDemand };
    TDemandInfo buildCommon(Kind kind) const;
    TSubmitOutcome submit(Kind kind, const QString& AActValue);
    // One call of the single-good or the combined operation; returns the server's ErrCode.
    int send(Kind kind, const TDemandInfo& record, int& idGoodNew, int& idDemandNew, std::string& errMsg);

    TDemandPricing& pricing_;
    TDemandTables t_;
    TDemandContext& ctx_;
};

} // namespace demands

#pragma once
// Quotation conversions asked of the trading server (GetConvertCurrencyByCode) for one repricing: each
// distinct conversion once, and the independent ones of a step at the same time, each on a client of its
// own thread (a client is one per thread). Shared by the price arithmetic of both trading screens.
//
// User-interface thread only: convert() and prefetch() block it while the server answers.
#include "server/BrovServerIntf.h"

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace demands {

// One quotation conversion asked of the server (GetConvertCurrencyByCode).
struct TConversion {
    double percent = 0;
    double sumFrom = 0;
    QString codeFrom;
    QString codeTo;
    auto key() const { return std::tie(percent, sumFrom, codeFrom, codeTo); }
    bool operator<(const TConversion& o) const { return key() < o.key(); }
};

class TQuotationConversions {
public:
    // server: the main client; header: given to the helpers' clients; sendHeader loads the header into
    // server before it is used; prefetchEnabled false makes prefetch() do nothing (the plain order).
    TQuotationConversions(IBrovServer& server, const TTraderHeader& header, std::function<void()> sendHeader,
                          const bool& prefetchEnabled);
    ~TQuotationConversions();
    TQuotationConversions(const TQuotationConversions&) = delete;
    TQuotationConversions& operator=(const TQuotationConversions&) = delete;

    // The conversion's result, asked on the main client unless this repricing knows it; the server's or
    // the transport's error is raised (again for every use of a conversion that failed).
    double convert(const TConversion& c);
    // Asks every conversion not yet known in this repricing: the first on the main client, the others at
    // the same time (at most 32 at once). A thread that cannot start leaves its conversion to convert().
    void prefetch(const std::vector<TConversion>& wanted);
    // The repricing has ended: nothing is known any more.
    void forget() { known_.clear(); }

    // Round trips to the server (waves of concurrent calls) and calls since the unit was made.
    int waves() const { return waves_; }
    int calls() const { return calls_; }

private:
    struct Outcome {
        double value = 0;
        std::exception_ptr error;
    };
    IBrovServer& server_;
    const TTraderHeader& header_;
    std::function<void()> sendHeader_;
    const bool& prefetchEnabled_;
    std::map<TConversion, Outcome> known_;
    std::vector<std::unique_ptr<IBrovServer>> helpers_; // one per concurrent conversion, reused
    int waves_ = 0;
    int calls_ = 0;
};

} // namespace demands

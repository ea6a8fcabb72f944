/*
 * Answers currency conversions through the server and remembers each outcome, value or failure,
 * under the conversion asked. prefetch fills known_ with a batch asked in parallel; convert reads
 * known_ and calls the server only for what is not there. A failure during a prefetched call stays
 * silent until convert is asked for that conversion.
 */
#include "demands/QuotationConversions.h"

#include "base/Utility.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

namespace demands {

namespace {

// Conversions asked at the same time, at most (a lot has up to 30 goods).
constexpr std::size_t kMaxParallel = 32;

double askServer(IBrovServer& client, const TConversion& c) {
    double to = 0;
    std::string msg;
    int code = 0;
    client.GetConvertCurrencyByCode(c.percent, c.sumFrom, c.codeFrom.toStdString(), c.codeTo.toStdString(), to,
                                    msg, code);
    CheckError(code, msg);
    return to;
}

} // namespace

TQuotationConversions::TQuotationConversions(IBrovServer& server, const TTraderHeader& header,
                                             std::function<void()> sendHeader, const bool& prefetchEnabled)
    : server_(server), header_(header), sendHeader_(std::move(sendHeader)), prefetchEnabled_(prefetchEnabled) {}

TQuotationConversions::~TQuotationConversions() = default;

double TQuotationConversions::convert(const TConversion& c) {
    auto it = known_.find(c);
    if (it == known_.end()) {
        Outcome o;
        // Outside the try, so a failure here goes straight to the caller and is not remembered as
        // the conversion's outcome.
        if (sendHeader_)
            sendHeader_();
        ++waves_;
        ++calls_;
        try {
            o.value = askServer(server_, c);
        } catch (...) {
            o.error = std::current_exception();
        }
        it = known_.emplace(c, o).first;
    }
    // A remembered failure is raised again on each later request, without another call.
    if (it->second.error)
        std::rethrow_exception(it->second.error);
    return it->second.value;
}

void TQuotationConversions::prefetch(const std::vector<TConversion>& wanted) {
    if (!prefetchEnabled_)
        return;
    std::set<TConversion> distinct;
    for (const TConversion& c : wanted)
        if (!known_.count(c))
            distinct.insert(c);
    std::vector<TConversion> todo(distinct.begin(), distinct.end());
    if (todo.empty())
        return;
    if (sendHeader_)
        sendHeader_();
    // 70 distinct conversions go out in waves of 32, 32 and 6.
    for (std::size_t from = 0; from < todo.size(); from += kMaxParallel) {
        const std::size_t n = std::min(kMaxParallel, todo.size() - from);
        std::vector<Outcome> out(n);
        // One helper fewer than the calls, as server_ takes the first; helpers are kept for later
        // waves.
        while (helpers_.size() + 1 < n) {
            helpers_.push_back(std::make_unique<IBrovServer>(server_.client().transport().options()));
        }
        std::size_t started = 1;
        {
            // The first on the main client here, the others each on a client of its own thread; the
            // threads are joined when the block ends.
            std::vector<std::jthread> threads;
            threads.reserve(n - 1);
            for (std::size_t i = 1; i < n; ++i) {
                IBrovServer& client = *helpers_[i - 1];
                // A reused helper may hold older options or an older header.
                client.client().transport().setOptions(server_.client().transport().options());
                client.setHeader(header_);
                try {
                    // Each thread writes only its own slot, and neither vector is resized
                    // meanwhile, so no lock is needed. An exception leaving the thread would end
                    // the program.
                    threads.emplace_back([&client, &c = todo[from + i], &o = out[i]] {
                        try {
                            o.value = askServer(client, c);
                        } catch (...) {
                            o.error = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                    break;
                }
                ++started;
            }
            try {
                out[0].value = askServer(server_, todo[from]);
            } catch (...) {
                out[0].error = std::current_exception();
            }
        }
        ++waves_;
        calls_ += int(started);
        // Only calls that were made are recorded: if the thread for i = 4 cannot start, started is
        // 4 and slots 0 to 3 are kept. The others hold no answer and are left to convert.
        for (std::size_t i = 0; i < started; ++i)
            known_.emplace(todo[from + i], out[i]);
        if (started < n)
            return;
    }
}

} // namespace demands

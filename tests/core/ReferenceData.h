/*
 * Holds one canned text answer for each of eleven server operations and loads them into a fake
 * server in a single call. Rows end in a newline and fields are parted by tabs, and a few rows
 * carry text where their neighbour has a number. serveReferenceData has to run before the code
 * under test sends its requests.
 */
#pragma once
// A consistent set of reference-data answers, as the trading server writes them.
#include "tests/core/FakeBrovServer.h"

namespace vemlo::test {

inline const char* const kClients = "К-101\nК-202\n";
inline const char* const kBranches = "К-101\t1\tФилиал Минск\nК-101\tx\tФилиал Гомель\n";
inline const char* const kUslPost = "FCA\tФСА\nDAP\tДАП\n";
inline const char* const kFunds = "1\tСобственные средства\n2\tКредит банка\n";
inline const char* const kAct = "1\t20\t20%\n2\tбез\tБез НДС\n";
// One field to a row, so there are no tabs; 0,5 uses a decimal comma and the last row is not a
// number.
inline const char* const kPriceStep = "0,5\n1\nшаг\n";
inline const char* const kVolumes = "1\tвесь объём\n2\tчасть объёма\n";
inline const char* const kMoments = "1\tпосле отгрузки\t0\n";
inline const char* const kConditions = "1\tx\tпредоплата\t100\t0\t1\n";
inline const char* const kMethods = "1\tс даты заключения\t0\n";
inline const char* const kTerms = "1\t7\tв течение 10 дней\t10\n";

// The eleven reference operations, in the order the worker calls them.
inline const std::vector<std::string> kReferenceCalls = {
    "GetBuyerClients",   "GetBranchesList",      "GetIncotermDelivery", "GetFunds",
    "GetVEMLONDS",       "GetVEMLOStepPrice",    "GetVolumes",          "GetPaymentMoments",
    "GetPaymentConditions", "GetDelivMethod",    "GetTerm"};

// The names must match kReferenceCalls letter for letter; an operation added to one needs adding
// to the other.
inline void serveReferenceData(FakeBrovServer& s) {
    s.setResponse("GetBuyerClients", kClients);
    s.setResponse("GetBranchesList", kBranches);
    s.setResponse("GetIncotermDelivery", kUslPost);
    s.setResponse("GetFunds", kFunds);
    s.setResponse("GetVEMLONDS", kAct);
    s.setResponse("GetVEMLOStepPrice", kPriceStep);
    s.setResponse("GetVolumes", kVolumes);
    s.setResponse("GetPaymentMoments", kMoments);
    s.setResponse("GetPaymentConditions", kConditions);
    s.setResponse("GetDelivMethod", kMethods);
    s.setResponse("GetTerm", kTerms);
}

} // namespace vemlo::test

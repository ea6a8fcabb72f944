#pragma once
// A page of the demand list as the list worker hands it over, made up for the take-over rules: lots
// numbered from `first`, demand and good ids derived from them, and the total of all pages.
#include "demands/DemandTables.h"
#include "demands/GetDemandsThread.h"

namespace testing_support {

inline TDemandsPage demandPage(int first, int rows, int total) {
    TDemandsPage p;
    demands::defineDemands(p.Demands);
    demands::defineDatePost(p.DatePost);
    for (int i = 0; i < rows; ++i) {
        p.Demands.append();
        p.Demands.setValue(QStringLiteral("NumLot"), first + i);
        p.Demands.setValue(QStringLiteral("IdDemand"), 1000 + first + i);
        p.Demands.setValue(QStringLiteral("IdGood"), 2000 + first + i);
        p.Demands.post();
    }
    p.DemandsCount = total;
    return p;
}

} // namespace testing_support

/*
 * Builds two in-memory tables ready for use: three VAT rates by number, and one posted demand row
 * with a field of each kind the widgets edit. A change of the lot quantity recalculates the cost
 * and is counted, so a test can tell how often an edit reached the table. The handler keeps a
 * pointer to the record, so the record must stay where it was built, neither copied nor moved.
 */
#pragma once
// A small demand record and a VAT reference table for the widget tests: the cost follows quantity x
// price through a change handler that counts its runs.
#include "data/MemTable.h"

#include <QDate>

namespace vemlo::testing_support {

struct DemandRecord {
    MemTable demand;
    MemTable vat;
    int costRuns = 0;

    DemandRecord() {
        vat.addInteger("ID");
        vat.addString("StrValue", 20);
        const struct {
            int id;
            const char* text;
        } rates[] = {{1, "Без НДС"}, {2, "10%"}, {3, "20%"}};
        for (const auto& r : rates) {
            vat.append();
            vat.setValue("ID", r.id);
            vat.setValue("StrValue", QString::fromUtf8(r.text));
            vat.post();
        }

        demand.addInteger("NumLot");
        demand.addString("NameGood", 10);
        demand.addFloat("LotValue");
        demand.addFloat("CurPrice");
        demand.addFloat("Cost");
        demand.addFloat("Premium");
        demand.addFloat("PriceOffer");
        demand.addInteger("Act");
        demand.addDateTime("DateSupply");
        demand.addBoolean("Own");
        demand.addString("UslOpl", 100);
        demand.append();
        demand.setValue("NumLot", 41);
        demand.setValue("NameGood", QStringLiteral("Арматура"));
        demand.setValue("LotValue", 2.0);
        demand.setValue("CurPrice", 10.0);
        demand.setValue("Cost", 20.0);
        demand.setValue("Premium", 0.0);
        demand.setValue("PriceOffer", 100.0);
        demand.setValue("Act", 3);
        demand.setValue("DateSupply", QDate(2027, 1, 10));
        demand.setValue("Own", false);
        demand.setValue("UslOpl", QStringLiteral("Отсрочка 30 дней"));
        demand.post();
        // Installed after the starting values are posted, so filling the row leaves costRuns at 0.
        // It hangs on LotValue alone: with the price at 10, a quantity of 3 makes the cost 30.
        demand.setFieldChangeHandler("LotValue", [this](MemTable& t, int) {
            ++costRuns;
            t.setValue("Cost", t.asFloat("LotValue") * t.asFloat("CurPrice"));
        });
    }

    // Reads row 0 by field index, whatever record the table currently stands on.
    QVariant stored(const char* field) const { return demand.rowAt(0).value(demand.fieldIndex(field)); }
};

} // namespace vemlo::testing_support

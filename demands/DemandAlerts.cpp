/*
 * Watches a demands grid for changed rows and raises an alert when the leading bid of a lot passes
 * from the user to another participant. The highlighter compares the watched fields by lot number
 * and reports their values before and after; the image field, first among them, decides whether
 * the change is an outbid.
 */
#include "demands/DemandAlerts.h"

#include "demands/GetDemandsThread.h"
#include "widgets/Alerts.h"
#include "widgets/ChangeHighlight.h"

#include <QTableView>

namespace demands {

// IdImage has to stay first: outbid() reads the front of the value lists that follow this order.
const QStringList& changeFields() {
    static const QStringList fields{QStringLiteral("IdImage"), QStringLiteral("Cost"), QStringLiteral("GoodPrice"),
                                    QStringLiteral("Premium"), QStringLiteral("LotValue")};
    return fields;
}

// Only the direct step from own lead to other's lead counts; a row already led by another stays
// silent. Missing or non-numeric values give false.
bool outbid(const QStringList& before, const QStringList& after) {
    if (before.isEmpty() || after.isEmpty()) return false;
    bool wasOk = false, isOk = false;
    const int was = before.front().toInt(&wasOk);
    const int is = after.front().toInt(&isOk);
    return wasOk && isOk && was == image::OwnBidLeads && is == image::OtherBidLeads;
}

// The handler keeps a reference to the model, so the model must outlive the returned highlighter.
vemlo::ChangeHighlight* watchDemandList(QTableView* view, vemlo::MemTableModel& model) {
    auto* highlight = new vemlo::ChangeHighlight(view, model, {QStringLiteral("NumLot")}, changeFields());
    QObject::connect(highlight, &vemlo::ChangeHighlight::rowChanged, highlight,
                     [&model](int row, const QStringList& before, const QStringList& after) {
                         if (!outbid(before, after)) return;
                         // The table is fetched at each signal, so row is looked up in the model's
                         // present table.
                         const vemlo::MemTable& t = *model.table();
                         const vemlo::RowView r = t.rowAt(row);
                         const QString lot = r.asString(t.fieldIndex(QStringLiteral("NumLot")));
                         const QString good = r.asString(t.fieldIndex(QStringLiteral("NameGood")));
                         QString text = QStringLiteral("Лот № %1").arg(lot);
                         if (!good.isEmpty()) text += QStringLiteral(" (%1)").arg(good);
                         text += QStringLiteral(": лидирует заявка другого участника");
                         vemlo::Alerts::instance().raise(vemlo::AlertEvent::Outbid,
                                                         vemlo::Alerts::caption(vemlo::AlertEvent::Outbid), text);
                     });
    return highlight;
}

} // namespace demands

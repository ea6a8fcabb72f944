#pragma once
// The change highlight of a demands list (periods 1, 2, 4 and the third period) and the outbid alert
// worked out from it: a lot whose state image was the trader's own leading bid and is another's now.
// Nothing is asked of the server for it; the comparison runs over the pages the screen reads anyway.
#include <QStringList>

class QTableView;
namespace vemlo {
class ChangeHighlight;
class MemTableModel;
} // namespace vemlo

namespace demands {

// The fields of a demand row whose change is shown, the state image first.
const QStringList& changeFields();
// Whether a row's change (values in changeFields() order) took the trader's own leading bid to another's.
bool outbid(const QStringList& before, const QStringList& after);
// Gives the list its highlight, keyed by the lot's number, and raises the outbid alert from it. Call it
// after the list's own delegate is set; the highlight belongs to the view.
vemlo::ChangeHighlight* watchDemandList(QTableView* view, vemlo::MemTableModel& model);

} // namespace demands

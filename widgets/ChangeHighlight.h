#pragma once
// A list row whose watched values changed since the previous page glows for about two seconds, fading.
// It watches the model's notifications only: after a reset (a new page) it compares every row with the
// values it last saw under the same key, after dataChanged only the rows and columns named; a column it
// does not watch (the countdown) never counts. Nothing is reset or selected here, so the selection and
// the scroll position stay the view's. The highlight is painted by a delegate laid over the view's own,
// which keeps painting and editing as before.
//
// The same comparison tells its owner what changed (rowChanged) and which keys are new (rowsAdded), so a
// screen can raise an alert from the page it already reads. The first page after construction or
// forget() is a baseline: nothing on it is changed or new.
#include "data/MemTableModel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>

class QAbstractItemDelegate;
class QAbstractItemView;
class QTableView;
class QTimer;

namespace vemlo {

class ChangeHighlight : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a steady clock; tests pass their own.
    using Now = std::function<qint64()>;
    static constexpr int kDurationMs = 2000;

    // view shows model (directly or through a proxy with the same rows). keyFields name a row across
    // pages (NumLot, IdDeal); watchFields are the values whose change is shown.
    ChangeHighlight(QTableView* view, MemTableModel& model, QStringList keyFields, QStringList watchFields,
                    Now now = {});
    ~ChangeHighlight() override;

    // How strongly a visible row glows now: 1 just after its change, falling to 0 after kDurationMs.
    double strength(int row) const;
    // The next page is a baseline (another filter, a cleared screen, another kind of list).
    void forget();
    const QStringList& watchFields() const { return watch_; }
    // The view's own delegate, the one under the glow when the view has a highlight.
    static QAbstractItemDelegate* ownDelegate(const QAbstractItemView* view);

Q_SIGNALS:
    // A row's watched values (in watchFields() order) before and after; row is its visible row now.
    void rowChanged(int row, const QStringList& before, const QStringList& after);
    // Rows whose keys were not on the previous page (never on a baseline page).
    void rowsAdded(const QList<int>& rows);

private:
    QString keyOf(int row) const;
    QStringList valuesOf(int row) const;
    void compareAll();
    void compareRows(int first, int last);
    // Compares one row with what was seen under its key and records it; true when it changed.
    bool compareRow(int row, QHash<QString, QStringList>& seen);
    void tick();

    QTableView* view_;
    MemTableModel& model_;
    QStringList keys_, watch_;
    QList<int> keyIndex_, watchIndex_; // table field indexes, resolved at each comparison
    QList<int> watchColumns_;          // model columns of the watched fields
    Now now_;
    QElapsedTimer clock_;
    QHash<QString, QStringList> seen_;  // key -> watched values on the last page
    QHash<QString, qint64> started_;    // key -> when its highlight began
    bool baseline_ = true;
    QTimer* repaint_ = nullptr;
};

} // namespace vemlo

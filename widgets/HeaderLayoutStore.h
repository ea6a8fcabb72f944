#pragma once
// The column layout of a grid (order, widths, hidden columns) kept for the next start: a QHeaderView's
// state saved under a name in a settings file, with the layout's version. A saved state of another
// version, or one for another number of columns, is not applied (the columns changed since), so the
// grid starts with its default layout. reset() goes back to the default and forgets the saved state.
#include <QByteArray>
#include <QString>

class QHeaderView;
class QSettings;

namespace vemlo {

class HeaderLayoutStore {
public:
    // settings: not owned, outlives the store. name: the grid's key ("deals/grdDeals").
    HeaderLayoutStore(QSettings& settings, QString name, int version);

    // Takes the header's current state as the default, then applies the saved one when it fits.
    // True when a saved state was applied.
    bool restore(QHeaderView* header);
    void save(const QHeaderView* header);
    // The default layout again; nothing saved stays.
    void reset(QHeaderView* header);

    const QByteArray& defaultState() const { return default_; }

private:
    QSettings& settings_;
    QString name_;
    int version_;
    QByteArray default_;
};

} // namespace vemlo

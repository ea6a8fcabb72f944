#pragma once
// The column layout of a grid (order, widths, hidden columns) kept for the next start: a QHeaderView's
// sections saved under a name in a settings file, with the layout's version. A saved layout of another
// version, or one for another number of columns, is not applied (the columns changed since), so the
// grid starts with its default layout. reset() goes back to the default and forgets the saved layout.
//
// The sections are written as plain numbers rather than QHeaderView::saveState(): that state is refused
// by restoreState() when the header's length was not laid out yet (a hidden view), as at a screen's start.
#include <QString>
#include <QStringList>

class QHeaderView;
class QSettings;

namespace vemlo {

class HeaderLayoutStore {
public:
    // settings: not owned, outlives the store. name: the grid's key ("deals/grdDeals").
    HeaderLayoutStore(QSettings& settings, QString name, int version);

    // Takes the header's current layout as the default, then applies the saved one when it fits.
    // True when a saved layout was applied.
    bool restore(QHeaderView* header);
    void save(const QHeaderView* header);
    // The default layout again; nothing saved stays.
    void reset(QHeaderView* header);

    // "size visual hidden" per logical section.
    static QStringList layoutOf(const QHeaderView* header);
    // False (and the header untouched) when the layout does not fit the header.
    static bool apply(QHeaderView* header, const QStringList& layout);

private:
    QSettings& settings_;
    QString name_;
    int version_;
    QStringList default_;
};

} // namespace vemlo

#pragma once
// Keeps the layout a trader gave a screen (column widths and order of its grids, the positions of its
// splitters) for the next start, in QSettings under one group per screen with a layout version. A saved
// layout of another version is ignored (the columns may have changed), and restoreDefaults() puts back
// the layout the screen had when it was tracked. User-interface thread only.
#include <QByteArray>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class QHeaderView;
class QSettings;
class QSplitter;
class QWidget;

namespace vemlo {

class HeaderLayoutStore {
public:
    // group: the settings group, e.g. "layout/demands"; version: raise it when the columns change;
    // settingsFile: an ini file of its own (empty: the application's per-user settings).
    HeaderLayoutStore(QString group, int version, QString settingsFile = {});
    // The settings the layout is kept in (for a screen's own layout values beside the store's).
    std::unique_ptr<QSettings> settings() const;

    // Tracks a header or a splitter under a name unique in the group; its present state is the default.
    void track(const QString& name, QHeaderView* header);
    void track(const QString& name, QSplitter* splitter);

    // Applies the saved states of the tracked items; false when nothing of this version was saved. A
    // state that does not apply (damaged, another column count) leaves the item at its default.
    bool restore();
    // Writes the states of the tracked items with the version.
    void save() const;
    // Puts every item back to its default and forgets the saved layout.
    void restoreDefaults();

    QString group() const { return group_; }
    int version() const { return version_; }

private:
    struct Item {
        QString name;
        QPointer<QHeaderView> header;
        QPointer<QSplitter> splitter;
        QByteArray defaults;
    };
    static QByteArray stateOf(const Item& item);
    static bool apply(const Item& item, const QByteArray& state);

    QString group_;
    int version_;
    QString file_;
    std::vector<Item> items_;
};

} // namespace vemlo

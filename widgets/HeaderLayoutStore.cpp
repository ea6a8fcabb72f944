#include "widgets/HeaderLayoutStore.h"

#include <QHeaderView>
#include <QSettings>
#include <QSplitter>

namespace vemlo {

namespace {
const QString kVersionKey = QStringLiteral("version");
} // namespace

HeaderLayoutStore::HeaderLayoutStore(QString group, int version) : group_(std::move(group)), version_(version) {}

void HeaderLayoutStore::track(const QString& name, QHeaderView* header) {
    Item item{name, header, nullptr, {}};
    item.defaults = stateOf(item);
    items_.push_back(std::move(item));
}

void HeaderLayoutStore::track(const QString& name, QSplitter* splitter) {
    Item item{name, nullptr, splitter, {}};
    item.defaults = stateOf(item);
    items_.push_back(std::move(item));
}

QByteArray HeaderLayoutStore::stateOf(const Item& item) {
    if (item.header)
        return item.header->saveState();
    if (item.splitter)
        return item.splitter->saveState();
    return {};
}

bool HeaderLayoutStore::apply(const Item& item, const QByteArray& state) {
    if (state.isEmpty())
        return false;
    if (item.header) {
        const int sections = item.header->count();
        if (!item.header->restoreState(state) || item.header->count() != sections)
            return false;
        return true;
    }
    return item.splitter && item.splitter->restoreState(state);
}

bool HeaderLayoutStore::restore() {
    QSettings settings;
    settings.beginGroup(group_);
    if (settings.value(kVersionKey).toInt() != version_)
        return false;
    bool any = false;
    for (const Item& item : items_) {
        const QByteArray state = settings.value(item.name).toByteArray();
        if (apply(item, state))
            any = true;
        else
            apply(item, item.defaults); // a half-applied state must not stay
    }
    return any;
}

void HeaderLayoutStore::save() const {
    QSettings settings;
    settings.beginGroup(group_);
    settings.setValue(kVersionKey, version_);
    for (const Item& item : items_)
        if (item.header || item.splitter)
            settings.setValue(item.name, stateOf(item));
}

void HeaderLayoutStore::restoreDefaults() {
    for (const Item& item : items_)
        apply(item, item.defaults);
    QSettings settings;
    settings.remove(group_);
}

} // namespace vemlo

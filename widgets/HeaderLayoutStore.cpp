/*
 * Keeps header and splitter layouts by turning each tracked widget's state into bytes and storing
 * them under one settings group. track() takes the default at the moment it is called, so the
 * widget needs its columns and intended layout by then. save() writes what stateOf() reads, and
 * restore() passes the stored bytes to apply(), which falls back to that default when they do not
 * fit. Headers go through a text format of their own, splitters through Qt's saveState() and
 * restoreState().
 */
#include "widgets/HeaderLayoutStore.h"

#include <QHeaderView>
#include <QSettings>
#include <QSplitter>

namespace vemlo {

namespace {
const QString kVersionKey = QStringLiteral("version");
} // namespace

HeaderLayoutStore::HeaderLayoutStore(QString group, int version, QString settingsFile)
    : group_(std::move(group)), version_(version), file_(std::move(settingsFile)) {}

std::unique_ptr<QSettings> HeaderLayoutStore::settings() const {
    // Each call builds a new QSettings, so a group opened on one result does not carry over to the
    // next.
    return file_.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file_, QSettings::IniFormat);
}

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

namespace {

// A header's layout as text: "count;visual,size;visual,size;..." by logical section. Qt's own header
// state is refused when the view's width or its stretched section differ from the saved one, which is
// the normal case at the next start.
QByteArray headerState(const QHeaderView& h) {
    QByteArray out = QByteArray::number(h.count());
    for (int logical = 0; logical < h.count(); ++logical)
        out += ';' + QByteArray::number(h.visualIndex(logical)) + ',' + QByteArray::number(h.sectionSize(logical));
    return out;
}

// Checks the whole text before the first move, so a refused state leaves the header as it was. For
// two columns "2;1,80;0,120" puts logical section 0 in second place, 80 wide, and section 1 first,
// 120 wide.
bool applyHeaderState(QHeaderView& h, const QByteArray& state) {
    const QList<QByteArray> parts = state.split(';');
    bool ok = false;
    const int count = parts.value(0).toInt(&ok);
    if (!ok || count != h.count() || parts.size() != count + 1)
        return false;
    std::vector<std::pair<int, int>> sections(static_cast<std::size_t>(count)); // visual, size by logical
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (int logical = 0; logical < count; ++logical) {
        const QList<QByteArray> pair = parts[logical + 1].split(',');
        bool okVisual = false, okSize = false;
        const int visual = pair.value(0).toInt(&okVisual), size = pair.value(1).toInt(&okSize);
        if (pair.size() != 2 || !okVisual || !okSize || visual < 0 || visual >= count || seen[std::size_t(visual)] ||
            size < 0 || size > 10000)
            return false;
        // Refusing a repeated visual index makes the accepted indexes a permutation, so each place
        // below finds exactly one section.
        seen[std::size_t(visual)] = true;
        sections[std::size_t(logical)] = {visual, size};
    }
    // Places are filled from the left. The section moved in comes from this place or further
    // right, so the places already filled keep their sections.
    for (int visual = 0; visual < count; ++visual)
        for (int logical = 0; logical < count; ++logical)
            if (sections[std::size_t(logical)].first == visual)
                h.moveSection(h.visualIndex(logical), visual);
    for (int logical = 0; logical < count; ++logical)
        h.resizeSection(logical, sections[std::size_t(logical)].second);
    return true;
}

} // namespace

QByteArray HeaderLayoutStore::stateOf(const Item& item) {
    if (item.header)
        return headerState(*item.header);
    if (item.splitter)
        return item.splitter->saveState();
    return {};
}

bool HeaderLayoutStore::apply(const Item& item, const QByteArray& state) {
    if (state.isEmpty())
        return false;
    if (item.header)
        return applyHeaderState(*item.header, state);
    return item.splitter && item.splitter->restoreState(state);
}

bool HeaderLayoutStore::restore() {
    const auto s = settings();
    s->beginGroup(group_);
    // A missing version reads as 0; for a version from 1 up, a first start returns here with the
    // items untouched.
    if (s->value(kVersionKey).toInt() != version_)
        return false;
    bool any = false;
    for (const Item& item : items_) {
        const QByteArray state = s->value(item.name).toByteArray();
        if (apply(item, state))
            any = true;
        else
            apply(item, item.defaults); // a half-applied state must not stay
    }
    return any;
}

void HeaderLayoutStore::save() const {
    const auto s = settings();
    s->beginGroup(group_);
    s->setValue(kVersionKey, version_);
    // An item whose widget has been destroyed is skipped, so its stored value is not overwritten
    // with an empty one.
    for (const Item& item : items_)
        if (item.header || item.splitter)
            s->setValue(item.name, stateOf(item));
}

void HeaderLayoutStore::restoreDefaults() {
    for (const Item& item : items_)
        apply(item, item.defaults);
    // Removes the whole group, the version and a screen's own values in it included.
    settings()->remove(group_);
}

} // namespace vemlo

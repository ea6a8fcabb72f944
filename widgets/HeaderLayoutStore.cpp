#include "widgets/HeaderLayoutStore.h"

#include <QHeaderView>
#include <QSettings>

namespace vemlo {

namespace {
QString key(const QString& name, const char* part) { return name + u'/' + QLatin1String(part); }
} // namespace

HeaderLayoutStore::HeaderLayoutStore(QSettings& settings, QString name, int version)
    : settings_(settings), name_(std::move(name)), version_(version) {}

bool HeaderLayoutStore::restore(QHeaderView* header) {
    default_ = header->saveState();
    if (settings_.value(key(name_, "version")).toInt() != version_ ||
        settings_.value(key(name_, "columns")).toInt() != header->count())
        return false;
    const QByteArray state = settings_.value(key(name_, "state")).toByteArray();
    if (state.isEmpty() || !header->restoreState(state)) {
        header->restoreState(default_); // a damaged state may have been half applied
        return false;
    }
    return true;
}

void HeaderLayoutStore::save(const QHeaderView* header) {
    settings_.setValue(key(name_, "version"), version_);
    settings_.setValue(key(name_, "columns"), header->count());
    settings_.setValue(key(name_, "state"), header->saveState());
    settings_.sync();
}

void HeaderLayoutStore::reset(QHeaderView* header) {
    if (!default_.isEmpty())
        header->restoreState(default_);
    settings_.remove(name_);
    settings_.sync();
}

} // namespace vemlo

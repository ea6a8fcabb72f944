#include "widgets/HeaderLayoutStore.h"

#include <QHeaderView>
#include <QSettings>

#include <vector>

namespace vemlo {

namespace {
QString key(const QString& name, const char* part) { return name + u'/' + QLatin1String(part); }

struct Section {
    int size = 0, visual = 0;
    bool hidden = false;
};
} // namespace

HeaderLayoutStore::HeaderLayoutStore(QSettings& settings, QString name, int version)
    : settings_(settings), name_(std::move(name)), version_(version) {}

QStringList HeaderLayoutStore::layoutOf(const QHeaderView* header) {
    QStringList out;
    for (int logical = 0; logical < header->count(); ++logical)
        out << QStringLiteral("%1 %2 %3")
                   .arg(header->sectionSize(logical))
                   .arg(header->visualIndex(logical))
                   .arg(header->isSectionHidden(logical) ? 1 : 0);
    return out;
}

bool HeaderLayoutStore::apply(QHeaderView* header, const QStringList& layout) {
    const int n = header->count();
    if (layout.size() != n)
        return false;
    // Read whole first: a damaged entry leaves the header as it was.
    std::vector<Section> sections(static_cast<std::size_t>(n));
    std::vector<bool> visualTaken(static_cast<std::size_t>(n), false);
    for (int logical = 0; logical < n; ++logical) {
        const QStringList parts = layout[logical].split(u' ');
        bool okSize = false, okVisual = false, okHidden = false;
        Section s;
        if (parts.size() == 3) {
            s.size = parts[0].toInt(&okSize);
            s.visual = parts[1].toInt(&okVisual);
            s.hidden = parts[2].toInt(&okHidden) != 0;
        }
        if (!okSize || !okVisual || !okHidden || s.size < 0 || s.size > 10000 || s.visual < 0 || s.visual >= n ||
            visualTaken[std::size_t(s.visual)])
            return false;
        visualTaken[std::size_t(s.visual)] = true;
        sections[std::size_t(logical)] = s;
    }
    for (int visual = 0; visual < n; ++visual)
        for (int logical = 0; logical < n; ++logical)
            if (sections[std::size_t(logical)].visual == visual)
                header->moveSection(header->visualIndex(logical), visual);
    for (int logical = 0; logical < n; ++logical) {
        const Section& s = sections[std::size_t(logical)];
        header->setSectionHidden(logical, s.hidden);
        if (!s.hidden)
            header->resizeSection(logical, s.size);
    }
    return true;
}

bool HeaderLayoutStore::restore(QHeaderView* header) {
    default_ = layoutOf(header);
    if (settings_.value(key(name_, "version")).toInt() != version_)
        return false;
    return apply(header, settings_.value(key(name_, "sections")).toStringList());
}

void HeaderLayoutStore::save(const QHeaderView* header) {
    settings_.setValue(key(name_, "version"), version_);
    settings_.setValue(key(name_, "sections"), layoutOf(header));
    settings_.sync();
}

void HeaderLayoutStore::reset(QHeaderView* header) {
    apply(header, default_);
    settings_.remove(name_);
    settings_.sync();
}

} // namespace vemlo

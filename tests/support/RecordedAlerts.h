#pragma once
// The program's alerts recorded for one test: choices in a scratch settings file, every notification
// kept (event and text) and no sound played; all given back when the test ends.
#include "widgets/Alerts.h"

#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace testing_support {

struct RecordedAlerts {
    QTemporaryDir dir;
    std::vector<std::pair<vemlo::AlertEvent, QString>> raised; // event, text

    RecordedAlerts() {
        vemlo::Alerts& a = vemlo::Alerts::instance();
        a.setSettingsFile(dir.filePath(QStringLiteral("alerts.ini")));
        a.setNotifier([this](vemlo::AlertEvent e, const QString&, const QString& text) { raised.emplace_back(e, text); });
        a.setSounder([](vemlo::AlertEvent) {});
    }
    ~RecordedAlerts() {
        vemlo::Alerts& a = vemlo::Alerts::instance();
        a.setNotifier({});
        a.setSounder({});
        a.setSettingsFile(QString());
    }
    RecordedAlerts(const RecordedAlerts&) = delete;
    RecordedAlerts& operator=(const RecordedAlerts&) = delete;
};

} // namespace testing_support

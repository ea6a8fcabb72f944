#pragma once
// Small shared pieces of the window tests: settings in a scratch folder, a period record, a top frame
// whose worker is replaced by the test.
#include "base/AppSettings.h"
#include "core/TopFrame.h"
#include "data/DayCount.h"
#include "server/BrovServerClasses.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace testing_ui {

inline std::unique_ptr<TAppSettings> scratchSettings(const QTemporaryDir& dir) {
    auto settings = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")));
    settings->setVersionString(QStringLiteral("1.0.0.1"));
    settings->setAppCaption(QStringLiteral("vemlodesk 1.0.0.1 - Металлопродукция"));
    return settings;
}

inline constexpr double kSecond = 1.0 / 86400.0;

// No worker: the test drives the frame's callbacks itself and sees whether a poll was requested.
struct NoWorker {
    int wakes = 0;
    bool made = false;
    TTopFrame::TWorkerFactory factory() {
        return [this](TAppSettings&, TTraderHeader&, TPeriodData&, TSessionData&, const TTopFrame::TWorkerCallbacks&) {
            made = true;
            struct Poller : TTopFrame::TPoller {
                int* wakes;
                explicit Poller(int* w) : wakes(w) {}
                void Wake() override { ++*wakes; }
            };
            return std::make_unique<Poller>(&wakes);
        };
    }
    // Whether polls were requested since the last look.
    bool pollRequested() {
        const bool requested = wakes > 0;
        wakes = 0;
        return requested;
    }
};

} // namespace testing_ui

#include "core/GlobalDataModule.h"

namespace testing_ui {

inline std::unique_ptr<TGlobalDataModule> makeDataModule(const QTemporaryDir& dir) {
    return std::make_unique<TGlobalDataModule>(dir.filePath(QStringLiteral("vemlodesk")), scratchSettings(dir));
}

} // namespace testing_ui

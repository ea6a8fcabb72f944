#pragma once
// Settings and UI reactions for the tests of the data module and the trading-server workers.
#include "base/AppSettings.h"
#include "core/UiReactions.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace vemlo::test {

// Settings of a program in an empty temporary folder (no settings files), pointed at `serverUrl`.
inline std::unique_ptr<TAppSettings> makeSettings(const QTemporaryDir& dir, const std::string& serverUrl) {
    auto s = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")), [](const QString&) {});
    s->setServerURL(QString::fromStdString(serverUrl));
    s->setAppCaption(QStringLiteral("Vemlodesk 1.0.0.1 - Тест"));
    return s;
}

class RecordingReactions final : public TUiReactions {
public:
    struct Box {
        bool error;
        QString caption;
        QString text;
        bool systemModal;
    };
    std::vector<Box> boxes;
    int terminations = 0;

    void showError(const QString& caption, const QString& text) override {
        boxes.push_back({true, caption, text, false});
    }
    void showInfo(const QString& caption, const QString& text, bool systemModal) override {
        boxes.push_back({false, caption, text, systemModal});
    }
    void terminate() override { ++terminations; }
};

} // namespace vemlo::test

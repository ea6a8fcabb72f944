#pragma once
// Several terminals' sessions against one stand-in exchange: each terminal is a data module logged in
// as a seeded trader, with a receiver that records the messages a screen posts to its main window. The
// stand-in's store file is reachable, so a test can see what the server kept.
#include "tests/support/ExchangeLogin.h"

#include "base/AppSettings.h"
#include "core/GlobalDataModule.h"
#include "core/Screen.h"
#include "core/UiReactions.h"
#include "core/WindowMessages.h"
#include "exchange/ExchangeProcess.h"
#include "exchange/Sql.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace testing_support {

inline constexpr int kBoardSession = 118;

// The main window as the screens see it: the posted messages, in order.
class RecordingWindow : public QWidget {
public:
    std::vector<std::pair<int, qintptr>> posted;
    std::vector<qintptr> of(vemlo::WindowMessage m) const {
        std::vector<qintptr> out;
        for (const auto& [type, wParam] : posted)
            if (type == int(m)) out.push_back(wParam);
        return out;
    }

protected:
    bool event(QEvent* e) override {
        if (auto* m = dynamic_cast<vemlo::WindowMessageEvent*>(e)) {
            posted.emplace_back(int(m->message()), m->wParam());
            return true;
        }
        return QWidget::event(e);
    }
};

class RecordingErrors : public TUiReactions {
public:
    void showError(const QString&, const QString& text) override { errors.push_back(text); }
    void showInfo(const QString&, const QString& text, bool) override { errors.push_back(text); }
    void terminate() override {}
    std::vector<QString> errors;
};

struct Terminal {
    QTemporaryDir dir;
    std::shared_ptr<RecordingErrors> reactions = std::make_shared<RecordingErrors>();
    std::unique_ptr<TGlobalDataModule> data;
    RecordingWindow window;

    Terminal(const exchange::ExchangeProcess& ex, const std::string& login, const std::string& password) {
        auto settings = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")));
        settings->setAppCaption(QStringLiteral("vemlodesk"));
        settings->setServerURL(QString::fromStdString(ex.tradingEndpoint()));
        data = std::make_unique<TGlobalDataModule>(dir.filePath(QStringLiteral("vemlodesk")), std::move(settings),
                                                   reactions);
        soap::HttpOptions options;
        options.url = ex.loginEndpoint();
        data->SOAPHeader = traderHeader(loginByPassword(options, login, password), kBoardSession);
    }
    vemlo::TScreenContext context() {
        return vemlo::TScreenContext{data.get(), &window, [] { return QStringLiteral("12:00:00"); }, {}};
    }
    // A client of this terminal's session outside the screens, as any program could send.
    std::unique_ptr<IBrovServer> proxy(const exchange::ExchangeProcess& ex) const {
        soap::HttpOptions options;
        options.url = ex.tradingEndpoint();
        auto server = std::make_unique<IBrovServer>(options);
        server->setHeader(data->SOAPHeader);
        return server;
    }
};

// One stand-in for the suite, with its store in a known file.
class BoardExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        storeDir = new QTemporaryDir;
        exchange::ExchangeProcess::Options o;
        o.dbPath = storeDir->filePath(QStringLiteral("store.sqlite"));
        ex = new exchange::ExchangeProcess(o);
        ex->start();
    }
    static void TearDownTestSuite() {
        delete ex;
        delete storeDir;
        ex = nullptr;
        storeDir = nullptr;
    }
    void SetUp() override { ex->control().clearFaults(); }

    // The stand-in's store, opened beside the running server.
    static exchange::Database store() {
        return exchange::Database(storeDir->filePath(QStringLiteral("store.sqlite")).toStdString());
    }

    static inline exchange::ExchangeProcess* ex = nullptr;
    static inline QTemporaryDir* storeDir = nullptr;
};

} // namespace testing_support

/*
 * Drives the path loader and its dialogs against an exchange started once for the whole suite and
 * shared by its tests. A test passes its TPathLoader to configure, registers the answers with
 * choose or watch, and only then calls Execute, because the handlers have to be waiting when a
 * dialog appears. What watch sees is copied into a Seen, so the test can check it after the dialog
 * has gone. SetUp clears the exchange's faults, so tests can share the process without passing
 * faults on.
 */
#pragma once
// The stand-in exchange for the path loader's dialog tests, and the steps that answer the dialogs.
#include "DialogDriver.h"

#include "connection/PathLoader.h"
#include "connection/PathLoaderConnection.h"
#include "connection/PathLoaderMenu.h"
#include "exchange/ExchangeProcess.h"
#include "exchange/Seed.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>

using testdrive::waitFor;
using testdrive::whenShown;

namespace pltest {

inline const QString kSoftware = QString::fromLatin1(exchange::kTerminalSoftwareId);
inline const QString kTraining = QStringLiteral("Учебная торговая система");
inline const QString kDemo = QStringLiteral("Торговая система ВЕСК (демонстрационный сервер)");

// Binding to port 0 lets the system pick a free port, and closing the server leaves a number where
// nothing listens. Nothing holds the port afterwards, so use it soon.
inline QString freeClosedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a server that is not listening reports port 0.
    const quint16 port = s.serverPort();
    s.close();
    return QString::number(port);
}

template <class T>
T* child(QWidget* w, const char* name) {
    // A missing child is recorded as a failure and null is returned, so the caller must still
    // expect null.
    T* c = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

inline TfmPathLoaderConnection* asConnection(QWidget* w) { return qobject_cast<TfmPathLoaderConnection*>(w); }

// What the test saw of a connection dialog before it closed.
struct Seen {
    // The mode at the time of showing comes first, then each change in order.
    QList<int> modes;
    // These and the fields below are filled at smError only; a dialog that never gets there leaves
    // the defaults.
    QString status, tips, errorText;
    bool proxyPanel = false, proxyEnabled = false;
    int height = 0;
};

} // namespace pltest
using namespace pltest;

// A derived suite with its own SetUpTestSuite hides this one and must call it, or ex_ stays null
// and SetUp dereferences it.
class PathLoaderDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new QTemporaryDir;
        // No proxy of this machine reaches the tests.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            qunsetenv(v);
        // Set before the exchange starts, so settings looked up through these variables come from
        // the new temporary folder.
        qputenv("HOME", home_->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_->path() + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home_->path() + "/.local/share").toUtf8());
        ex_ = new exchange::ExchangeProcess;
        ex_->start();
    }
    static void TearDownTestSuite() {
        // The exchange goes first, because deleting the QTemporaryDir removes the folder from
        // disk.
        delete ex_;
        delete home_;
    }
    void SetUp() override { ex_->control().clearFaults(); }

    static void configure(TPathLoader& pl, const QStringList& urls) {
        pl.setCaption("Vemlodesk 1.0.0.1");
        pl.setSoftwareID(kSoftware);
        pl.setMenuID("VESK");
        pl.setConnectionDelay(0);
        // The list set below counts only with this type.
        pl.setPathLoaderURLType(plCustom);
        pl.setPathLoaderURL(urls);
    }
    static QString pathUrl() { return QString::fromStdString(ex_->pathLoaderUrl()); }

    // Chooses the entry called caption in the choice dialog, after checking its layout.
    static void choose(const QString& caption, int expectedButtons = 2) {
        // The values are captured by copy, because the handler can run after choose has returned.
        whenShown("fmPathLoaderMenu", [caption, expectedButtons](QWidget* w) {
            const auto buttons = w->findChildren<QPushButton*>(QRegularExpression("^btnMenu\\d+$"));
            EXPECT_EQ(buttons.size(), expectedButtons);
            // Matched by accessible name, because the visible text may be cut: "Trai…" without its
            // last character is "Trai", which must begin the caption.
            for (QPushButton* b : buttons)
                if (b->accessibleName() == caption) {
                    // The whole caption, or its start with the whole one as the hint.
                    EXPECT_TRUE(b->text() == caption ||
                                (b->toolTip() == caption && caption.startsWith(b->text().chopped(1))))
                        << b->text().toStdString();
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << caption.toStdString();
            // Closed even on failure, so the dialog is not left waiting for an answer.
            w->close();
        });
    }

    // Records every show mode of the connection dialog; at smError calls onError (default: close it).
    static void watch(Seen& seen, std::function<void(TfmPathLoaderConnection*)> onError = {}) {
        // seen is held by reference and must outlive the dialog; onError is copied.
        whenShown("fmPathLoaderConnection", [&seen, onError](QWidget* w) {
            auto* dlg = asConnection(w);
            // The current mode was set before the connection below existed, so no signal will
            // report it.
            seen.modes << dlg->ShowMode();
            QObject::connect(dlg, &TfmPathLoaderConnection::showModeChanged, dlg, [&seen, dlg, onError](int mode) {
                seen.modes << mode;
                if (mode != TfmPathLoaderConnection::smError)
                    return;
                seen.status = dlg->findChild<QLabel*>("lblStatus")->text();
                seen.tips = dlg->findChild<QTextBrowser*>("redtTips")->toPlainText();
                seen.errorText = dlg->ErrorText();
                // Asks whether the panel would show within the dialog, whatever the dialog's own
                // visibility.
                seen.proxyPanel = dlg->findChild<QWidget*>("pnlProxy")->isVisibleTo(dlg);
                seen.proxyEnabled = dlg->findChild<QLineEdit*>("edtProxyServer")->isEnabled();
                seen.height = dlg->height();
                // Deferred to the event loop, so the dialog is not closed inside its own signal.
                // With dlg as context, the call is dropped if the dialog is destroyed first.
                QTimer::singleShot(0, dlg, [dlg, onError] {
                    if (onError)
                        onError(dlg);
                    else
                        dlg->close();
                });
            });
        });
    }

    static inline exchange::ExchangeProcess* ex_ = nullptr;
    static inline QTemporaryDir* home_ = nullptr;
};



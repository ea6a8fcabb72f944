// vemlodesk: the trading terminal. Runs the start-up sequence (path loader, update check, login,
// session choice) on the data module, then the main window until it closes.
#include "base/AppSettings.h"
#include "core/GlobalDataModule.h"
#include "core/MainForm.h"
#include "demands/DemandsFrame.h"
#include "deals/DealsFrame.h"
#include "deposit/DepositFrame.h"
#include "messages/MessageFrame.h"
#include "platform/FirstWindowProbe.h"
#include "platform/Logging.h"
#include "platform/SystemProxy.h"
#include "soap/HttpTransport.h"
#include "startup/Deployment.h"
#include "startup/MessageBoxReactions.h"
#include "startup/StartupSequence.h"
#include "third_period/DemandsThirdPeriodFrame.h" // third period
#include "startup/AlertWatch.h" // alerts
#include "widgets/Alerts.h"        // alerts

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vemlodesk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vemlodesk"));
    platform::installFirstWindowProbe();
    platform::installFileLog();
    // Every client's empty proxy means the same system proxy, the desktop's settings included. The
    // desktop's ignore-hosts are not read, so loopback at least stays direct, beside the environment's no_proxy.
    soap::setSystemProxyResolver([] {
        QString direct = QStringLiteral("localhost,127.0.0.1,::1");
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const QString hosts = qEnvironmentVariable(name).trimmed();
            if (!hosts.isEmpty()) {
                direct += u',' + hosts;
                break;
            }
        }
        return soap::SystemProxy{platform::systemProxy().toStdString(), direct.toStdString()};
    });

    // Qt's own texts (the Yes and No of a box, the standard dialogs) in Russian.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    auto reactions = std::make_shared<TMessageBoxReactions>();
    const QString exeName = QCoreApplication::applicationFilePath();
    TAppSettings::setDefaultErrorSink([exeName](const QString& message) {
        QMessageBox box(QMessageBox::Critical, QFileInfo(exeName).completeBaseName(), message, QMessageBox::Ok);
        box.exec();
    });

    TGlobalDataModule dataModule(exeName, nullptr, reactions);
    TStartupSequence startup(dataModule);
    if (!startup.Run() || dataModule.MainWindowCancelled) return 0;

    // The subsystem screens join the tabs as they are built; a missing one leaves its tab empty.
    TMainScreens screens{};
    screens[vemlo::tabDemands] = new TDemandsFrame; // the demands screen of periods 1, 2 and 4
    screens[vemlo::tabDeals] = new TDealsFrame; // deals
    screens[vemlo::tabDeposit] = new TDepositFrame;
    screens[vemlo::tabMessages] = new TMessageFrame(deployment::softwareID());
    screens[vemlo::tabThirdPeriod] = new TDemandsThirdPeriodFrame; // third period
    // Alerts: the period and link events of the main window, and the alerts' menu.
    vemlo::TAlertWatch alertWatch(dataModule, vemlo::Alerts::instance());
    TMainFormOptions mainOptions;
    mainOptions.Dialogs = &alertWatch;
    TMainForm mainForm(dataModule, screens, mainOptions);
    alertWatch.watch(mainForm);
    mainForm.show();
    return app.exec();
}

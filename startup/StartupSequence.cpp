/*
 * Takes the program from its first dialog to a session ready for the main window. Run repeats
 * RunOnce until it returns a result. The order of steps in RunOnce is fixed by data: the path
 * loader yields the proxy and addresses the later steps use, and the login yields the identity
 * that SessionSetup puts into the data module's SOAP header. A step that ends the start-up returns
 * false, while an exception that reaches Run begins everything again. SessionSetup handles its own
 * errors through HandleSetupError, which turns a server fault into such a restart.
 */
#include "startup/StartupSequence.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "connection/PathLoaderConfig.h"
#include "connection/TranslateHTTPError.h"
#include "core/GlobalDataModule.h"
#include "core/SessionsForm.h"
#include "noticeboard/MessageBoardWidgetDialogs.h"
#include "soap/Errors.h"
#include "startup/Deployment.h"
#include "update/FormSplashVOZovizi.h"

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace {

Q_LOGGING_CATEGORY(lcStartup, "vemlo.startup")

// A server fault during session setup, already shown: the sequence starts again.
struct RestartSequence : std::runtime_error {
    RestartSequence() : std::runtime_error("restart") {}
};

// Exception texts are read as UTF-8, whatever the locale's encoding.
QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace

TStartupSequence::TStartupSequence(TGlobalDataModule& dataModule, std::shared_ptr<TUpdateDialogs> updateDialogs,
                                   std::shared_ptr<TMessageBoardDialogs> boardDialogs)
    : CUpdateComp(updateDialogs ? std::move(updateDialogs) : std::make_shared<TUpdateWidgetDialogs>()),
      MessageBoardBrov(boardDialogs ? std::move(boardDialogs) : std::make_shared<TMessageBoardWidgetDialogs>()),
      FDataModule(dataModule) {
    // Starting values only in part: each RunOnce overwrites the caption, the proxy permission, the
    // menu ID and the URL type from the settings, and the URL list too when the type is custom.
    // The delay, the software IDs and the support mail stay as set here.
    PathLoaderBrov.setConnectionDelay(3);
    PathLoaderBrov.setAllowSetProxy(true);
    PathLoaderBrov.setSoftwareID(deployment::softwareID());
    PathLoaderBrov.setMenuID(deployment::menuID());
    PathLoaderBrov.setPathLoaderURLType(plCustom);
    PathLoaderBrov.setPathLoaderURL(pathloader::defaultURLs());
    PathLoaderBrov.setSupportMail(pathloader::supportMail());
    CUpdateComp.SoftwareID = deployment::softwareID();
    CUpdateComp.Language = TLanguage::ru;
    ClientLoginBrov.SoftwareID = deployment::softwareID();
    MessageBoardBrov.Caption = QStringLiteral("Доска объявлений");
    MessageBoardBrov.SoftwareID = deployment::noticeBoardSoftwareID();
}

TStartupSequence::~TStartupSequence() = default;

void TStartupSequence::ShowError(const QString& text) {
    TAppSettings& s = *FDataModule.AppSettings;
    // The caption is empty until RunOnce has passed the path loader and the update check once, so
    // earlier errors carry the base name.
    FDataModule.uiReactions().showError(s.AppCaption().isEmpty() ? s.BaseName() : s.AppCaption(), text);
}

bool TStartupSequence::Run() {
    if (FDataModule.MainWindowCancelled) return false;
    for (;;) {
        ++FStarts;
        // RestartSequence has to be caught first. It is a std::exception too, and the general
        // handler would open a second box with the text "restart" after the fault itself was
        // shown.
        try {
            return RunOnce();
        } catch (const RestartSequence&) {
            qCInfo(lcStartup) << "server fault during session setup; starting again";
        } catch (const std::exception& e) {
            ShowError(messageOf(e));
        }
    }
}

bool TStartupSequence::RunOnce() {
    TAppSettings& s = *FDataModule.AppSettings;

    // 1. Path loader.
    PathLoaderBrov.setCaption(QStringLiteral("%1 %2").arg(s.BaseName(), s.VersionString()));
    PathLoaderBrov.setAllowSetProxy(s.PathAllowSetProxy());
    PathLoaderBrov.setMenuID(s.PathMenuID());
    // 1 selects the local type and 2 the custom one with its own URL list; any other value falls
    // back to the default type.
    switch (s.PathURLType()) {
    case 1:
        PathLoaderBrov.setPathLoaderURLType(plLocal);
        break;
    case 2:
        PathLoaderBrov.setPathLoaderURLType(plCustom);
        PathLoaderBrov.setPathLoaderURL(splitPathLoaderURLs(s.PathURL()));
        break;
    default:
        PathLoaderBrov.setPathLoaderURLType(plDefault);
        break;
    }
    PathLoaderBrov.setProxy(s.ProxyServer());
    PathLoaderBrov.setProxyUserName(s.ProxyUser());
    PathLoaderBrov.setProxyPassword(s.ProxyPassword());
    if (!PathLoaderBrov.Execute()) return false;
    // Copied back because the update check, the login and the notice board take their proxy from
    // the settings, not from the loader. The values are written to the user's settings only when
    // the loader allows setting a proxy.
    s.setProxyServer(PathLoaderBrov.Proxy());
    s.setProxyUser(PathLoaderBrov.ProxyUserName());
    s.setProxyPassword(PathLoaderBrov.ProxyPassword());
    if (PathLoaderBrov.AllowSetProxy()) s.SaveUserSettings();
    // Used by position: 1 is the update check, 2 the login and, in SessionSetup, 3 the notice
    // board. value() yields an empty string for a position the list does not have, so a short list
    // does not fail here.
    const QStringList& paths = PathLoaderBrov.Paths();

    // 2. The trading server's address; the user-interface thread's client follows the settings.
    s.setServerURL(QStringLiteral("%1/soap/IBrovServer").arg(PathLoaderBrov.BasePath()));
    FDataModule.SendSOAPHeader();

    // 3. Update check.
    CUpdateComp.PrepareFiles(QCoreApplication::applicationFilePath());
    CUpdateComp.ProxyServer = s.ProxyServer();
    CUpdateComp.ProxyUser = s.ProxyUser();
    CUpdateComp.ProxyPass = s.ProxyPassword();
    CUpdateComp.ServerPath = paths.value(1);
    const int update = CUpdateComp.Execute();
    // These two results end the start-up; any other one goes on to the login.
    if (update == 1 || update == 2) return false;

    // 4. Caption.
    s.setAppCaption(QStringLiteral("%1 %2 - %3").arg(s.BaseName(), s.VersionString(), PathLoaderBrov.MenuCaption()));

    // 5. Login.
    ClientLoginBrov.Caption = s.AppCaption();
    ClientLoginBrov.LoginURL = paths.value(2);
    ClientLoginBrov.Proxy = s.ProxyServer();
    ClientLoginBrov.ProxyUserName = s.ProxyUser();
    ClientLoginBrov.ProxyPassword = s.ProxyPassword();
    if (!ClientLoginBrov.Execute()) return false;

    // 6. Session setup.
    if (!SessionSetup()) return false;

    // 7. Currency list.
    if (!FDataModule.LoadCurrencyList()) {
        // The flag outlasts this call: a later Run returns false at once, and main checks it as
        // well.
        FDataModule.MainWindowCancelled = true;
        return false;
    }

    // 8. Reference lists, in the background; its error callback ends the program.
    FDataModule.StartGetIncoterms();
    return true;
}

// Status 0 with the reset message returns that message unchanged; the same message with status 503
// goes to TranslateHTTPError.
QString TStartupSequence::TransportErrorText(int status, const QString& message) {
    // The session setup has no text of its own for a reset connection: the transport's words are shown.
    if (status <= 0 && message.contains(QLatin1String("the connection with the server was reset"), Qt::CaseInsensitive))
        return message;
    return TranslateHTTPError(status, message);
}

// Called from SessionSetup's catch block. A transport error is only shown, with no further call to
// the server. A server fault is shown and leaves as RestartSequence, passing through SessionSetup
// and RunOnce up to Run. Any other error is shown and the connection is then reset; returning
// normally makes SessionSetup return false.
void TStartupSequence::HandleSetupError(const std::exception& error) {
    if (const auto* t = dynamic_cast<const soap::TransportError*>(&error)) {
        ShowError(TransportErrorText(t->status(), t->message()));
        return;
    }
    if (dynamic_cast<const soap::RemoteError*>(&error)) {
        // A fault of the server: shown, then the whole sequence starts again from the path loader.
        ShowError(messageOf(error));
        throw RestartSequence();
    }
    ShowError(messageOf(error));
    try {
        std::string errMsg;
        // An error of the reset itself is shown and goes no further, so even a server fault here
        // ends the start-up instead of restarting it.
        const int code = FDataModule.ResetConnection(errMsg);
        CheckError(code, errMsg);
    } catch (const soap::TransportError& t) {
        ShowError(TransportErrorText(t.status(), t.message()));
    } catch (const std::exception& e) {
        ShowError(messageOf(e));
    }
}

bool TStartupSequence::SessionSetup() {
    TAppSettings& s = *FDataModule.AppSettings;
    // A reference, so each assignment below changes the data module's own header. The path loader
    // and the login must have run before, as their results are read here.
    TTraderHeader& h = FDataModule.SOAPHeader;
    // 1. Header from the login.
    h.ID_Trader = ClientLoginBrov.TraderID();
    h.ID_Firm = ClientLoginBrov.FirmID();
    h.SessionKey = ClientLoginBrov.SessionKey().toStdString();
    h.Role = ClientLoginBrov.Role();
    try {
        // 2. Notice board; its outcome does not matter here.
        MessageBoardBrov.Caption = QStringLiteral("Доска объявлений - ") + s.AppCaption();
        MessageBoardBrov.URL = PathLoaderBrov.Paths().value(3);
        MessageBoardBrov.Proxy = s.ProxyServer();
        MessageBoardBrov.ProxyUserName = s.ProxyUser();
        MessageBoardBrov.ProxyPassword = s.ProxyPassword();
        // The result is ignored, but an exception still reaches the handler below and ends or
        // restarts the setup.
        MessageBoardBrov.Execute();

        // 3. Sessions.
        std::string errMsg, sessions;
        CheckError(FDataModule.GetSessionsList(errMsg, sessions), errMsg);

        // 4. To the foreground: the chooser is the window the trader works with now.
        if (QWidget* w = QApplication::activeWindow()) w->raise();

        // 5. Session chooser; cancelling it tells the server.
        int idSession = 0, idSection = 0;
        // The callback lets the chooser fetch the list again while it is open. The two IDs are
        // used only when a session was chosen.
        const bool chosen = ShowSessionsForm(
            sessions, &s, FDataModule.SessionData,
            [this](std::string& response, std::string& list) { return FDataModule.GetSessionsList(response, list); },
            idSession, idSection);
        if (!chosen) {
            std::string resetMsg;
            CheckError(FDataModule.ResetConnection(resetMsg), resetMsg);
            return false;
        }

        // 6. The chosen session.
        h.Session_ID = idSession;
        CurrentSessionID = idSession;
        h.Section_ID = idSection;
        CurrentSessionType = FDataModule.SessionData.s_ID_Session_Type;

        // 7. Workplace.
        std::string placeMsg;
        CheckError(FDataModule.CheckCurrentLog(placeMsg), placeMsg);

        // 8. Direction: from here on the header is the server's, with ID_Naprav set.
        std::string dirMsg;
        CheckError(FDataModule.GetDirection(dirMsg), dirMsg);

        // 9. Trade direction.
        FDataModule.UpdateTradeDirection();
        return true;
    } catch (const std::exception& e) {
        HandleSetupError(e);
        return false;
    }
}

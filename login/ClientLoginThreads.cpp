/*
 * Runs a login attempt on its own thread and hands the outcome back to the user-interface thread.
 * Start collects the inputs, asks the subclass for a job holding copies of what it needs, and
 * gives both to the thread. The job returns a result or throws, and the thread turns either into a
 * queued call to the matching callback. The certificate and card jobs share one SOAP sequence and
 * differ in the signing function they pass to it. Abandon and the thread communicate through
 * shared state, so that state outlives the worker if needed.
 */
#include "login/ClientLoginThreads.h"

#include "connection/TranslateHTTPError.h"
#include "interfaces/LoginIntf.h"
#include "login/PasswordHash.h"
#include "login/SignCore.h"
#include "platform/Logging.h"
#include "soap/Errors.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace login {

namespace {

// The service path brings its own leading slash, so a base of "host" becomes
// "host/soap/ILoginSRV". The cancel flag is shared with the worker, which lets Abandon stop a call
// already under way.
soap::HttpOptions loginOptions(const TLoginInputs& in) {
    soap::HttpOptions o;
    o.url = (in.LoginURL.trimmed() + QStringLiteral("/soap/ILoginSRV")).toStdString();
    o.proxy = in.Proxy.toStdString();
    o.proxyUser = in.ProxyUserName.toStdString();
    o.proxyPassword = in.ProxyPassword.toStdString();
    o.cancel = in.Cancel;
    return o;
}

// Filled by position: the order must stay that of TLoginResult's fields (session key, trader,
// firm, role). The three ids are all integers, so a swap would compile unnoticed.
TLoginResult resultOf(const TAuthorizedUserData& user) {
    return {QString::fromStdString(user.SessionKey), user.IDTrader, user.IDFirm, user.IDRole};
}

// GetTempKey, GetServerDateTime, sign, LoginByElectronicSignature: the order the service relies on.
template <class Sign>
TLoginResult signatureLogin(const TLoginInputs& in, Sign&& sign) {
    ILogin client(loginOptions(in));
    std::string tempKey;
    client.GetTempKey(tempKey);
    const double signingTime = client.GetServerDateTime();
    TAuthorisationDataEDS data;
    data.TempKey = tempKey;
    // The signature covers the key's ANSI code page bytes, while TempKey goes back just as it was
    // received. The server's time is passed on so that signing does not depend on the workstation
    // clock.
    data.TempKeySignature = sign(ToAnsiCodePage(QString::fromStdString(tempKey)), signingTime).toStdString();
    data.IDApplication = in.SoftwareID.toStdString();
    data.ApplicationVersion = in.Version.toStdString();
    TAuthorizedUserData user;
    TSignerCertificateData signer;
    client.LoginByElectronicSignature(data, user, signer);
    return resultOf(user);
}

void configure(TSimpleSignVerify& core, const TLocalSigningSettings& s) {
    core.CryptoServer = s.CryptoServer;
    core.CryptoPort = s.CryptoPort;
    core.CryptoSendTimeOut = s.CryptoSendTimeOut;
    core.CryptoReciveTimeOut = s.CryptoReciveTimeOut;
    core.IdCardReaderURL = s.IdCardReaderURL;
    if (!s.KeyFolder.isEmpty()) core.KeyFolder = s.KeyFolder;
}

// The signing core's prompt, run on the worker thread: the question goes to the user-interface thread.
// The answer is owned jointly by the worker and the step, and wiped by whichever lets go of it last.
PasswordPrompt promptThrough(std::shared_ptr<platform::UiThreadStep> uiStep, PasswordPrompt uiPrompt) {
    // An empty prompt stays empty instead of being wrapped, so the signing core can tell that
    // there is nobody to ask.
    if (!uiPrompt) return {};
    return [uiStep = std::move(uiStep), uiPrompt = std::move(uiPrompt)](const QString& name, QString& password) {
        struct Answer {
            bool ok = false;
            QString password;
            ~Answer() { WipePassword(password); }
        };
        auto answer = std::make_shared<Answer>();
        // A failing prompt counts as cancelled, here on the user-interface thread where it is logged.
        const bool ran = uiStep->run([answer, uiPrompt, name] {
            QString typed;
            try {
                answer->ok = uiPrompt(name, typed);
            } catch (const std::exception& e) {
                qCWarning(platform::lcLogin) << "key password prompt failed:" << e.what();
                answer->ok = false;
            }
            if (answer->ok) answer->password = typed;
            WipePassword(typed);
        });
        // A step that did not run counts as a cancelled prompt. In both cases the caller's
        // password is left untouched.
        if (!ran || !answer->ok) return false;
        password = answer->password;
        WipePassword(answer->password);
        return true;
    };
}

} // namespace

// The status decides first: a reset connection with status 0 keeps its text and code 0, while
// status 503 gets the translated text and code 503. An exception of none of the three SOAP types
// falls through to what(), read as UTF-8.
TLoginError LoginErrorOf(const std::exception& error) {
    if (const auto* t = dynamic_cast<const soap::TransportError*>(&error)) {
        const QString text = t->message();
        // The login shows a reset connection as the transport words it.
        if (t->status() <= 0 &&
            text.toLower().contains(QLatin1String("the connection with the server was reset")))
            return {text, t->status()};
        return {TranslateHTTPError(t->status(), text), t->status()};
    }
    if (const auto* r = dynamic_cast<const soap::RemoteError*>(&error)) return {r->message(), 0};
    if (const auto* g = dynamic_cast<const soap::GeneralError*>(&error)) return {g->message(), 0};
    return {QString::fromUtf8(error.what()), 0};
}

TClientLoginWorker::TClientLoginWorker(TGetLoginData getData, TSendLoginData sendData, TSendLoginError sendError)
    : getData_(std::move(getData)), sendData_(std::move(sendData)), sendError_(std::move(sendError)) {}

// Abandon has to come before the join. A job waiting for the password prompt needs this very
// thread to answer it, so joining first would leave the two waiting for each other. A worker that
// was never started has nothing to join.
TClientLoginWorker::~TClientLoginWorker() {
    Abandon();
    if (thread_.joinable()) thread_.join();
}

// Call at most once per worker: the thread stays joinable even after its job has ended, and
// assigning over a joinable std::thread terminates the program. MakeJob is virtual, which is why
// it is called here and not in the constructor.
void TClientLoginWorker::Start() {
    TLoginInputs in;
    if (getData_) getData_(in);
    in.UserName = in.UserName.trimmed();
    in.Password = in.Password.trimmed();
    in.CertificatePassword = in.CertificatePassword.trimmed();
    // Set after the callback has run, so the inputs always carry this worker's own flag.
    in.Cancel = cancel_;

    // The outcome goes back through the application object's event queue; the delivery state, not this
    // object, is captured, so a late delivery after destruction finds the flag and does nothing.
    auto deliver = [delivery = delivery_](std::function<void()> fn) {
        // The flag is read when the queued call runs, not when it is posted, so an outcome already
        // in the queue is still dropped if Abandon comes first. Both happen on the user-interface
        // thread, hence a plain bool.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [delivery, fn = std::move(fn)] {
                if (!delivery->abandoned) fn();
            },
            Qt::QueuedConnection);
    };
    // Captures copies and shared pointers but never this. MakeJob and the capture of the inputs
    // run on the calling thread, before the new one exists.
    thread_ = std::thread([job = MakeJob(), in = std::move(in), deliver, sendData = sendData_,
                           sendError = sendError_, finished = finished_] {
        try {
            const TLoginResult result = job(in);
            qCInfo(platform::lcLogin) << "login succeeded, trader" << result.TraderID;
            deliver([sendData, result] {
                if (sendData) sendData(result);
            });
        } catch (const std::exception& e) {
            const TLoginError err = LoginErrorOf(e);
            qCInfo(platform::lcLogin).noquote() << "login refused:" << err.Code << err.Message;
            deliver([sendError, err] {
                if (sendError) sendError(err.Message, err.Code);
            });
        }
        // Stored after the outcome was queued, so Finished() can be true before the callback has
        // run. The thread still has to be joined.
        finished->store(true);
    });
}

// The cancelled call still ends in an error that is queued like any other; the first flag is what
// keeps it from the dialog. The last call releases a job that waits for the prompt.
void TClientLoginWorker::Abandon() {
    delivery_->abandoned = true;
    cancel_->store(true);
    uiStep_->cancel();
}

// Needs no captures, since the credentials arrive with the inputs. The hash is taken over the
// password as Start trimmed it.
TClientLoginWorker::Job TClienLoginThread::MakeJob() const {
    return [](const TLoginInputs& in) {
    ILogin client(loginOptions(in));
    TAuthorisationData data;
    data.Login = in.UserName.toStdString();
    data.Password = PasswordHash(in.Password).toStdString();
    data.IDApplication = in.SoftwareID.toStdString();
    data.ApplicationVersion = in.Version.toStdString();
    TAuthorizedUserData user;
    client.LoginByPassword(data, user);
    return resultOf(user);
    };
}

TClienLoginThreadDS::TClienLoginThreadDS(TLocalSigningSettings signing, TGetLoginData getData,
                                         TSendLoginData sendData, TSendLoginError sendError)
    : TClientLoginWorker(std::move(getData), std::move(sendData), std::move(sendError)),
      signing_(std::move(signing)) {}

TClientLoginWorker::Job TClienLoginThreadDS::MakeJob() const {
    // Settings and prompt are copied when Start calls this, so a prompt set later has no effect on
    // the running attempt.
    return [signing = signing_, prompt = promptThrough(UiStep(), keyPasswordPrompt_)](const TLoginInputs& in) {
    return signatureLogin(in, [&](const QByteArray& bytes, double signingTime) {
        TSimpleSignVerify core;
        configure(core, signing);
        core.KeyPasswordPrompt = prompt;
        QByteArray signature;
        TCertInfo signer;
        core.SignByCont(in.Container, in.CertificatePassword, bytes, signature, signer, signingTime);
        // Provider type, "!!!", then the signature in base64: type 1 with the bytes 01 02 03 gives
        // "1!!!AQID".
        return QString::number(in.Container.ProviderType) + QStringLiteral("!!!") +
               QString::fromLatin1(signature.toBase64());
    });
    };
}

TClienLoginThreadIDCard::TClienLoginThreadIDCard(TLocalSigningSettings signing, TGetLoginData getData,
                                                 TSendLoginData sendData, TSendLoginError sendError)
    : TClientLoginWorker(std::move(getData), std::move(sendData), std::move(sendError)),
      signing_(std::move(signing)) {}

TClientLoginWorker::Job TClienLoginThreadIDCard::MakeJob() const {
    return [signing = signing_](const TLoginInputs& in) {
    return signatureLogin(in, [&](const QByteArray& bytes, double signingTime) {
        TSimpleSignVerify core;
        configure(core, signing);
        QString signature;
        int providerType = 0;
        // The provider type comes from the signing call here, not from a chosen container. The
        // signature is already text and is appended without further encoding.
        core.SignByIDCard(bytes, signature, providerType, signingTime);
        return QString::number(providerType) + QStringLiteral("!!!") + signature;
    });
    };
}

} // namespace login

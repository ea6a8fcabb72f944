#pragma once
// The three login workers: password, certificate and identity card. Each runs one login attempt on a
// thread of its own, with its own SOAP client to the login service.
//
// Threading contract: Start, Abandon and the destructor on the user-interface thread; the inputs are
// taken there before the thread starts, and the outcome is delivered there through a queued call that
// is dropped once the worker was abandoned. The destructor joins the thread.
#include "login/ContainerInfo.h"
#include "login/Pkcs12KeyStore.h"
#include "platform/UiThreadStep.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace login {

// What a worker asks the dialog for when it starts.
struct TLoginInputs {
    QString UserName;            // password worker
    QString Password;            // password worker
    TContainerInfo Container;    // certificate worker
    QString CertificatePassword; // certificate worker
    QString SoftwareID;
    QString Version;
    QString LoginURL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    // Set by Abandon: the running call ends at once with a transport error that nobody sees.
    std::shared_ptr<const std::atomic<bool>> Cancel;
};

struct TLoginResult {
    QString SessionKey;
    int TraderID = 0;
    int FirmID = 0;
    int Role = 0;
};

// Where the signing workers reach the workstation's local signing services.
struct TLocalSigningSettings {
    QString CryptoServer = QStringLiteral("127.0.0.1");
    int CryptoPort = 49018;
    int CryptoSendTimeOut = 300;
    int CryptoReciveTimeOut = 600;
    QString IdCardReaderURL = QStringLiteral("http://127.0.0.1:8084/sign_kta_cms");
    QString KeyFolder; // empty: the signing core's default key folder
};

using TGetLoginData = std::function<void(TLoginInputs& inputs)>;
using TSendLoginData = std::function<void(const TLoginResult& result)>;
using TSendLoginError = std::function<void(const QString& message, int errorCode)>;

// The text and code a failed login shows: an HTTP failure gives its status and the Russian text of the
// status (a reset connection keeps the transport's text); anything else its own message and code 0.
struct TLoginError {
    QString Message;
    int Code = 0;
};
TLoginError LoginErrorOf(const std::exception& error);

class TClientLoginWorker {
public:
    TClientLoginWorker(TGetLoginData getData, TSendLoginData sendData, TSendLoginError sendError);
    virtual ~TClientLoginWorker();
    TClientLoginWorker(const TClientLoginWorker&) = delete;
    TClientLoginWorker& operator=(const TClientLoginWorker&) = delete;

    // Takes the inputs (trimming user name, password and certificate password) and starts the thread.
    void Start();
    // Nothing the worker still delivers reaches the callbacks; its login call is cancelled.
    void Abandon();
    bool Finished() const { return finished_->load(); }

protected:
    using Job = std::function<TLoginResult(const TLoginInputs& inputs)>;
    // The attempt, self-contained (it runs on the worker thread and must not reach this object); throws
    // on failure.
    virtual Job MakeJob() const = 0;
    // The worker's way onto the user-interface thread, for jobs that need the user during the attempt;
    // Abandon cancels it (a step not begun never runs, the waiting job goes on at once).
    const std::shared_ptr<platform::UiThreadStep>& UiStep() const { return uiStep_; }

private:
    struct Delivery {
        bool abandoned = false; // user-interface thread only
    };

    TGetLoginData getData_;
    TSendLoginData sendData_;
    TSendLoginError sendError_;
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<platform::UiThreadStep> uiStep_ = platform::UiThreadStep::create();
    std::thread thread_;
};

// LoginByPassword with the MD5 form of the password.
class TClienLoginThread final : public TClientLoginWorker {
public:
    using TClientLoginWorker::TClientLoginWorker;

protected:
    Job MakeJob() const override;
};

// GetTempKey, GetServerDateTime, a signature over the key with the chosen container, then
// LoginByElectronicSignature.
class TClienLoginThreadDS final : public TClientLoginWorker {
public:
    TClienLoginThreadDS(TLocalSigningSettings signing, TGetLoginData getData, TSendLoginData sendData,
                        TSendLoginError sendError);

    // Before Start: asks for the password of a key-folder file the empty password does not open. It runs
    // on the user-interface thread (the worker waits for it); false = cancelled. Without one such a file
    // fails with the wrong-PIN text.
    void SetKeyPasswordPrompt(PasswordPrompt prompt) { keyPasswordPrompt_ = std::move(prompt); }

protected:
    Job MakeJob() const override;

private:
    TLocalSigningSettings signing_;
    PasswordPrompt keyPasswordPrompt_;
};

// As the certificate worker, the signature made by the identity card.
class TClienLoginThreadIDCard final : public TClientLoginWorker {
public:
    TClienLoginThreadIDCard(TLocalSigningSettings signing, TGetLoginData getData, TSendLoginData sendData,
                            TSendLoginError sendError);

protected:
    Job MakeJob() const override;

private:
    TLocalSigningSettings signing_;
};

} // namespace login

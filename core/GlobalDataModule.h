#pragma once
// TGlobalDataModule: the application-wide data module. Owns the settings, the shared trader header and
// the shared session and period records, the user-interface thread's trading-server proxy, and the
// reference tables that every screen looks things up in; fills the reference lists of app/Globals.h.
//
// Threading contract: user-interface thread only (the workers reach the shared records through their
// synchronous UI steps). HTTPRIOMAIN is never used by another thread.
//
// Creating the module does not run the start-up sequence: the program entry runs it on the module right
// after creating it.
#include "core/GetIncotermsThread.h"
#include "core/ServerWorker.h"
#include "core/UiReactions.h"
#include "data/MemTable.h"
#include "server/BrovServerIntf.h"

#include <QString>

#include <memory>
#include <string>
#include <string_view>

class TAppSettings;
#include <QStringList>

class TGlobalDataModule {
public:
    // settings: for tests (the module owns it); without one the settings are created from exeName.
    // reactions: message boxes and termination; logging ones until the program entry installs its own.
    explicit TGlobalDataModule(const QString& exeName, std::unique_ptr<TAppSettings> settings = nullptr,
                               std::shared_ptr<TUiReactions> reactions = nullptr);
    ~TGlobalDataModule();
    TGlobalDataModule(const TGlobalDataModule&) = delete;
    TGlobalDataModule& operator=(const TGlobalDataModule&) = delete;

    void setUiReactions(std::shared_ptr<TUiReactions> reactions);
    TUiReactions& uiReactions() const { return *FUiReactions; }

    // --- shared state -----------------------------------------------------------------------------
    std::unique_ptr<TAppSettings> AppSettings;
    TTraderHeader SOAPHeader;
    TSessionData SessionData;
    TPeriodData PeriodData;
    // The user-interface thread's proxy (also lent to the screens for their own calls, with SendSOAPHeader).
    // Its address and proxy follow AppSettings at every SendSOAPHeader.
    IBrovServer& HTTPRIOMAIN() { return *FHTTPRIOMAIN; }
    // Set when a fatal error at start-up means the main window must not be created.
    bool MainWindowCancelled = false;

    // --- reference tables ---------------------------------------------------------------------------
    vemlo::MemTable cdsTraderClients;
    vemlo::MemTable cdsClientBranches;
    vemlo::MemTable cdsUslPost;
    vemlo::MemTable cdsFunds; // index on IdF
    vemlo::MemTable cdsAct;
    vemlo::MemTable cdsPriceStep;
    vemlo::MemTable cdsLocation;

    // --- header exchange ----------------------------------------------------------------------------
    // Attaches the shared header to the next call of HTTPRIOMAIN; call immediately before every call.
    void SendSOAPHeader();
    // Takes the header the server returned with the last response; a response without one keeps the
    // previous header.
    void GetSOAPHeader();

    // --- session operations (each attaches the header, clears ErrMsg, returns ErrCode; a non-zero code
    // is not raised; transport errors and faults are) ---------------------------------------------------
    int GetSessionsList(std::string& ErrMsg, std::string& SesResponse); // Get_Sessions, reversed type (12)
    int CheckCurrentLog(std::string& ErrMsg);                           // Check_Current_Log, AppSettings.Place
    int ResetConnection(std::string& ErrMsg);                           // ResetConnsection
    int GetDirection(std::string& ErrMsg);                              // GetSalerBuyerState, then GetSOAPHeader

    // User_LogOff; any error is shown in the standard error box and otherwise ignored.
    void LogOff();

    // The trade direction rule: an ordinary session (type 0) takes the header's direction; a reversed one
    // (12) reverses it (buyer <-> seller, other values leave `current`); any other type keeps `current`.
    static int TradeDirectionFor(int sessionType, int idNaprav, int current);
    // Applies the rule to the global TradeDirection with CurrentSessionType and the shared header.
    void UpdateTradeDirection();

    // GetCurrencyList into CurrencyList (4 strings an entry, the letter code upper-cased). On any error
    // the text is shown (AppCaption, error icon), CurrencyList is left as it was, and false is returned.
    bool LoadCurrencyList();

    // --- reference data -------------------------------------------------------------------------------
    // Starts the one-pass reference-lists worker with this module's callbacks.
    void StartGetIncoterms();
    TGetIncotermsThread* GetIncotermsThread() const { return FGetIncotermsThread.get(); }

    // Result callback of the reference-lists worker.
    void GetIncotermsCallBack(const TReferenceData& data);
    // Error callback of the reference-lists worker: shown, the main window cancelled, the program ends.
    void GetIncotermsErrorCallBack(const std::exception& error);

    // Appends, for every row of the text, the given columns in the given order to the list. A row with too
    // few fields ends the parsing; the strings appended so far stay (readers count whole entries only).
    static void AppendListEntries(QStringList& list, std::string_view text, std::initializer_list<int> columns);

    static const QString kReferenceCaption; // "Brovdesk"

private:
    void fatal(const QString& text);

    std::shared_ptr<TUiReactions> FUiReactions;
    vemlo::ServerConnection FConnection; // what HTTPRIOMAIN's transport was last built for
    std::unique_ptr<IBrovServer> FHTTPRIOMAIN;
    std::unique_ptr<TGetIncotermsThread> FGetIncotermsThread; // joined at destruction
};

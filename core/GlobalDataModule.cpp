/*
 * Holds the state shared by the screens and makes the user-interface thread's own server calls.
 * Each call made here goes through SendSOAPHeader first, which brings the connection in line with
 * the settings and attaches the shared header. The reference lists take another path: a worker
 * reads them, and its callback copies the tables and splits the texts into the global lists. A
 * failure there ends the program, while a failed log-off or currency load is shown and the program
 * goes on.
 */
#include "core/GlobalDataModule.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/ServerWorker.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <QStringList>

using vemlo::MemTable;

// Title of the box shown when a reference list comes out empty; the other boxes use AppCaption.
const QString TGlobalDataModule::kReferenceCaption = QStringLiteral("Brovdesk");

namespace {

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

// Members are initialised in the order the class declares them. AppSettings must stay declared
// before FConnection, and FConnection before FHTTPRIOMAIN, because each is built from the one
// before.
TGlobalDataModule::TGlobalDataModule(const QString& exeName, std::unique_ptr<TAppSettings> settings,
                                     std::shared_ptr<TUiReactions> reactions)
    : AppSettings(settings ? std::move(settings) : std::make_unique<TAppSettings>(exeName)),
      FUiReactions(reactions ? std::move(reactions) : std::make_shared<TLoggingUiReactions>()),
      FConnection(vemlo::ServerConnection::fromSettings(*AppSettings)),
      FHTTPRIOMAIN(std::make_unique<IBrovServer>(FConnection.httpOptions())) {
    namespace ref = vemlo::reftables;
    // The fields come from the layouts the worker uses, so the tables have the right columns
    // before any data arrives.
    textlayout::defineFields(ref::kTraderClients, cdsTraderClients);
    textlayout::defineFields(ref::kClientBranches, cdsClientBranches);
    textlayout::defineFields(ref::kUslPost, cdsUslPost);
    textlayout::defineFields(ref::kFunds, cdsFunds);
    cdsFunds.setIndex({{QStringLiteral("IdF")}});
    textlayout::defineFields(ref::kAct, cdsAct);
    textlayout::defineFields(ref::kPriceStep, cdsPriceStep);
    textlayout::defineFields(ref::kLocation, cdsLocation);
}

TGlobalDataModule::~TGlobalDataModule() {
    FGetIncotermsThread.reset(); // stops and joins before the header and settings it reads go away
}

// A null argument is ignored, because uiReactions() and the error paths dereference the pointer
// without a check.
void TGlobalDataModule::setUiReactions(std::shared_ptr<TUiReactions> reactions) {
    if (reactions)
        FUiReactions = std::move(reactions);
}

void TGlobalDataModule::SendSOAPHeader() {
    // ServerURL and the proxy become final during start-up, after the module was created. The
    // connection is compared and taken over whole.
    vemlo::ServerConnection wanted = vemlo::ServerConnection::fromSettings(*AppSettings);
    // The transport is touched only when something changed. FConnection is updated last: `wanted`
    // is still needed for the options, and if setting them throws, the next call sees the
    // difference again.
    if (wanted != FConnection) {
        FHTTPRIOMAIN->client().transport().setOptions(wanted.httpOptions());
        FConnection = std::move(wanted);
    }
    FHTTPRIOMAIN->setHeader(SOAPHeader);
}

void TGlobalDataModule::GetSOAPHeader() {
    if (std::optional<TTraderHeader> h = FHTTPRIOMAIN->responseHeader())
        SOAPHeader = *h;
}

int TGlobalDataModule::GetSessionsList(std::string& ErrMsg, std::string& SesResponse) {
    SendSOAPHeader();
    ErrMsg.clear();
    int errCode = 0;
    FHTTPRIOMAIN->Get_Sessions(trading::SessionType::Reversed, errCode, ErrMsg, SesResponse);
    return errCode;
}

int TGlobalDataModule::CheckCurrentLog(std::string& ErrMsg) {
    SendSOAPHeader();
    ErrMsg.clear();
    int errCode = 0;
    FHTTPRIOMAIN->Check_Current_Log(AppSettings->Place().toStdString(), ErrMsg, errCode);
    return errCode;
}

int TGlobalDataModule::ResetConnection(std::string& ErrMsg) {
    SendSOAPHeader();
    ErrMsg.clear();
    int errCode = 0;
    FHTTPRIOMAIN->ResetConnsection(errCode, ErrMsg);
    return errCode;
}

// The returned header is taken over even when the code is not zero. UpdateTradeDirection reads the
// direction from that header, so it has to run after this call.
int TGlobalDataModule::GetDirection(std::string& ErrMsg) {
    SendSOAPHeader();
    ErrMsg.clear();
    int errCode = 0;
    FHTTPRIOMAIN->GetSalerBuyerState(ErrMsg, errCode);
    GetSOAPHeader();
    return errCode;
}

// CheckError raises inside the try block, so a refused log-off and a transport error end in the
// same message box and neither reaches the caller.
void TGlobalDataModule::LogOff() {
    try {
        SendSOAPHeader();
        std::string errMsg;
        int errCode = 0;
        FHTTPRIOMAIN->User_LogOff(errCode, errMsg);
        CheckError(errCode, QString::fromStdString(errMsg));
    } catch (const std::exception& e) {
        FUiReactions->showError(AppSettings->AppCaption(), QString::fromUtf8(e.what()));
    }
}

// In a reversed session a header direction of Buyer gives Seller. If the header holds neither
// direction and `current` is Seller, the result stays Seller.
int TGlobalDataModule::TradeDirectionFor(int sessionType, int idNaprav, int current) {
    using namespace trading;
    switch (sessionType) {
    case SessionType::Ordinary:
        return idNaprav;
    case SessionType::Reversed:
        if (idNaprav == Direction::Buyer)
            return Direction::Seller;
        if (idNaprav == Direction::Seller)
            return Direction::Buyer;
        return current;
    default:
        return current;
    }
}

// Nothing calls this when its inputs change; run it again after the session type or the header's
// direction has changed.
void TGlobalDataModule::UpdateTradeDirection() {
    TradeDirection = TradeDirectionFor(CurrentSessionType, SOAPHeader.ID_Naprav, TradeDirection);
}

bool TGlobalDataModule::LoadCurrencyList() {
    try {
        SendSOAPHeader();
        std::string response, errMsg;
        int errCode = 0;
        FHTTPRIOMAIN->GetCurrencyList(response, errMsg, errCode);
        CheckError(errCode, QString::fromStdString(errMsg));
        // Four strings an entry, the letter code upper-cased; built aside and appended whole, so a bad
        // row leaves the list as it was.
        static const textlayout::Column kCurrencies[] = {
            {0, "Id", vemlo::FieldType::String},
            {1, "Code", vemlo::FieldType::String, 0, textlayout::Read::Strict, {}, false,
             [](std::string_view t) { return QVariant(fromUtf8(t).toUpper()); }},
            {2, "Decimals", vemlo::FieldType::String},
            {3, "National", vemlo::FieldType::String},
        };
        MemTable currencies;
        textlayout::applyLayout(TextTable(response), kCurrencies, currencies);
        QStringList entries;
        // The table is flattened row by row, so field f of row r lands at 4 * r + f within the
        // appended block: the letter code of the second currency is at 4 * 1 + 1 = 5.
        for (int r = 0; r < currencies.rowCount(); ++r)
            for (int f = 0; f < currencies.fieldCount(); ++f)
                entries << currencies.rowAt(r).asString(f);
        CurrencyList << entries;
        return true;
    } catch (const std::exception& e) {
        FUiReactions->showError(AppSettings->AppCaption(), QString::fromUtf8(e.what()));
        return false;
    }
}

// The old worker is joined before the new one is built; assigning alone would start the second
// while the first still ran. The callbacks capture `this`, which holds because the destructor also
// joins the worker first.
void TGlobalDataModule::StartGetIncoterms() {
    FGetIncotermsThread.reset();
    FGetIncotermsThread = std::make_unique<TGetIncotermsThread>(
        *AppSettings, SOAPHeader, CurrentSessionID, [this](TReferenceData&& data) { GetIncotermsCallBack(data); },
        [this](const std::exception& e) { GetIncotermsErrorCallBack(e); });
}

// With columns {1, 0, 2, 3} a row "a", "b", "c", "d" is appended as "b", "a", "c", "d". If that
// row had only three fields, "b", "a" and "c" would be appended before column 3 ends the whole
// parsing, later rows included.
void TGlobalDataModule::AppendListEntries(QStringList& list, std::string_view text,
                                          std::initializer_list<int> columns) {
    const TextTable rows(text);
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        for (int c : columns) {
            if (std::size_t(c) >= rows.fieldCount(r))
                return;
            list << fromUtf8(rows.field(r, std::size_t(c)));
        }
    }
}

// The flag is set before the box opens, so it already holds while the box is on screen and when
// termination is requested.
void TGlobalDataModule::fatal(const QString& text) {
    MainWindowCancelled = true;
    FUiReactions->showError(AppSettings->AppCaption(), text);
    FUiReactions->terminate();
}

// Runs on the user-interface thread with the complete record of the pass. An exception while
// copying or splitting is caught here and ends the program through fatal().
void TGlobalDataModule::GetIncotermsCallBack(const TReferenceData& data) {
    // Holds references to the global list and to the text in `data`, so it is usable only during
    // this call.
    struct ListText {
        QStringList& list;
        const std::string& text;
        std::initializer_list<int> columns;
        const char* message;
    };
    try {
        cdsTraderClients.copyFrom(data.TraderClients);
        cdsClientBranches.copyFrom(data.ClientBranches);
        cdsUslPost.copyFrom(data.UslPost);
        cdsFunds.copyFrom(data.Funds);
        cdsAct.copyFrom(data.Act);
        cdsPriceStep.copyFrom(data.PriceStep);
        cdsLocation.copyFrom(data.Location);

        // The column order sets the layout of each entry and must match what the readers of that
        // list expect. Payment conditions leave out column 1, and delivery terms put column 1
        // before column 0.
        const ListText lists[] = {
            {PaymentVolumesList, data.PaymentVolumes, {0, 1},
             "Возникла ошибка при получении объёмов поставки. Пожалуйста, перезапустите программу."},
            {PaymentMomentsList, data.PaymentMoments, {0, 1, 2},
             "Возникла ошибка при получении моментов оплаты. Пожалуйста, перезапустите программу."},
            {PaymentConditionsList, data.PaymentConditions, {0, 2, 3, 4, 5},
             "Возникла ошибка при получении условий оплаты. Пожалуйста, перезапустите программу."},
            {DeliveryMethodsList, data.DeliveryPeriodMethods, {0, 1, 2},
             "Возникла ошибка при получении вариантов начала поставки. Пожалуйста, перезапустите программу."},
            {DeliveryTermsList, data.DeliveryPeriodTerms, {1, 0, 2, 3},
             "Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу."},
        };
        // The lists are handled in the order above, and the first one still empty decides which
        // message appears; the lists after it are not filled. A text that breaks off after some
        // entries passes, since only emptiness is tested.
        for (const ListText& l : lists) {
            AppendListEntries(l.list, l.text, l.columns);
            if (l.list.isEmpty()) {
                FUiReactions->showInfo(kReferenceCaption, QString::fromUtf8(l.message), true);
                FUiReactions->terminate();
                return;
            }
        }
    } catch (const std::exception& e) {
        fatal(QString::fromUtf8(e.what()));
    }
}

void TGlobalDataModule::GetIncotermsErrorCallBack(const std::exception& error) {
    fatal(QString::fromUtf8(error.what()));
}

#include "core/GlobalDataModule.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/ServerWorker.h"
#include "server/TextTable.h"

#include <QStringList>

using vemlo::MemTable;

const QString TGlobalDataModule::kReferenceCaption = QStringLiteral("Brovdesk");

namespace {

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool sameOptions(const soap::HttpOptions& a, const soap::HttpOptions& b) {
    return a.url == b.url && a.proxy == b.proxy && a.proxyUser == b.proxyUser && a.proxyPassword == b.proxyPassword &&
           a.connectTimeoutMs == b.connectTimeoutMs && a.stallSeconds == b.stallSeconds;
}

} // namespace

TGlobalDataModule::TGlobalDataModule(const QString& exeName, std::unique_ptr<TAppSettings> settings,
                                     std::shared_ptr<TUiReactions> reactions)
    : AppSettings(settings ? std::move(settings) : std::make_unique<TAppSettings>(exeName)),
      FUiReactions(reactions ? std::move(reactions) : std::make_shared<TLoggingUiReactions>()),
      FHTTPRIOMAIN(std::make_unique<IBrovServer>(vemlo::brovServerOptions(*AppSettings))) {
    vemlo::reftables::defineTraderClients(cdsTraderClients);
    vemlo::reftables::defineClientBranches(cdsClientBranches);
    vemlo::reftables::defineUslPost(cdsUslPost);
    vemlo::reftables::defineFunds(cdsFunds);
    cdsFunds.setIndex({{QStringLiteral("IdF")}});
    vemlo::reftables::defineAct(cdsAct);
    vemlo::reftables::definePriceStep(cdsPriceStep);
    vemlo::reftables::defineLocation(cdsLocation);
}

TGlobalDataModule::~TGlobalDataModule() {
    FGetIncotermsThread.reset(); // stops and joins before the header and settings it reads go away
}

void TGlobalDataModule::setUiReactions(std::shared_ptr<TUiReactions> reactions) {
    if (reactions)
        FUiReactions = std::move(reactions);
}

void TGlobalDataModule::SendSOAPHeader() {
    // ServerURL and the proxy become final during start-up, after the module was created.
    const soap::HttpOptions wanted = vemlo::brovServerOptions(*AppSettings);
    soap::HttpTransport& transport = FHTTPRIOMAIN->client().transport();
    if (!sameOptions(transport.options(), wanted)) {
        soap::HttpOptions o = transport.options();
        o.url = wanted.url;
        o.proxy = wanted.proxy;
        o.proxyUser = wanted.proxyUser;
        o.proxyPassword = wanted.proxyPassword;
        o.connectTimeoutMs = wanted.connectTimeoutMs;
        o.stallSeconds = wanted.stallSeconds;
        transport.setOptions(std::move(o));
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
    FHTTPRIOMAIN->Get_Sessions(12, errCode, ErrMsg, SesResponse);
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

int TGlobalDataModule::GetDirection(std::string& ErrMsg) {
    SendSOAPHeader();
    ErrMsg.clear();
    int errCode = 0;
    FHTTPRIOMAIN->GetSalerBuyerState(ErrMsg, errCode);
    GetSOAPHeader();
    return errCode;
}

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

int TGlobalDataModule::TradeDirectionFor(int sessionType, int idNaprav, int current) {
    switch (sessionType) {
    case 0:
        return idNaprav;
    case 12:
        if (idNaprav == 1)
            return 2;
        if (idNaprav == 2)
            return 1;
        return current;
    default:
        return current;
    }
}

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
        // Built aside and appended whole: a bad row leaves the list as it was.
        QStringList entries;
        const TextTable rows(response);
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            rows.requireFields(r, 4);
            entries << fromUtf8(rows.field(r, 0)) << fromUtf8(rows.field(r, 1)).toUpper()
                    << fromUtf8(rows.field(r, 2)) << fromUtf8(rows.field(r, 3));
        }
        CurrencyList << entries;
        return true;
    } catch (const std::exception& e) {
        FUiReactions->showError(AppSettings->AppCaption(), QString::fromUtf8(e.what()));
        return false;
    }
}

void TGlobalDataModule::StartGetIncoterms() {
    FGetIncotermsThread.reset();
    FGetIncotermsThread = std::make_unique<TGetIncotermsThread>(
        *AppSettings, SOAPHeader, CurrentSessionID,
        [this](const MemTable& a, const MemTable& b, const MemTable& c, const MemTable& d, const MemTable& e,
               const MemTable& f, const MemTable& g, const std::string& v, const std::string& m,
               const std::string& pc, const std::string& dm, const std::string& dt) {
            GetIncotermsCallBack(a, b, c, d, e, f, g, v, m, pc, dm, dt);
        },
        [this](const std::exception& e) { GetIncotermsErrorCallBack(e); });
}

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

void TGlobalDataModule::fatal(const QString& text) {
    MainWindowCancelled = true;
    FUiReactions->showError(AppSettings->AppCaption(), text);
    FUiReactions->terminate();
}

void TGlobalDataModule::GetIncotermsCallBack(const MemTable& TraderClientsData, const MemTable& ClientBranchesData,
                                             const MemTable& UslPostData, const MemTable& FundsData,
                                             const MemTable& ActData, const MemTable& PriceStepData,
                                             const MemTable& LocationData, const std::string& PaymentVolumes,
                                             const std::string& PaymentMoments,
                                             const std::string& PaymentConditions,
                                             const std::string& DeliveryPeriodMethods,
                                             const std::string& DeliveryPeriodTerms) {
    struct ListText {
        QStringList& list;
        const std::string& text;
        std::initializer_list<int> columns;
        const char* message;
    };
    try {
        cdsTraderClients.copyFrom(TraderClientsData);
        cdsClientBranches.copyFrom(ClientBranchesData);
        cdsUslPost.copyFrom(UslPostData);
        cdsFunds.copyFrom(FundsData);
        cdsAct.copyFrom(ActData);
        cdsPriceStep.copyFrom(PriceStepData);
        cdsLocation.copyFrom(LocationData);

        const ListText lists[] = {
            {PaymentVolumesList, PaymentVolumes, {0, 1},
             "Возникла ошибка при получении объёмов поставки. Пожалуйста, перезапустите программу."},
            {PaymentMomentsList, PaymentMoments, {0, 1, 2},
             "Возникла ошибка при получении моментов оплаты. Пожалуйста, перезапустите программу."},
            {PaymentConditionsList, PaymentConditions, {0, 2, 3, 4, 5},
             "Возникла ошибка при получении условий оплаты. Пожалуйста, перезапустите программу."},
            {DeliveryMethodsList, DeliveryPeriodMethods, {0, 1, 2},
             "Возникла ошибка при получении вариантов начала поставки. Пожалуйста, перезапустите программу."},
            {DeliveryTermsList, DeliveryPeriodTerms, {1, 0, 2, 3},
             "Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу."},
        };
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

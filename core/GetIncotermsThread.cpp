#include "core/GetIncotermsThread.h"

#include "base/AppSettings.h"
#include "base/Utility.h"
#include "server/TextTable.h"


namespace vemlo {

namespace reftables {
void defineTraderClients(MemTable& t) { t.addField(QStringLiteral("CodeClient"), FieldType::String, 0); }
void defineClientBranches(MemTable& t) {
    t.addField(QStringLiteral("CodeClient"), FieldType::String, 0);
    t.addInteger(QStringLiteral("BranchID"));
    t.addWideString(QStringLiteral("BranchName"), 500);
}
void defineUslPost(MemTable& t) {
    t.addString(QStringLiteral("IdUslPost"), 30);
    t.addString(QStringLiteral("IdEng"), 100);
}
void defineFunds(MemTable& t) {
    t.addInteger(QStringLiteral("IdF"));
    t.addString(QStringLiteral("NameF"), 250);
}
void defineAct(MemTable& t) {
    t.addInteger(QStringLiteral("ID"));
    t.addFloat(QStringLiteral("Value"));
    t.addString(QStringLiteral("StrValue"), 32);
}
void definePriceStep(MemTable& t) { t.addFloat(QStringLiteral("Value")); }
void defineLocation(MemTable& t) {
    t.addInteger(QStringLiteral("ID"));
    t.addWideString(QStringLiteral("Name"), 255);
}
} // namespace reftables
} // namespace vemlo

using vemlo::MemTable;
namespace reftables = vemlo::reftables;

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Runs fill(table, row) for every row of the text, then puts the table on its first record.
template <class Fill>
void parseRows(MemTable& table, std::string_view response, std::size_t needed, Fill fill) {
    const TextTable rows(response);
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        rows.requireFields(r, needed);
        table.append();
        fill(rows.row(r));
        table.post();
    }
    table.first();
}

} // namespace

void TGetIncotermsDataModuleThread::CreateDataSet() {
    CloseDataSet();
    reftables::defineTraderClients(cdsTraderClientsThread);
    reftables::defineClientBranches(cdsClientBranchesThread);
    reftables::defineUslPost(cdsUslPostThread);
    reftables::defineFunds(cdsFundsThread);
    reftables::defineAct(cdsActThread);
    reftables::definePriceStep(cdsPriceStepThread);
    reftables::defineLocation(cdsLocationThread);
}

void TGetIncotermsDataModuleThread::CloseDataSet() {
    for (MemTable* t : {&cdsTraderClientsThread, &cdsClientBranchesThread, &cdsUslPostThread, &cdsFundsThread,
                        &cdsActThread, &cdsPriceStepThread, &cdsLocationThread})
        *t = MemTable();
}

void TGetIncotermsDataModuleThread::GetOwnClients(std::string_view s) {
    MemTable& t = cdsTraderClientsThread;
    const int code = t.fieldIndex(QStringLiteral("CodeClient"));
    parseRows(t, s, 1, [&](auto f) { t.setValue(code, text(f[0])); });
}

void TGetIncotermsDataModuleThread::GetOwnClientBranches(std::string_view s) {
    MemTable& t = cdsClientBranchesThread;
    const int code = t.fieldIndex(QStringLiteral("CodeClient"));
    const int id = t.fieldIndex(QStringLiteral("BranchID"));
    const int name = t.fieldIndex(QStringLiteral("BranchName"));
    parseRows(t, s, 3, [&](auto f) {
        t.setValue(code, text(f[0]));
        t.setValue(id, textfield::tryInt(f[1]).value_or(0));
        t.setValue(name, text(f[2]));
    });
}

void TGetIncotermsDataModuleThread::GetOwnUslPost(std::string_view s) {
    MemTable& t = cdsUslPostThread;
    const int eng = t.fieldIndex(QStringLiteral("IdEng"));
    const int id = t.fieldIndex(QStringLiteral("IdUslPost"));
    parseRows(t, s, 2, [&](auto f) {
        t.setValue(eng, text(f[0]));
        t.setValue(id, text(f[1]));
    });
}

void TGetIncotermsDataModuleThread::GetOwnFunds(std::string_view s) {
    MemTable& t = cdsFundsThread;
    const int id = t.fieldIndex(QStringLiteral("IdF"));
    const int name = t.fieldIndex(QStringLiteral("NameF"));
    parseRows(t, s, 2, [&](auto f) {
        const std::optional<int> idF = textfield::tryInt(f[0]);
        if (!idF)
            throw soap::GeneralError("Неверный код источника финансирования: \"" + std::string(f[0]) + "\"");
        t.setValue(id, *idF);
        t.setValue(name, text(f[1]));
    });
}

void TGetIncotermsDataModuleThread::GetAllAct(std::string_view s) {
    MemTable& t = cdsActThread;
    const int id = t.fieldIndex(QStringLiteral("ID"));
    const int value = t.fieldIndex(QStringLiteral("Value"));
    const int str = t.fieldIndex(QStringLiteral("StrValue"));
    parseRows(t, s, 3, [&](auto f) {
        t.setValue(id, textfield::tryInt(f[0]).value_or(0));
        // The system's number format without group separators: "20,500" is never twenty thousand.
        bool ok = false;
        const double rate = ParseSystemFloat(text(f[1]), &ok);
        t.setValue(value, ok ? rate : -1.0);
        t.setValue(str, text(f[2]));
    });
}

void TGetIncotermsDataModuleThread::GetAllPriceStep(std::string_view s, const TAppSettings& settings) {
    MemTable& t = cdsPriceStepThread;
    const int value = t.fieldIndex(QStringLiteral("Value"));
    parseRows(t, s, 1, [&](auto f) {
        t.setValue(value, settings.FormatSettings().StrToFloatDef(text(f[0]), 0.0));
    });
}

TGetIncotermsThread::TGetIncotermsThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                         int currentSessionID, TCallBackGetIncotermsProcedure result,
                                         TCallBackErrorGetIncoterms error)
    : ServerWorker(settings, soapHeader, Options{Mode::OnePass, false, false, nullptr}),
      FCurrentSessionID(currentSessionID), FCallBackGetIncotermsProcedure(std::move(result)) {
    setErrorCallback(std::move(error));
    start();
}

TGetIncotermsThread::~TGetIncotermsThread() { stop(); }

template <class Call>
std::string TGetIncotermsThread::fetch(Call call) {
    std::string response, errMsg;
    int errCode = 0;
    call(server(), response, errMsg, errCode); // server() checks the termination mark first
    checkError(errCode, errMsg);
    return response;
}

void TGetIncotermsThread::runCycle() {
    copyHeader();
    // Errors leave the tables half-filled, but the pass then ends without handing anything over.
    FDataModule.GetOwnClients(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetBuyerClients(r, m, c); }));
    FDataModule.GetOwnClientBranches(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetBranchesList(r, m, c); }));
    FDataModule.GetOwnUslPost(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetIncotermDelivery(r, m, c); }));
    FDataModule.GetOwnFunds(fetch([this](IBrovServer& s, std::string& r, std::string& m, int& c) {
        s.GetFunds(FCurrentSessionID, r, m, c);
    }));
    FDataModule.GetAllAct(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVEMLONDS(r, m, c); }));
    FDataModule.GetAllPriceStep(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVEMLOStepPrice(r, m, c); }),
        FAppSettings);
    FVolumesString =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVolumes(r, m, c); });
    FMomentsString =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetPaymentMoments(r, m, c); });
    FConditionsString =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetPaymentConditions(r, m, c); });
    FDeliveryMethodsString =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetDelivMethod(r, m, c); });
    FDeliveryTermsString =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetTerm(r, m, c); });

    if (!FCallBackGetIncotermsProcedure) {
        checkTerminated();
        return;
    }
    runOnUi([this] {
        const TGetIncotermsDataModuleThread& d = FDataModule;
        FCallBackGetIncotermsProcedure(d.cdsTraderClientsThread, d.cdsClientBranchesThread, d.cdsUslPostThread,
                                       d.cdsFundsThread, d.cdsActThread, d.cdsPriceStepThread,
                                       d.cdsLocationThread, FVolumesString, FMomentsString, FConditionsString,
                                       FDeliveryMethodsString, FDeliveryTermsString);
    });
}


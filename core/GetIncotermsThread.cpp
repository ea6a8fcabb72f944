/*
 * Reads the reference lists in one worker pass. Each server call goes through fetch, and its text
 * is either parsed into a table by a column layout or kept as it came. The same layouts define the
 * fields of the tables, so parsing and table structure change together. The pass fills a local
 * data module and moves its tables into the returned record, so an exception on the way leaves
 * nothing half delivered.
 */
#include "core/GetIncotermsThread.h"

#include "base/AppSettings.h"
#include "base/Utility.h"
#include "server/TextTable.h"

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The system's number format without group separators: "20,500" is never twenty thousand; -1 marks a
// rate that does not read.
QVariant vatRate(std::string_view s) {
    bool ok = false;
    const double rate = ParseSystemFloat(text(s), &ok);
    return ok ? rate : -1.0;
}

} // namespace

namespace vemlo::reftables {
const Column kTraderClients[1] = {{0, "CodeClient", FieldType::String}};
// A branch id that does not read becomes 0 and the row is kept, whereas a row with too few fields
// still ends the pass.
const Column kClientBranches[3] = {
    {0, "CodeClient", FieldType::String},
    {1, "BranchID", FieldType::Integer, 0, Read::Lenient, 0},
    {2, "BranchName", FieldType::WideString, 500},
};
// Column 0 is the English id.
const Column kUslPost[2] = {
    {1, "IdUslPost", FieldType::String, 30},
    {0, "IdEng", FieldType::String, 100},
};
// IdF is not lenient: text that is not an integer raises and ends the pass. The global funds table
// is indexed on this field.
const Column kFunds[2] = {
    {0, "IdF", FieldType::Integer},
    {1, "NameF", FieldType::String, 250},
};
// The rate is read by vatRate, so an unreadable rate arrives as -1 and stays distinct from a real
// rate of 0.
const Column kAct[3] = {
    {0, "ID", FieldType::Integer, 0, Read::Lenient, 0},
    {1, "Value", FieldType::Float, 0, Read::Strict, {}, false, vatRate},
    {2, "StrValue", FieldType::String, 32},
};
// Enough for defining the field; the number format is known only at run time, so GetAllPriceStep
// adds the conversion to a copy.
const Column kPriceStep[1] = {{0, "Value", FieldType::Float, 0, Read::Lenient, 0.0}};
const Column kLocation[2] = {
    {0, "ID", FieldType::Integer},
    {1, "Name", FieldType::WideString, 255},
};
} // namespace vemlo::reftables

namespace reftables = vemlo::reftables;

// The tables are emptied first, so the fields are defined on fresh tables however often this is
// called.
void TGetIncotermsDataModuleThread::CreateDataSet() {
    CloseDataSet();
    textlayout::defineFields(reftables::kTraderClients, cdsTraderClientsThread);
    textlayout::defineFields(reftables::kClientBranches, cdsClientBranchesThread);
    textlayout::defineFields(reftables::kUslPost, cdsUslPostThread);
    textlayout::defineFields(reftables::kFunds, cdsFundsThread);
    textlayout::defineFields(reftables::kAct, cdsActThread);
    textlayout::defineFields(reftables::kPriceStep, cdsPriceStepThread);
    textlayout::defineFields(reftables::kLocation, cdsLocationThread);
}

// Assigning a new table drops the fields as well as the rows; CreateDataSet must run before the
// tables are filled again.
void TGetIncotermsDataModuleThread::CloseDataSet() {
    for (MemTable* t : {&cdsTraderClientsThread, &cdsClientBranchesThread, &cdsUslPostThread, &cdsFundsThread,
                        &cdsActThread, &cdsPriceStepThread, &cdsLocationThread})
        *t = MemTable();
}

void TGetIncotermsDataModuleThread::GetOwnClients(std::string_view s) {
    textlayout::applyLayout(TextTable(s), reftables::kTraderClients, cdsTraderClientsThread);
}

void TGetIncotermsDataModuleThread::GetOwnClientBranches(std::string_view s) {
    textlayout::applyLayout(TextTable(s), reftables::kClientBranches, cdsClientBranchesThread);
}

void TGetIncotermsDataModuleThread::GetOwnUslPost(std::string_view s) {
    textlayout::applyLayout(TextTable(s), reftables::kUslPost, cdsUslPostThread);
}

void TGetIncotermsDataModuleThread::GetOwnFunds(std::string_view s) {
    textlayout::applyLayout(TextTable(s), reftables::kFunds, cdsFundsThread);
}

void TGetIncotermsDataModuleThread::GetAllAct(std::string_view s) {
    textlayout::applyLayout(TextTable(s), reftables::kAct, cdsActThread);
}

void TGetIncotermsDataModuleThread::GetAllPriceStep(std::string_view s, const TAppSettings& settings) {
    // The price steps are written in the settings' number format; what does not read is 0.
    Column layout[1] = {reftables::kPriceStep[0]};
    // The lambda holds its own copy of the format settings, so it does not depend on the settings
    // object while the rows are converted.
    layout[0].convert = [fs = settings.FormatSettings()](std::string_view t) {
        return QVariant(fs.StrToFloatDef(text(t), 0.0));
    };
    textlayout::applyLayout(TextTable(s), layout, cdsPriceStepThread);
}

// The session id is captured by value, so a later change of the chosen session does not affect
// this pass. The error callback is set before start(), because the thread may fail as soon as it
// runs.
TGetIncotermsThread::TGetIncotermsThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                         int currentSessionID, TCallBackGetIncotermsProcedure result,
                                         TCallBackErrorGetIncoterms error)
    : TypedWorker([currentSessionID] { return TReferenceInput{currentSessionID}; }, std::move(result), settings,
                  soapHeader, Options{Mode::OnePass, false, false, nullptr}) {
    setErrorCallback(std::move(error));
    start();
}

// The thread runs this class's work(), so it has to be stopped here, while this part of the object
// still exists.
TGetIncotermsThread::~TGetIncotermsThread() { stop(); }

// Response, message and code are new for each call, so nothing carries over from the one before.
// The code is checked before the response is returned, which keeps the text of a failed call away
// from the parsers.
template <class Call>
std::string TGetIncotermsThread::fetch(Call call) {
    std::string response, errMsg;
    int errCode = 0;
    call(server(), response, errMsg, errCode); // server() checks the termination mark first
    checkError(errCode, errMsg);
    return response;
}

// The calls run one after another, and the first exception skips the rest. Each lambda only adapts
// one operation to the argument order fetch expects: response, message, code.
TReferenceData TGetIncotermsThread::work(const TReferenceInput& input) {
    TGetIncotermsDataModuleThread d;
    d.GetOwnClients(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetBuyerClients(r, m, c); }));
    d.GetOwnClientBranches(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetBranchesList(r, m, c); }));
    d.GetOwnUslPost(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetIncotermDelivery(r, m, c); }));
    // The one call here that needs the input. Capturing by reference is enough because fetch
    // invokes the lambda before it returns.
    d.GetOwnFunds(fetch([&](IBrovServer& s, std::string& r, std::string& m, int& c) {
        s.GetFunds(input.SessionID, r, m, c);
    }));
    d.GetAllAct(fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVEMLONDS(r, m, c); }));
    d.GetAllPriceStep(
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVEMLOStepPrice(r, m, c); }),
        FAppSettings);

    // The local module is not used again after this point, so its tables can be moved out instead
    // of copied.
    TReferenceData out;
    out.TraderClients = std::move(d.cdsTraderClientsThread);
    out.ClientBranches = std::move(d.cdsClientBranchesThread);
    out.UslPost = std::move(d.cdsUslPostThread);
    out.Funds = std::move(d.cdsFundsThread);
    out.Act = std::move(d.cdsActThread);
    out.PriceStep = std::move(d.cdsPriceStepThread);
    // Carries the defined fields but no rows.
    out.Location = std::move(d.cdsLocationThread);
    // The five texts stay unparsed; TGlobalDataModule::AppendListEntries splits them on the
    // receiving side.
    out.PaymentVolumes =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetVolumes(r, m, c); });
    out.PaymentMoments =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetPaymentMoments(r, m, c); });
    out.PaymentConditions =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetPaymentConditions(r, m, c); });
    out.DeliveryPeriodMethods =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetDelivMethod(r, m, c); });
    out.DeliveryPeriodTerms =
        fetch([](IBrovServer& s, std::string& r, std::string& m, int& c) { s.GetTerm(r, m, c); });
    return out;
}

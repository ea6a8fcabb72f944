/*
 * Turns the server's answers about counter-demands into in-memory tables on two polling workers.
 * Each worker's work() hands its input to a fetch function, which makes the server calls in turn,
 * checks the error code after each one and passes the response text to a parser object. The parser
 * applies a column layout to a fresh table, adds the derived fields row by row, and replaces its
 * public table only when the whole answer has been read. The fetch functions get the server and
 * the check as parameters, so they depend on no worker object.
 */
#include "demands/GetAlterDemandsThread.h"

#include "base/Utility.h"
#include "demands/DemandTables.h"
#include "demands/Utf8Text.h"
#include "server/TextTable.h"

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;
using demands::text;

namespace demands {

namespace {


// The price without VAT; "0" means none.
QVariant priceWithoutVat(std::string_view s) {
    // Only the exact text "0" becomes a dash; "0.00" is formatted as a number.
    if (s == "0")
        return QStringLiteral("-");
    // trimmed() strips blanks that the space-grouped mask may leave at the ends.
    return FormatFloatMask(QStringLiteral("### ### ### ### ### ##0.00"), textfield::toFloat(s)).trimmed();
}

// Short names that keep each layout entry on one line. The Integer and Float entries below are all
// read with L and end in a zero of their own type.
constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr Read L = Read::Lenient;

} // namespace

// Each entry starts with the answer's column number and the field it fills. Column 4 supplies
// three prices at once. Columns 8, 9 and 26 are read a second time in GetAlterDemands, to build
// the name. The size 32 is repeated in the header's extern declaration, so both must change
// together.
const Column kAlterDemandsLayout[32] = {
    {0, "IdGood", I, 0, L, 0},
    {1, "AddGood", I, 0, L, 0},
    {2, "CodeTNVED", S},
    {4, "CurPrice", F, 0, L, 0.0},
    {4, "Cost", F, 0, L, 0.0},
    {4, "StartPrice", F, 0, L, 0.0},
    {5, "PriceStep", F, 0, L, 0.0},
    {6, "Sort", S, 50},
    {7, "SizeGood", S, 120},
    {8, "Wood", S, 50},
    {9, "Marka", S, 100},
    {10, "DeliveryCondition", S, 299},
    {11, "DeliveryPeriod", S, 300},
    {12, "UslOpl", S, 600},
    {13, "AddInformation", S, 4000},
    {14, "BaseGood", I, 0, L, 0},
    {16, "IdUslPost", S},
    {17, "LotValue", F, 0, L, 0.0},
    {18, "NameGood", S, 400}, // the first part
    {19, "EdIzm", S},
    {20, "Valuta", S},
    {21, "IdDemand", I, 0, L, 0},
    {22, "IdTrader", I, 0, L, 0},
    {24, "Location", S, 200},
    {26, "Standart", S, 200},
    {27, "Act", I, 0, L, 0},
    {29, "ActValue", S, 16},
    {30, "sum_without_NDS", S, 0, Read::Strict, {}, false, priceWithoutVat},
    {32, "oksmtmade", S},
    {33, "premium", S},
    {34, "kotirovka", S},
    {36, "valKotirovka", S},
};

// A different answer with its own numbering: CurPrice is column 5 and LotValue column 18 here,
// against 4 and 17 in the layout above.
const Column kAlterCombinedLayout[3] = {
    {0, "IdGood", I, 0, L, 0},
    {5, "CurPrice", F, 0, L, 0.0},
    {18, "LotValue", F, 0, L, 0.0},
};

} // namespace demands

TGetAlterDemandsDataModuleThread::TGetAlterDemandsDataModuleThread() {
    demands::defineAlterDemands(cdsAlterDemandsThread);
}

void TGetAlterDemandsDataModuleThread::GetAlterDemands(std::string_view s) {
    const TextTable rows(s);
    MemTable built;
    demands::defineAlterDemands(built);
    // Looked up once, because derive uses these positions for every row.
    const int fNumLot = built.fieldIndex(QStringLiteral("NumLot"));
    const int fNumLot1 = built.fieldIndex(QStringLiteral("NumLot1"));
    const int fName = built.fieldIndex(QStringLiteral("NameGood"));
    const int fSort = built.fieldIndex(QStringLiteral("Sort"));
    const int fBase = built.fieldIndex(QStringLiteral("BaseGood"));
    const int fSumAct = built.fieldIndex(QStringLiteral("SumAct"));
    const int fAct = built.fieldIndex(QStringLiteral("ActValue"));
    const int fValuta = built.fieldIndex(QStringLiteral("Valuta"));
    const QLatin1Char blank(' ');
    // Relies on the layout's fields of the row being set already: it reads BaseGood, NameGood,
    // ActValue and Valuta back from the table.
    auto derive = [&](std::size_t r, std::span<const std::string_view> row, MemTable& t) {
        // Column 37 is the highest one read below, so 38 fields are needed; a shorter row would be
        // read past its end. The message counts from 1, so it names column 38.
        if (row.size() < std::size_t(demands::kAlterRowFields)) {
            throw soap::GeneralError("Строка " + std::to_string(r + 1) + ", столбец " +
                                     std::to_string(demands::kAlterRowFields) +
                                     ", поле «NumLot1»: в строке нет такого столбца (столбцов: " +
                                     std::to_string(row.size()) + ")");
        }
        // r starts at zero, so the first row is number 1. With 5 in column 37 the third row shows
        // "3/5".
        t.setValue(fNumLot, qint64(r + 1));
        t.setValue(fNumLot1, QString::number(r + 1) + u'/' + text(row[37]));
        // BaseGood below 1, which includes the default 0, marks a single good: its name is joined
        // from columns 18, 8, 9 and 26, and an empty part still leaves its blank. Otherwise the
        // name stays as read and the Sort from column 6 is replaced by a fixed word.
        if (t.asInteger(fBase) < 1) {
            t.setValue(fName,
                       t.asString(fName) + blank + text(row[8]) + blank + text(row[9]) + blank + text(row[26]));
        } else {
            t.setValue(fSort, QStringLiteral("сборный"));
        }
        // The real amount is filled by the data model for the selected counter-demand.
        bool actIsNumber = false;
        // Called only for its flag. An ActValue of "20" gives a zero amount in the row's currency,
        // a non-numeric one gives a dash.
        ParseSystemFloat(t.asString(fAct), &actIsNumber);
        t.setValue(fSumAct, actIsNumber ? CurrencyValueText(t.asString(fValuta), 0) : QStringLiteral("-"));
    };
    textlayout::applyLayout(rows, demands::kAlterDemandsLayout, built, derive);
    // Reached only when every row was accepted; an exception from derive skips it, and the member
    // keeps its former rows.
    cdsAlterDemandsThread = std::move(built);
}

TGetAlterDemandInfoDataModuleThread::TGetAlterDemandInfoDataModuleThread() {
    demands::defineAlterCombinedDemands(cdsAlterCombinedDemandsThread);
}

void TGetAlterDemandInfoDataModuleThread::GetAlterCombinedDemandInfo(std::string_view s) {
    MemTable built;
    demands::defineAlterCombinedDemands(built);
    // The index can put the goods in another order than the answer's, which is why NumLot is
    // stored from the row counter.
    built.setIndex({{QStringLiteral("IdGood")}});
    const int fNumLot = built.fieldIndex(QStringLiteral("NumLot"));
    textlayout::applyLayout(TextTable(s), demands::kAlterCombinedLayout, built,
                            [&](std::size_t r, std::span<const std::string_view>, MemTable& t) {
                                t.setValue(fNumLot, qint64(r + 1)); // the position in the server's order
                            });
    cdsAlterCombinedDemandsThread = std::move(built);
}

TGetAlterDemandsThread::TGetAlterDemandsThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                               InputSource input, TCallBackGetAlterDemandsProcedure result,
                                               RunningCallback running, ErrorCallback error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}) {
    // Both callbacks are set before start(), because the running worker may need them at once.
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

// Stopped here and not left to the base class: work() is overridden in this class and must not run
// once this part of the object is destroyed.
TGetAlterDemandsThread::~TGetAlterDemandsThread() { stop(); }

MemTable TGetAlterDemandsThread::work(const TAlterDemandsInput& in) {
    return demands::fetchAlterDemands(server(), [this](int code, const std::string& msg) { checkError(code, msg); },
                                      in.IdGood);
}

MemTable demands::fetchAlterDemands(IBrovServer& server, const CheckCall& checkError, int idGood) {
    std::string response, errMsg;
    int errCode = 0;
    server.GetBuyerDemands(idGood, response, errMsg, errCode);
    // Nothing after this line looks at errCode, so the check has to throw to keep a refused answer
    // from being parsed.
    checkError(errCode, errMsg);
    TGetAlterDemandsDataModuleThread d;
    d.GetAlterDemands(response);
    // The explicit move is needed: returning a member of a local object would otherwise copy the
    // table.
    return std::move(d.cdsAlterDemandsThread);
}

TGetAlterDemandInfoThread::TGetAlterDemandInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                                     int typeSession, InputSource input,
                                                     TCallBackGetAlterDemandInfoProcedure result,
                                                     RunningCallback running, ErrorCallback error,
                                                     vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}),
      FTypeSession(typeSession) {
    // FTypeSession is const and already initialised here, so it can be read from either thread
    // without a lock after start().
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

TGetAlterDemandInfoThread::~TGetAlterDemandInfoThread() { stop(); }

TAlterDemandInfoResult TGetAlterDemandInfoThread::work(const TAlterDemandInfoInput& in) {
    return demands::fetchAlterDemandInfo(server(),
                                         [this](int code, const std::string& msg) { checkError(code, msg); },
                                         in.IdAlterDemand);
}

TAlterDemandInfoResult demands::fetchAlterDemandInfo(IBrovServer& server, const CheckCall& checkError,
                                                     int idAlterDemand) {
    TAlterDemandInfoResult out;
    // Both records start out cleared before the server call is given them to fill.
    ClearPaymentCondition(out.PaymentCondition);
    ClearDeliveryPeriod(out.DeliveryPeriod);
    std::string response, errMsg;
    int errCode = 0;
    server.GetDemandInfo(idAlterDemand, out.Demand, out.PaymentCondition, out.DeliveryPeriod, errMsg, errCode);
    checkError(errCode, errMsg);
    // The good's id comes from the record filled by the first call, so that call must have passed
    // its check before this one is made.
    server.GetCombDemandInfo(out.Demand.p_ID_GOOD, response, errMsg, errCode);
    checkError(errCode, errMsg);
    TGetAlterDemandInfoDataModuleThread d;
    d.GetAlterCombinedDemandInfo(response);
    out.AlterCombinedDemands = std::move(d.cdsAlterCombinedDemandsThread);
    return out;
}

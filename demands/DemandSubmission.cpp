/*
 * Turns the demand shown in the panel into a server record and sends it as a correction, a
 * purchase bid or a counter-demand; it also withdraws a counter-demand. The three Update
 * operations share submit, which locks the screen, has the record built, sends it, reports errors
 * to the error frame, then stores the new ids and asks for the list again. The Build functions put
 * the fields of their kind on top of buildCommon. The header has to be loaded into the client
 * before each server call. Withdrawal differs in that its errors are raised to the caller.
 */
#include "demands/DemandSubmission.h"

#include "base/Utility.h"
#include "data/MemTable.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

namespace demands {

namespace {

using vemlo::MemTable;

const QString kErrorCaption = QStringLiteral("Ошибка");
const QString kQuestionCaption = QStringLiteral("Заявки");
const QString kSellerTermsText = QStringLiteral("Встречные условия продавца, принятые покупателем в ходе торгов:");

// The record's texts are std::string; toStdString encodes them as UTF-8, which keeps Cyrillic
// intact.
std::string utf8(const QString& s) {
    return s.toStdString();
}

// The server keeps these texts on one line.
QString oneLine(QString s) {
    // The pair goes first so that it gives one blank: "a\r\nb" becomes "a b", while replacing the
    // single characters first would leave two.
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

const QString TDemandSubmission::kNotSentText =
    QStringLiteral("Заявка не отправлена: сведения о заявке ещё загружаются. Повторите действие, когда они появятся.");

TDemandSubmission::TDemandSubmission(TDemandPricing& pricing, TDemandTables tables, TDemandContext& context)
    : pricing_(pricing), t_(tables), ctx_(context) {}

// Fills the fields the kinds share and those that depend only on the kind. It reads the tables
// without moving their current rows; fields not set here keep the record's defaults or are filled
// by the calling Build function.
TDemandInfo TDemandSubmission::buildCommon(Kind kind) const {
    const MemTable& d = t_.cdsDemandInfo;
    auto s = [&d](const char* f) { return d.asString(QString::fromLatin1(f)); };
    TDemandInfo r;
    r.p_ID_Demand = int(d.asInteger(QStringLiteral("IdDemand")));
    r.p_ID_GOOD = int(d.asInteger(QStringLiteral("IdGood")));
    r.p_BASE_GOOD = int(d.asInteger(QStringLiteral("BaseGood")));
    r.p_NUM_LOT = int(d.asInteger(QStringLiteral("NumLot")));
    r.p_PRICE_STEP = d.asFloat(QStringLiteral("PriceStep"));
    r.p_CODE_TNVED = utf8(s("CodeTNVED"));
    r.p_SORT = utf8(s("Sort"));
    r.p_Location = utf8(s("Location"));
    r.p_NAME_GOOD = utf8(s("NameGood"));
    // The price sent is the working price CurPrice, not the offer in PriceOffer.
    r.p_PRICE = d.asFloat(QStringLiteral("CurPrice"));
    r.p_NAME_SH = utf8(s("EdIzm"));
    r.p_NAME_ENG = utf8(s("Valuta"));
    r.p_RegNumClient = utf8(s("IdClient"));
    r.p_CUR_INCOTERM_DELIVERY = utf8(s("IdUslPost"));
    r.p_ADD_INFORMATION = utf8(s("AddInformation"));

    // The session type swaps the sides: a bid is the buyer's in an ordinary session and the
    // seller's in a reversed one.
    const bool reversed = ctx_.sessionType() == trading::SessionType::Reversed;
    // A correction is the seller's own demand (the buyer's in a reversed session); bids and
    // counter-demands come from the other side.
    if (kind == Kind::Correction)
        r.p_ID_Naprav = reversed ? trading::Direction::Buyer : trading::Direction::Seller;
    else
        r.p_ID_Naprav = reversed ? trading::Direction::Seller : trading::Direction::Buyer;

    // A purchase bid sends the three terms with their line breaks as they stand; the other two
    // kinds flatten them.
    const bool oneLineTerms = kind != Kind::PurchaseBid;
    r.p_DELIVERY_CONDITION = utf8(oneLineTerms ? oneLine(s("DeliveryCondition")) : s("DeliveryCondition"));
    r.p_DELIVERY_PERIOD = utf8(oneLineTerms ? oneLine(s("DeliveryPeriod")) : s("DeliveryPeriod"));
    r.p_USL_OPL = utf8(oneLineTerms ? oneLine(s("UslOpl")) : s("UslOpl"));

    if (kind != Kind::PurchaseBid) {
        const MemTable& c = t_.cdsCurrency;
        // The demand holds the currency's text, the record also needs its ID. The search ignores
        // case and leaves the chosen currency row alone; when nothing matches, p_CODE_VAL stays
        // unset.
        const int row = c.find({c.fieldIndex(QStringLiteral("Value"))}, {s("Valuta")}, Qt::CaseInsensitive);
        if (row >= 0)
            r.p_CODE_VAL = utf8(c.rowAt(row).asString(c.fieldIndex(QStringLiteral("ID"))));
    }
    if (kind != Kind::Correction) {
        r.p_ID_FIRM_BRANCH_BUYER = int(d.asInteger(QStringLiteral("BranchID")));
        // Country and maker come from the current row of their table, so the choice must be made
        // before the record is built.
        const MemTable& cf = t_.cdsCountryFirmMade;
        r.p_SIZE_GOOD = utf8(cf.asString(QStringLiteral("FirmMade")));
        r.p_OKSMT_MADE = utf8(cf.asString(QStringLiteral("Country")));
    }
    if (kind != Kind::CounterDemand) {
        r.p_ID_Fund = int(d.asInteger(QStringLiteral("Fund")));
        // Both are texts in the table; one that is not a number is sent as 0. A counter-demand
        // gets its premium in BuildAddAlterDemand instead.
        r.p_PRICE_QUOTA = TextNumber(s("Kotirovka"));
        r.p_CUR_RATE_BONUS_DISCOUNT = TextNumber(s("CUR_PREMIUM"));
    }

    const MemTable& g = t_.cdsCombinedDemands;
    const int fId = g.fieldIndex(QStringLiteral("IdGood"));
    const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    // Goes by row index, so the current good stays current. Each good adds its id, working price
    // and quantity, in table order.
    for (int i = 0; i < g.rowCount(); ++i) {
        const vemlo::RowView row = g.rowAt(i);
        r.p_Arr_TGoodInfo.push_back(TGoodInfo{int(row.asInteger(fId)), row.asFloat(fCur), row.asFloat(fLot)});
    }
    return r;
}

// Unlike the other two kinds, the quantity comes from the pricing unit's GetLotValue, and the VAT
// rate goes into p_ACT_Value instead of p_ACT_Trader_Value.
TDemandInfo TDemandSubmission::BuildEditDemand(const QString& AActValue) const {
    TDemandInfo r = buildCommon(Kind::Correction);
    r.p_LOT_VALUE = pricing_.GetLotValue();
    r.p_ACT_Value = utf8(AActValue);
    return r;
}

// Builds the bid and, when message is given, names a missing term there. A gap does not stop the
// building: the record comes back complete either way, and submit shows the message and goes on.
TDemandInfo TDemandSubmission::BuildAddDemand(const QString& AActValue, QString* message) const {
    const MemTable& d = t_.cdsDemandInfo;
    TDemandInfo r = buildCommon(Kind::PurchaseBid);
    r.p_LOT_VALUE = d.asFloat(QStringLiteral("LotValue"));
    // The server knows the client by its code (p_RegNumClient); the number goes along where the code is
    // one, else 0 (exchange codes such as "СМТ-01" are not numbers).
    bool ok = false;
    // toInt takes the whole text or fails: " 42 " gives 42 after trimming, while "42a" or a number
    // too large for int gives 0.
    const int client = d.asString(QStringLiteral("IdClient")).trimmed().toInt(&ok);
    r.p_ID_CLIENT = ok ? client : 0;
    r.p_ACT_Trader_Value = utf8(AActValue);
    r.p_Leading = 0;
    if (message) {
        // A later gap replaces an earlier one; the server's answer decides all the same.
        message->clear();
        // The checks run in a fixed order and the last gap wins: with both the delivery period and
        // the VAT rate empty, only the VAT text is shown.
        if (d.asString(QStringLiteral("DeliveryCondition")).isEmpty())
            *message = QStringLiteral("Неверное значение условия поставки");
        if (d.asString(QStringLiteral("DeliveryPeriod")).isEmpty())
            *message = QStringLiteral("Неверное значение срока поставки");
        if (d.asString(QStringLiteral("UslOpl")).isEmpty())
            *message = QStringLiteral("Неверное значение условия оплаты");
        if (d.asString(QStringLiteral("IdUslPost")).isEmpty())
            *message = QStringLiteral("Неверное значение условия поставки (стд.)");
        if (AActValue.isEmpty())
            *message = QStringLiteral("Неверное значение ставки НДС");
    }
    return r;
}

// Adds the seller's accepted terms to the additional information. With "A" there and "x", a line
// break and "y" in AddGoodInfo, the text becomes "A", the fixed heading and "x y", parted by
// blanks; with AddGoodInfo empty it stays as buildCommon set it.
TDemandInfo TDemandSubmission::BuildAddAlterDemand(const QString& AActValue) const {
    const MemTable& d = t_.cdsDemandInfo;
    TDemandInfo r = buildCommon(Kind::CounterDemand);
    r.p_LOT_VALUE = d.asFloat(QStringLiteral("LotValue"));
    const QString accepted = d.asString(QStringLiteral("AddGoodInfo"));
    if (!accepted.isEmpty())
        r.p_ADD_INFORMATION = utf8(d.asString(QStringLiteral("AddInformation")) + QLatin1Char(' ') + kSellerTermsText +
                                   QLatin1Char(' ') + oneLine(accepted));
    r.p_ACT_Trader_Value = utf8(AActValue);
    // The premium is that of the current good, so the goods table's current row matters here.
    r.p_CUR_RATE_BONUS_DISCOUNT = TextNumber(t_.cdsCombinedDemands.asString(QStringLiteral("Premium")));
    return r;
}

// Picks the server call by kind and by whether the lot is combined (p_BASE_GOOD of 1 or more). The
// code is returned unchecked because one of its values is a question to the trader, not a failure.
int TDemandSubmission::send(Kind kind, const TDemandInfo& record, int& idGoodNew, int& idDemandNew,
                            std::string& errMsg) {
    IBrovServer& server = ctx_.server;
    const bool combined = record.p_BASE_GOOD >= 1;
    int code = 0;
    // Cleared on each call, so a repeated send does not start with the question text of the one
    // before.
    errMsg.clear();
    ctx_.sendHeader();
    switch (kind) {
    case Kind::Correction:
        if (combined)
            server.EditEngCombinedDemand(record, ctx_.paymentCondition, ctx_.deliveryPeriod, idGoodNew, idDemandNew,
                                         errMsg, code);
        else
            server.EditEngDemand(record, ctx_.paymentCondition, ctx_.deliveryPeriod, idGoodNew, idDemandNew, errMsg,
                                 code);
        break;
    case Kind::PurchaseBid:
        if (combined)
            server.AddOppositeCombDemand(record, idGoodNew, idDemandNew, errMsg, code);
        else
            server.AddOppositeDemand(record, idGoodNew, idDemandNew, errMsg, code);
        break;
    case Kind::CounterDemand:
        if (combined)
            server.AddAlterCombDemand(record, ctx_.paymentCondition, ctx_.deliveryPeriod, idGoodNew, idDemandNew,
                                      errMsg, code);
        else
            server.AddAlterDemand(record, ctx_.paymentCondition, ctx_.deliveryPeriod, idGoodNew, idDemandNew, errMsg,
                                  code);
        break;
    }
    return code;
}

// Runs one submission from lock to refresh. Exceptions derived from std::exception end in the
// error frame and give Failed; the caller learns the result from the outcome.
TSubmitOutcome TDemandSubmission::submit(Kind kind, const QString& AActValue) {
    ctx_.lockInterface(true);
    // This early exit skips the rest: the new ids stay as they were and the list is not asked for
    // again. A purchase bid is not held back by the loading.
    if (kind != Kind::PurchaseBid && ctx_.detailsLoading()) {
        // Nothing goes out while the details are loading; the error path unlocks the screen and
        // reports nothing as done.
        ctx_.errorFrame(soap::GeneralError(kNotSentText));
        return TSubmitOutcome::NotSent;
    }
    TSubmitOutcome outcome = TSubmitOutcome::Sent;
    int idGoodNew = 0;
    int idDemandNew = 0;
    try {
        TDemandInfo record;
        switch (kind) {
        case Kind::Correction:
            record = BuildEditDemand(AActValue);
            break;
        case Kind::PurchaseBid: {
            QString message;
            record = BuildAddDemand(AActValue, &message);
            // Only a warning: after the box is closed the bid is still sent.
            if (!message.isEmpty())
                ctx_.dialogs.error(kErrorCaption, message);
            // A bid outside an active period fails here with the server's words.
            TPeriodData scratch = ctx_.periodData;
            std::string msg;
            int code = 0;
            ctx_.sendHeader();
            ctx_.server.GetPeriodState(scratch, msg, code);
            CheckError(code, msg);
            break;
        }
        case Kind::CounterDemand:
            record = BuildAddAlterDemand(AActValue);
            break;
        }
        std::string msg;
        int code = send(kind, record, idGoodNew, idDemandNew, msg);
        // The server may answer a bid with a question instead of accepting it. Yes sends the same
        // record again with p_Leading set to 1, and the new answer is tested the same way; No ends
        // the loop.
        while (kind == Kind::PurchaseBid && code == trading::ErrCode::ConfirmLeadingBid) {
            if (!ctx_.dialogs.question(kQuestionCaption, QString::fromStdString(msg))) {
                // Declining is not an error: the code is reset so that CheckError below passes and
                // no error is reported.
                code = trading::ErrCode::Ok;
                msg.clear();
                outcome = TSubmitOutcome::Declined;
                break;
            }
            record.p_Leading = 1;
            code = send(kind, record, idGoodNew, idDemandNew, msg);
        }
        CheckError(code, msg);
    } catch (const std::exception& e) {
        // After a failure control goes on below, so the ids are still set and the list is still
        // asked for again.
        outcome = TSubmitOutcome::Failed;
        ctx_.errorFrame(e);
    }
    ctx_.idNewGood = idGoodNew;
    ctx_.idNewDemand = idDemandNew;
    // Only a correction keeps the demand id returned by the server. For a bid or counter-demand it
    // is the focused lot's, read before the refresh below, or 0 when the list has no current row.
    if (kind != Kind::Correction) {
        const MemTable& list = t_.cdsDemands;
        ctx_.idNewDemand = list.hasCurrent() ? int(list.asInteger(QStringLiteral("IdDemand"))) : 0;
    }
    // When the server gave no good id, as after a failure before sending, the good of the demand
    // shown is used.
    if (ctx_.idNewGood == 0)
        ctx_.idNewGood = int(t_.cdsDemandInfo.asInteger(QStringLiteral("IdGood")));
    if (ctx_.updateDemands)
        ctx_.updateDemands();
    return outcome;
}

TSubmitOutcome TDemandSubmission::UpdateEditDemand(const QString& AActValue) {
    return submit(Kind::Correction, AActValue);
}

TSubmitOutcome TDemandSubmission::UpdateAddDemand(const QString& AActValue) {
    return submit(Kind::PurchaseBid, AActValue);
}

TSubmitOutcome TDemandSubmission::UpdateAddAlterDemand(const QString& AActValue) {
    return submit(Kind::CounterDemand, AActValue);
}

// Withdraws the counter-demand selected in its list, then reprices the lot. If the server refuses,
// CheckError raises the error and neither repricing nor refresh takes place.
void TDemandSubmission::DelAlterDemand() {
    std::string msg;
    int code = 0;
    ctx_.sendHeader();
    ctx_.server.DelAlterDemand(int(t_.cdsAlterDemands.asInteger(QStringLiteral("IdDemand"))), msg, code);
    CheckError(code, msg);
    // The withdrawal is done: the lists are asked for again even when repricing the lot then fails.
    std::exception_ptr repricing;
    // Any exception is held back rather than lost: both refreshes run first, then it is raised
    // again for the caller with its type unchanged.
    try {
        pricing_.ReplaceKotirovka();
    } catch (...) {
        repricing = std::current_exception();
    }
    if (ctx_.updateDemands)
        ctx_.updateDemands();
    if (ctx_.updateAlterDemands)
        ctx_.updateAlterDemands();
    if (repricing)
        std::rethrow_exception(repricing);
}

} // namespace demands

// The third period's price arithmetic, the acceptance of a counter-demand and the correction: operations of
// TDemandsThirdPeriodDataModule on cdsDemandThirdInfo (the demand) and cdsCombinedDemandsThird (its goods).
// Prices of the goods are unit prices without VAT; the demand's CurPrice and Cost are the lot's totals with
// VAT. The quotation conversions are the demands' (demands/QuotationConversions.h): one repricing asks each
// distinct conversion once, and a premium step asks all of its conversions at the same time before the
// arithmetic uses them in its own order, so the result is that of the one-by-one order.
#include "third_period/DemandsThirdPeriodDataModule.h"

#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"

#include <stdexcept>

using vemlo::MemTable;

namespace {

// Scope guard: calls f when the scope is left, by return or by exception. The price loops use it
// to put the goods cursor back even if a conversion throws half way. Since it runs in a
// destructor, which is noexcept by default, f itself must not throw or the program terminates.
template <class F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
// Lets `Finally back{[&] { ... }}` take its type from the lambda, whose type cannot be written
// out.
template <class F>
Finally(F) -> Finally<F>;

// Stands in SumAct, instead of an amount, when the VAT value is not a number.
const QString kNoVat = QStringLiteral("-");

std::string wire(const QString& s) { return s.toStdString(); }
// The terms go on one line: every carriage return and line feed pair becomes one blank.
std::string oneLine(const QString& s) { return QString(s).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toStdString(); }

} // namespace

// One price operation and the operations it runs inside: the conversions asked during it are asked once;
// when the outermost ends (also by an exception) they are forgotten and the item models are told.
class TDemandsThirdPeriodDataModule::Operation {
public:
    // Operations nest. In StepPremium the depth goes to 1, to 2 in SetGoodPremium, to 3 in the
    // premium handler and to 4 in ConveetVal, so the prefetched conversions stay usable by all of
    // these until the depth is back at 0.
    explicit Operation(TDemandsThirdPeriodDataModule& m) : m_(m) { ++m_.FOperationDepth; }
    ~Operation() {
        // Inner operations end silently, so the views are told once, when the tables agree with
        // each other, and not in the middle of a repricing.
        if (--m_.FOperationDepth == 0) {
            m_.FConversions->forget();
            m_.dsDemandThirdInfo.rowChanged(0);
            m_.dsCombinedDemandsThird.valuesChanged();
            m_.dsAlterDemandsThird.valuesChanged();
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TDemandsThirdPeriodDataModule& m_;
};

// A field handler detached for the scope; `attachAfter` attaches it at the end whatever it was before.
class TDemandsThirdPeriodDataModule::Detached {
public:
    // The flag is held by reference and must outlive this object. With attachAfter the remembered
    // state is true, so a handler that was off before the scope is on after it; otherwise nested
    // scopes each give back what they found.
    Detached(bool& flag, bool attachAfter = false) : flag_(flag), before_(attachAfter ? true : flag) { flag_ = false; }
    ~Detached() { flag_ = before_; }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    bool& flag_;
    bool before_;
};

QString TDemandsThirdPeriodDataModule::Currency() const {
    return cdsDemandThirdInfo.asString(QStringLiteral("Valuta"));
}

// Must build the same four values that ConveetVal builds for that premium. StepPremium prefetches
// with these, and a value that differed would make the later convert ask for a conversion that was
// not fetched. The target currency is the current row of cdsCurrencyThird, not the demand's Valuta
// text.
demands::TConversion TDemandsThirdPeriodDataModule::conversionFor(double premium) const {
    return demands::TConversion{premium, demands::TextNumber(cdsDemandThirdInfo.asString(QStringLiteral("Kotirovka"))),
                                cdsDemandThirdInfo.asString(QStringLiteral("CODEVALKOTIROVKA")),
                                cdsCurrencyThird.asString(QStringLiteral("ID"))};
}

void TDemandsThirdPeriodDataModule::priceStepChanged() {
    // Optional callback. The last argument is needRefresh and is passed as false.
    if (FCallbacks.SetPriceStep)
        FCallbacks.SetPriceStep(cdsDemandThirdInfo.asFloat(QStringLiteral("PriceStep")),
                                cdsDemandThirdInfo.asString(QStringLiteral("ActValue")), Currency(), false);
}

// --- recalculation and conversion ----------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::RecalcPrices(const QString& AActValue) {
    // Rebuilds the amounts in two passes: first each good's VAT amount and cost from its unit
    // price and quantity, then the demand's totals from the goods' columns. It writes the fields
    // directly and starts no field handler, so handlers can call it without looping. CurPrice of
    // the goods is read, not changed.
    Operation op(*this);
    MemTable& g = cdsCombinedDemandsThird;
    MemTable& d = cdsDemandThirdInfo;
    const QString currency = Currency();
    // Callers work on the current good and expect it to be still current afterwards, so its row is
    // remembered here.
    const int at = g.recNo();
    {
        Finally back{[&] { g.moveTo(at); }};
        const int fPrice = g.fieldIndex(QStringLiteral("CurPrice"));
        const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
        const int fSumAct = g.fieldIndex(QStringLiteral("SumAct"));
        const int fCost = g.fieldIndex(QStringLiteral("CostWithAct"));
        for (int i = 0; i < g.rowCount(); ++i) {
            g.moveTo(i);
            const double price = g.asFloat(fPrice), lot = g.asFloat(fLot);
            g.edit();
            g.setValue(fSumAct, ActAmountText(AActValue, currency, true, price, lot));
            g.setValue(fCost, CostWithActText(AActValue, currency, true, price, lot));
            g.post();
        }
    }
    // The totals are taken from SumAct and CostWithAct of the goods, so this part has to follow
    // the loop that posts them. The demand's ActValue is also set here, which makes the VAT passed
    // in the demand's own from now on.
    d.edit();
    d.setValue(QStringLiteral("ActValue"), AActValue);
    d.setValue(QStringLiteral("CurPrice"), double(SumColumnWithAct(QStringLiteral("CurPrice"), g, AActValue, currency)));
    d.setValue(QStringLiteral("SumAct"),
               demands::VatIsNumber(AActValue)
                   ? FormatFloatMask(CurrencyFormatMask(currency),
                                     SumColumnWithAct(QStringLiteral("SumAct"), g, AActValue, currency))
                         .trimmed()
                   : kNoVat);
    d.setValue(QStringLiteral("Cost"), double(SumColumnWithAct(QStringLiteral("CostWithAct"), g, AActValue, currency)));
    d.post();
    g.moveTo(at);
}

void TDemandsThirdPeriodDataModule::ConveetVal(const QString& val_in, const QString& val_out, double price,
                                               double p_Percent) {
    // Converts a price at a premium and writes the result to the demand's PriceOffer and to
    // CurPrice of the current good. Other goods are not touched, so a caller repricing a whole lot
    // has to move the cursor itself.
    Operation op(*this);
    // Note the order: TConversion takes the percent first, while this method takes it last. The
    // conversion comes before any edit, so if it throws, neither the demand nor the good has been
    // changed.
    const double to = FConversions->convert(demands::TConversion{p_Percent, price, val_in, val_out});
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    d.setValue(QStringLiteral("PriceOffer"), to);
    d.post();
    SetGoodCurPrice(to); // its handler, once attached, recalculates the lot
}

// Reprices the lot good by good, each at its own Premium, and refreshes the amounts in the goods'
// rows. The demand's totals are not rebuilt here; StepPremium calls RecalcPrices afterwards for
// that.
void TDemandsThirdPeriodDataModule::ChangeCurPriceInCombinedLot(int /*ARatio: no effect*/) {
    Operation op(*this);
    // ConveetVal writes through SetGoodCurPrice. With the handler attached, every good in the loop
    // would start a full recalculation of a lot that is only partly repriced. Afterwards the
    // handler is attached even if it was not before.
    Detached curPrice(FHandlers.curPrice, /*attachAfter*/ true);
    MemTable& g = cdsCombinedDemandsThird;
    const MemTable& d = cdsDemandThirdInfo;
    // The current good is remembered by its lot and good numbers and found again by them after the
    // loop.
    const qint64 numLot = g.asInteger(QStringLiteral("NumLot"));
    const qint64 idGood = g.asInteger(QStringLiteral("IdGood"));
    Finally reselect{[&] {
        g.locate({g.fieldIndex(QStringLiteral("NumLot")), g.fieldIndex(QStringLiteral("IdGood"))},
                 {QVariant(numLot), QVariant(idGood)});
    }};
    const QString codeFrom = d.asString(QStringLiteral("CODEVALKOTIROVKA"));
    const QString codeTo = cdsCurrencyThird.asString(QStringLiteral("ID"));
    const double kotirovka = demands::TextNumber(d.asString(QStringLiteral("Kotirovka")));
    const QString act = d.asString(QStringLiteral("ActValue"));
    const QString currency = Currency();
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        ConveetVal(codeFrom, codeTo, kotirovka, demands::TextNumber(g.asString(QStringLiteral("Premium"))));
        // Read after ConveetVal, which has just written the new CurPrice into this row; read
        // earlier, the amounts would be those of the old price.
        const double price = g.asFloat(QStringLiteral("CurPrice")), lot = g.asFloat(QStringLiteral("LotValue"));
        g.edit();
        g.setValue(QStringLiteral("SumAct"), ActAmountText(act, currency, true, price, lot));
        g.setValue(QStringLiteral("CostWithAct"), CostWithActText(act, currency, true, price, lot));
        g.post();
    }
}

// Moves the current good's premium by d price steps and reprices the lot. With a PriceStep of 0.5,
// d = -1 and a premium of 2 the new value is 0.5 * -1 + 2 = 1.5 before rounding. Nothing is
// changed when there is no current good.
void TDemandsThirdPeriodDataModule::StepPremium(int d, const QString& AActValue) {
    Operation op(*this);
    MemTable& g = cdsCombinedDemandsThird;
    if (!g.hasCurrent())
        return;
    const long double premium =
        RoundToCurrency(Currency(), cdsDemandThirdInfo.asFloat(QStringLiteral("PriceStep")) * d +
                                        demands::TextNumber(g.asString(QStringLiteral("Premium"))));
    const QString premiumText = ShortestFloatText(premium);
    {
        // Every conversion of this step at once: the premium handler's (the current good at its new
        // premium) and the repricing's (each good at its own premium, the current one at the new).
        const int fPremium = g.fieldIndex(QStringLiteral("Premium"));
        // Parsed back from the text instead of using the long double: the premium is stored as
        // text and later read with TextNumber, so this gives exactly the number the handler and
        // the repricing will ask for.
        const double stepped = demands::TextNumber(premiumText);
        std::vector<demands::TConversion> wanted;
        // If the handler is detached, SetGoodPremium only writes the field and needs no
        // conversion. When it is attached, this entry equals the current good's entry from the
        // loop below, so the list may hold the same conversion twice.
        if (FHandlers.premium)
            wanted.push_back(conversionFor(stepped));
        // The new premium is not in the table yet, so the current row takes `stepped` and the
        // others their stored text. Rows are read without moving the cursor, because g.recNo() is
        // compared on each pass.
        for (int i = 0; i < g.rowCount(); ++i)
            wanted.push_back(conversionFor(i == g.recNo() ? stepped : demands::TextNumber(g.rowAt(i).asString(fPremium))));
        FConversions->prefetch(wanted);
    }
    // The order matters: the premium has to be stored before the repricing reads it from the rows,
    // and the totals come last, from the repriced goods and with the VAT given by the caller.
    SetGoodPremium(premiumText);
    ChangeCurPriceInCombinedLot(d);
    RecalcPrices(AActValue);
}

// --- the counter-demand beside the lot, and its acceptance ------------------------------------------------

void TDemandsThirdPeriodDataModule::SetCurPriceAlter() {
    // Takes the counter-demand's totals from the goods, using the counter-demand's own VAT and
    // currency rather than the demand's. StartPrice and CurPrice both receive the total cost. With
    // no counter-demand nothing is written and no view is told.
    MemTable& alter = cdsAlterDemandsThird;
    if (alter.isEmpty())
        return;
    Operation op(*this);
    const QString vat = alter.asString(QStringLiteral("ActValue"));
    const QString currency = alter.asString(QStringLiteral("Valuta"));
    const demands::TAlterTotals totals =
        demands::CopyAlterPrices(cdsCombinedDemandsThird, cdsAlterCombinedDemandsThird, vat, currency);
    alter.edit();
    alter.setValue(QStringLiteral("StartPrice"), totals.cost);
    alter.setValue(QStringLiteral("CurPrice"), totals.cost);
    alter.setValue(QStringLiteral("SumAct"), demands::VatIsNumber(vat)
                                                 ? FormatFloatMask(CurrencyFormatMask(currency), totals.vat).trimmed()
                                                 : kNoVat);
    alter.post();
    alterChanged();
}

// Carries the shown counter-demand over to the own demand in the tables: terms, quantities, prices
// and premium. Nothing is sent here; UpdateEditDemand does the sending. It relies on CurPriceAlter
// and LotValueAlter of the goods being filled already.
void TDemandsThirdPeriodDataModule::ApplyAlterDemand() {
    const MemTable& alter = cdsAlterDemandsThird;
    if (!alter.hasCurrent())
        return;
    Operation op(*this);
    Detached demandLot(FHandlers.demandLotValue);
    Detached curPrice(FHandlers.curPrice, /*attachAfter*/ true);
    Detached goodsLot(FHandlers.goodsLotValue);
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    // Copied under the same field names in both tables. Cost is only provisional, as RecalcPrices
    // below replaces it with the sum over the goods. Valuta and ActValue must be in place before
    // that call, which works with both.
    for (const char* f : {"LotValue", "Cost", "Valuta", "Location", "IdUslPost", "DeliveryCondition", "UslOpl",
                          "DeliveryPeriod", "Act", "ActValue", "AddInformation"}) {
        const QString field = QString::fromLatin1(f);
        d.setValue(field, alter.value(field));
    }
    const QString premium = alter.asString(QStringLiteral("Premium"));
    d.setValue(QStringLiteral("CUR_PREMIUM"), premium);
    d.post();
    // UslOpl and DeliveryPeriod above are only the texts. The records go to the server beside the
    // demand, so they have to change together with the texts.
    FPaymentConditionThird = FAlterPaymentConditionThird;
    FDeliveryPeriodThird = FAlterDeliveryPeriodThird;

    MemTable& g = cdsCombinedDemandsThird;
    const int at = g.recNo();
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        g.edit();
        g.setValue(QStringLiteral("CurPrice"), g.asFloat(QStringLiteral("CurPriceAlter")));
        g.setValue(QStringLiteral("LotValue"), g.asFloat(QStringLiteral("LotValueAlter")));
        // The counter-demand has one premium for the lot, so every good gets the same text: "1.5"
        // there becomes "1.5" in CUR_PREMIUM and in each row.
        g.setValue(QStringLiteral("Premium"), premium);
        g.post();
    }
    g.moveTo(at);
    RecalcPrices(d.asString(QStringLiteral("ActValue")));
    // Called directly, so it runs although its flag is detached. For a lot without a base good it
    // puts the accepted lot quantity into the first good, recalculates and calls SetNewPrice; for
    // other lots it returns at once.
    cdsDemandThirdInfoLotValueChange();
}

// --- small operations --------------------------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::SetNewPrice() {
    // Makes the calculated prices the stated ones: Price of the demand becomes its Cost, and Price
    // of the goods their CurPrice. It must follow RecalcPrices, otherwise it copies the old Cost.
    // CheckDemandBeforAdd notices a changed price through this field.
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    d.setValue(QStringLiteral("Price"), d.asFloat(QStringLiteral("Cost")));
    d.post();
    demands::CopyGoodsField(cdsCombinedDemandsThird, QStringLiteral("CurPrice"), QStringLiteral("Price"));
}

// Sums the goods' quantities without moving the cursor; 10 and 20.5 give 30.5, and a lot without
// goods gives 0.
double TDemandsThirdPeriodDataModule::GetLotValue() const {
    const MemTable& g = cdsCombinedDemandsThird;
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    double sum = 0;
    for (int i = 0; i < g.rowCount(); ++i)
        sum += g.rowAt(i).asFloat(fLot);
    return sum;
}

void TDemandsThirdPeriodDataModule::SetNewLotValue() {
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    // Goods to demand is one direction, and cdsDemandThirdInfoLotValueChange is the other.
    // Starting that handler here could write the whole sum into the first good.
    const double sum = GetLotValue();
    d.edit();
    d.setValue(QStringLiteral("LotValue"), sum); // written here, so its handler does not start
    d.post();
}

// Shows the text of the payment record in the demand. FPaymentConditionThird must have its new
// value before the call; the record itself is sent by UpdateEditDemand.
void TDemandsThirdPeriodDataModule::SetPaymentCondition() {
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    d.setValue(QStringLiteral("UslOpl"), QString::fromStdString(FPaymentConditionThird.p_P_C_TEXT));
    d.post();
}

// The same for the delivery period: FDeliveryPeriodThird first, then this call, so that the text
// and the record sent agree.
void TDemandsThirdPeriodDataModule::SetDeliveryPeriod() {
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    d.setValue(QStringLiteral("DeliveryPeriod"), QString::fromStdString(FDeliveryPeriodThird.p_D_P_TEXT));
    d.post();
}

// --- snapshot and checks -----------------------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::SaveInfoDemand() {
    const MemTable& d = cdsDemandThirdInfo;
    demands::TDemandInfoClass& s = FDemandInfoClass;
    s.LotValue = d.asFloat(QStringLiteral("LotValue"));
    s.IdClient = d.asString(QStringLiteral("IdClient"));
    // The snapshot's PriceOffer holds the demand's Price, not its PriceOffer field; the comparison
    // uses the same pair.
    s.PriceOffer = d.asFloat(QStringLiteral("Price"));
    s.IdUslPost = d.asString(QStringLiteral("IdUslPost"));
    s.DeliveryCondition = d.asString(QStringLiteral("DeliveryCondition"));
    s.UslOpl = d.asString(QStringLiteral("UslOpl"));
    s.DeliveryPeriod = d.asString(QStringLiteral("DeliveryPeriod"));
    s.Valuta = d.asString(QStringLiteral("Valuta"));
    s.PriceStep = d.asFloat(QStringLiteral("PriceStep"));
    s.Act = d.asInteger(QStringLiteral("Act"));
    s.Location = d.asString(QStringLiteral("Location"));
    s.Cost = d.asFloat(QStringLiteral("Cost"));
    s.FundID = d.asInteger(QStringLiteral("Fund"));
}

// True means that something has changed since SaveInfoDemand, in the demand or in a good's price
// or quantity. Numbers are compared exactly, with no tolerance, so the smallest difference counts
// as a change. A new VAT rate is noticed through Act.
bool TDemandsThirdPeriodDataModule::CheckDemandBeforAdd() const {
    const MemTable& d = cdsDemandThirdInfo;
    const demands::TDemandInfoClass& s = FDemandInfoClass;
    if (s.LotValue != d.asFloat(QStringLiteral("LotValue")) || s.IdClient != d.asString(QStringLiteral("IdClient")) ||
        s.PriceOffer != d.asFloat(QStringLiteral("Price")) || s.IdUslPost != d.asString(QStringLiteral("IdUslPost")) ||
        s.DeliveryCondition != d.asString(QStringLiteral("DeliveryCondition")) ||
        s.UslOpl != d.asString(QStringLiteral("UslOpl")) || s.PriceStep != d.asFloat(QStringLiteral("PriceStep")) ||
        s.Valuta != d.asString(QStringLiteral("Valuta")) || s.Location != d.asString(QStringLiteral("Location")) ||
        s.Act != d.asInteger(QStringLiteral("Act")) ||
        s.DeliveryPeriod != d.asString(QStringLiteral("DeliveryPeriod")) ||
        s.FundID != d.asInteger(QStringLiteral("Fund")))
        return true;
    const MemTable& g = cdsCombinedDemandsThird;
    const int fBase = g.fieldIndex(QStringLiteral("CurPriceBase"));
    const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
    const int fLotBase = g.fieldIndex(QStringLiteral("LotValueBase"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    for (int i = 0; i < g.rowCount(); ++i) {
        const vemlo::RowView r = g.rowAt(i);
        if (r.asFloat(fBase) != r.asFloat(fCur) || r.asFloat(fLotBase) != r.asFloat(fLot))
            return true;
    }
    return false;
}

// Each good must have 0 < LotValue <= LotValueBase and a price above 0. With a base of 100, a
// quantity of 100 passes and 100.5 is refused. The first row that fails decides the message; on
// success, and for a lot without goods, the message is emptied.
bool TDemandsThirdPeriodDataModule::CheckLotValueByGoods(QString& AErrorMsg) const {
    const MemTable& g = cdsCombinedDemandsThird;
    const int fLotBase = g.fieldIndex(QStringLiteral("LotValueBase"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
    for (int i = 0; i < g.rowCount(); ++i) {
        const vemlo::RowView r = g.rowAt(i);
        if (r.asFloat(fLot) > r.asFloat(fLotBase)) {
            AErrorMsg = QStringLiteral("Количество товара больше допустимого");
            return false;
        }
        if (r.asFloat(fLot) <= 0) {
            AErrorMsg = QStringLiteral("Количество товара должно быть больше 0");
            return false;
        }
        if (r.asFloat(fCur) <= 0) {
            AErrorMsg = QStringLiteral("Текущая цена должна быть больше 0");
            return false;
        }
    }
    AErrorMsg.clear();
    return true;
}

// True means that the required terms are filled in, although the name suggests the reverse. Act is
// tested for null and not for zero, so an Act of 0 counts as filled.
bool TDemandsThirdPeriodDataModule::ChechDemandOnNull() const {
    const MemTable& d = cdsDemandThirdInfo;
    if (!d.hasCurrent())
        return false;
    return !d.asString(QStringLiteral("DeliveryCondition")).isEmpty() &&
           !d.asString(QStringLiteral("IdUslPost")).isEmpty() && !d.asString(QStringLiteral("UslOpl")).isEmpty() &&
           !d.asString(QStringLiteral("DeliveryPeriod")).isEmpty() && !d.isNull(d.fieldIndex(QStringLiteral("Act")));
}

// --- the correction --------------------------------------------------------------------------------------

QString TDemandsThirdPeriodDataModule::CorrectionRefusal(int periodState) const {
    // Returns the reason for refusing the correction, or an empty string when it may be sent. The
    // checks run in a fixed order and the first failure is the one reported.
    const MemTable& d = cdsDemandThirdInfo;
    if (periodState != trading::PeriodState::Active)
        return QStringLiteral("Период не активен");
    const double premium = demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM")));
    // Both bounds are excluded: 999.99 and -99.99 pass, 1000 and -100 do not. Written as a negated
    // range, it also refuses a value that is not a number; the two checks below do the same.
    if (!(premium < 1000 && premium > -100))
        return QStringLiteral("Значение \"Премия/скидка (%)\" должно быть в пределах от -99,99 до 999,99");
    if (!(d.asFloat(QStringLiteral("LotValue")) > 0))
        return QStringLiteral("Объем лота не может быть отрицательным либо нулевым");
    if (!(d.asFloat(QStringLiteral("Cost")) > 0))
        return QStringLiteral("Стоимость лота не может быть отрицательной либо нулевой");
    if (!CheckDemandBeforAdd())
        return QStringLiteral("Данные не изменились, заявка не принята");
    if (!ChechDemandOnNull())
        return QStringLiteral("Поля должны быть заполнеными");
    QString goods;
    if (!CheckLotValueByGoods(goods))
        return goods;
    return QString();
}

// The first name that matches, ignoring case, gives the ID. An unknown name falls back to the ID
// of the current currency row, and an empty list gives an empty string, so the result alone does
// not prove that the name was found.
QString TDemandsThirdPeriodDataModule::CurrencyIdByName(const QString& AName) const {
    const MemTable& c = cdsCurrencyThird;
    const int fValue = c.fieldIndex(QStringLiteral("Value"));
    const int fId = c.fieldIndex(QStringLiteral("ID"));
    for (int i = 0; i < c.rowCount(); ++i)
        if (c.rowAt(i).asString(fValue).compare(AName, Qt::CaseInsensitive) == 0)
            return c.rowAt(i).asString(fId);
    return c.hasCurrent() ? c.asString(fId) : QString();
}

// True when the currency was changed, false when the demand has it already. An unknown name or a
// missing demand throws before anything is edited.
bool TDemandsThirdPeriodDataModule::ChangeCurrency(const QString& name, const QString& AActValue) {
    MemTable& c = cdsCurrencyThird;
    MemTable& d = cdsDemandThirdInfo;
    // The demand is in that currency already. The shared LastCurrencyName alone cannot tell: another
    // demand, or the other screen's panel, may have been given that name last.
    if (d.hasCurrent() && name.compare(d.asString(QStringLiteral("Valuta")), Qt::CaseInsensitive) == 0) {
        LastCurrencyName = d.asString(QStringLiteral("Valuta"));
        return false;
    }
    Operation op(*this);
    const int fValue = c.fieldIndex(QStringLiteral("Value"));
    int row = -1;
    for (int i = 0; i < c.rowCount() && row < 0; ++i)
        if (c.rowAt(i).asString(fValue).compare(name, Qt::CaseInsensitive) == 0)
            row = i;
    if (row < 0 || !d.hasCurrent())
        throw std::runtime_error(QStringLiteral("Валюта «%1» не найдена в списке валют лота").arg(name).toStdString());
    // Kept for the rollback: both the currency row and the demand's Valuta are changed before the
    // conversion, because the handler it may start recalculates in the demand's currency and other
    // conversions take their target from the current currency row.
    const int wasRow = c.recNo();
    const QString wasName = d.asString(QStringLiteral("Valuta"));
    c.moveTo(row);
    d.edit();
    d.setValue(QStringLiteral("Valuta"), c.asString(fValue));
    d.post();
    try {
        ConveetVal(d.asString(QStringLiteral("CODEVALKOTIROVKA")), c.asString(QStringLiteral("ID")),
                   demands::TextNumber(d.asString(QStringLiteral("Kotirovka"))),
                   demands::TextNumber(cdsCombinedDemandsThird.asString(QStringLiteral("Premium"))));
    } catch (...) {
        // Nothing converted: the demand keeps the currency its prices are in.
        c.moveTo(wasRow);
        d.edit();
        d.setValue(QStringLiteral("Valuta"), wasName);
        d.post();
        throw;
    }
    // Totals first, then SetNewPrice, which reads them. LastCurrencyName is set last, so it keeps
    // its former value if a step before it throws.
    RecalcPrices(AActValue);
    SetNewPrice();
    LastCurrencyName = c.asString(fValue);
    return true;
}

// Gathers the record for the server from the two tables without changing them. The VAT value comes
// from the caller, not from the demand's ActValue field.
TDemandInfo TDemandsThirdPeriodDataModule::BuildEditDemand(const QString& AActValue) const {
    const MemTable& d = cdsDemandThirdInfo;
    auto str = [&](const char* f) { return d.asString(QString::fromLatin1(f)); };
    TDemandInfo r;
    r.p_ID_Demand = int(d.asInteger(QStringLiteral("IdDemand")));
    r.p_ID_GOOD = int(d.asInteger(QStringLiteral("IdGood")));
    r.p_BASE_GOOD = int(d.asInteger(QStringLiteral("BaseGood")));
    r.p_NUM_LOT = int(d.asInteger(QStringLiteral("NumLot")));
    // The direction follows the session: seller in an ordinary one, buyer in a reversed one. For
    // another session type it is not set here.
    if (CurrentSessionType == trading::SessionType::Ordinary)
        r.p_ID_Naprav = trading::Direction::Seller;
    else if (CurrentSessionType == trading::SessionType::Reversed)
        r.p_ID_Naprav = trading::Direction::Buyer;
    // p_PRICE is the lot's total from Cost, while the prices in the goods array below are unit
    // prices without VAT.
    r.p_PRICE = d.asFloat(QStringLiteral("Cost"));
    r.p_CUR_PRICE = d.asFloat(QStringLiteral("CurPrice"));
    r.p_PRICE_STEP = d.asFloat(QStringLiteral("PriceStep"));
    // Summed from the goods, so the quantity sent always agrees with the goods array, whatever the
    // demand's own LotValue says.
    r.p_LOT_VALUE = GetLotValue();
    r.p_CODE_TNVED = wire(str("CodeTNVED"));
    r.p_SORT = wire(str("Sort"));
    r.p_Location = wire(str("Location"));
    r.p_ADD_INFORMATION = wire(str("AddInformation"));
    r.p_NAME_GOOD = wire(str("NameGood"));
    r.p_DELIVERY_CONDITION = oneLine(str("DeliveryCondition"));
    r.p_DELIVERY_PERIOD = oneLine(str("DeliveryPeriod"));
    r.p_USL_OPL = oneLine(str("UslOpl"));
    r.p_NAME_SH = wire(str("EdIzm"));
    r.p_NAME_ENG = wire(str("Valuta"));
    r.p_CODE_VAL = wire(CurrencyIdByName(str("Valuta")));
    r.p_RegNumClient = wire(str("IdClient"));
    r.p_CUR_INCOTERM_DELIVERY = wire(str("IdUslPost"));
    r.p_PRICE_QUOTA = demands::TextNumber(str("Kotirovka"));
    r.p_CUR_RATE_BONUS_DISCOUNT = demands::TextNumber(str("CUR_PREMIUM"));
    r.p_ACT_Value = wire(AActValue);
    const MemTable& g = cdsCombinedDemandsThird;
    const int fId = g.fieldIndex(QStringLiteral("IdGood"));
    const int fPrice = g.fieldIndex(QStringLiteral("CurPrice"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    for (int i = 0; i < g.rowCount(); ++i) {
        const vemlo::RowView row = g.rowAt(i);
        r.p_Arr_TGoodInfo.push_back({int(row.asInteger(fId)), row.asFloat(fPrice), row.asFloat(fLot)});
    }
    return r; // p_ID_Fund is not sent
}

// Sends the correction and returns whether it went through. Errors derived from std::exception are
// reported here and give false. The interface is unlocked here only after such an error; after a
// successful send it is left locked.
bool TDemandsThirdPeriodDataModule::UpdateEditDemand(const QString& AActValue) {
    if (FCallbacks.LockInterface)
        FCallbacks.LockInterface(true);
    bool sent = true;
    // Unlike the demands screen, the correction is sent even while the details worker is busy.
    try {
        const TDemandInfo record = BuildEditDemand(AActValue);
        std::string errMsg;
        int errCode = 0;
        IBrovServer& server = MainClient();
        // A base good number below 1 means a lot of a single good, sent by the plain call; from 1
        // up it is a combined lot.
        if (record.p_BASE_GOOD < 1)
            server.EditEngDemand(record, FPaymentConditionThird, FDeliveryPeriodThird, FIdNewGood, FIdNewDemand,
                                 errMsg, errCode);
        else
            server.EditEngCombinedDemand(record, FPaymentConditionThird, FDeliveryPeriodThird, FIdNewGood,
                                         FIdNewDemand, errMsg, errCode);
        // Inside the try block, so an exception it throws for the server's error code is handled
        // like a failed call.
        CheckError(errCode, errMsg);
    } catch (const std::exception& e) {
        sent = false;
        reportError(e);
        if (FCallbacks.LockInterface)
            FCallbacks.LockInterface(false);
    }
    // If no new good number was returned, the list's current good is taken. This and the list
    // update run after a failed send too.
    if (FIdNewGood == 0 && cdsDemandsThird.hasCurrent())
        FIdNewGood = int(cdsDemandsThird.asInteger(QStringLiteral("IdGood")));
    UpdateDemandsThird(FrameNum());
    return sent;
}

// --- field handlers and the editors' writes ------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::cdsCombinedDemandsThirdPremiumChange() {
    // Follows a changed premium of the current good: converts the quotation at that premium, then
    // brings the demand's premium, totals and stated prices into line.
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    const QString premium = cdsCombinedDemandsThird.asString(QStringLiteral("Premium"));
    ConveetVal(d.asString(QStringLiteral("CODEVALKOTIROVKA")), cdsCurrencyThird.asString(QStringLiteral("ID")),
               demands::TextNumber(d.asString(QStringLiteral("Kotirovka"))), demands::TextNumber(premium));
    d.edit();
    d.setValue(QStringLiteral("CUR_PREMIUM"), premium);
    // An interim value: RecalcPrices on the next step replaces CurPrice with the sum over the
    // goods.
    d.setValue(QStringLiteral("CurPrice"), d.asFloat(QStringLiteral("PriceOffer")));
    d.post();
    RecalcPrices(d.asString(QStringLiteral("ActValue")));
    SetNewPrice();
    priceStepChanged();
}

// Follows a changed quantity of a good. With goods of 10 and 20, setting the first to 30 makes the
// demand's LotValue 50; the amounts, stated prices and price step follow from that.
void TDemandsThirdPeriodDataModule::cdsCombinedDemandsThirdLotValueChange() {
    Operation op(*this);
    SetNewLotValue();
    RecalcPrices(cdsDemandThirdInfo.asString(QStringLiteral("ActValue")));
    SetNewPrice();
    priceStepChanged();
}

// Follows a changed unit price. The price is kept as entered, with no conversion, and the premium
// stays as it was.
void TDemandsThirdPeriodDataModule::cdsCombinedDemandsThirdCurPriceChange() {
    Operation op(*this);
    RecalcPrices(cdsDemandThirdInfo.asString(QStringLiteral("ActValue")));
    SetNewPrice();
    priceStepChanged();
}

void TDemandsThirdPeriodDataModule::cdsDemandThirdInfoLotValueChange() {
    Operation op(*this);
    Detached goodsLot(FHandlers.goodsLotValue);
    const MemTable& list = cdsDemandsThird;
    MemTable& g = cdsCombinedDemandsThird;
    // A lot quantity can be passed down only when the lot has no base good, where it belongs to
    // the first good. For a combined lot there is no rule here for dividing it, so the goods keep
    // their quantities.
    if (!list.hasCurrent() || list.asInteger(QStringLiteral("BaseGood")) != 0 || g.rowCount() == 0)
        return;
    MemTable& d = cdsDemandThirdInfo;
    const int at = g.recNo();
    g.first();
    g.edit();
    g.setValue(QStringLiteral("LotValue"), d.asFloat(QStringLiteral("LotValue")));
    g.post();
    g.moveTo(at);
    RecalcPrices(d.asString(QStringLiteral("ActValue")));
    SetNewPrice();
}

// The setters from here on are the editors' way in: each posts the value first, because the
// handler reads it back from the table, and then runs the handler if it is attached. Writing a
// field directly skips the handler.
void TDemandsThirdPeriodDataModule::SetDemandLotValue(double value) {
    Operation op(*this);
    MemTable& d = cdsDemandThirdInfo;
    d.edit();
    d.setValue(QStringLiteral("LotValue"), value);
    d.post();
    if (FHandlers.demandLotValue)
        cdsDemandThirdInfoLotValueChange();
}

void TDemandsThirdPeriodDataModule::SetGoodLotValue(double value) {
    Operation op(*this);
    MemTable& g = cdsCombinedDemandsThird;
    g.edit();
    g.setValue(QStringLiteral("LotValue"), value);
    g.post();
    if (FHandlers.goodsLotValue)
        cdsCombinedDemandsThirdLotValueChange();
}

void TDemandsThirdPeriodDataModule::SetGoodPremium(const QString& value) {
    Operation op(*this);
    MemTable& g = cdsCombinedDemandsThird;
    g.edit();
    g.setValue(QStringLiteral("Premium"), value);
    g.post();
    // With the flag off, the text is stored and neither the price nor the demand's CUR_PREMIUM
    // follows.
    if (FHandlers.premium)
        cdsCombinedDemandsThirdPremiumChange();
}

void TDemandsThirdPeriodDataModule::SetGoodCurPrice(double value) {
    Operation op(*this);
    // ConveetVal ends here too, so a conversion recalculates the lot just as a typed price does,
    // unless curPrice is detached.
    writeGoodCurPrice(value);
    if (FHandlers.curPrice)
        cdsCombinedDemandsThirdCurPriceChange();
}

// The bare write to the current good, with no handler and no operation of its own: amounts and
// totals stay as they were until someone recalculates.
void TDemandsThirdPeriodDataModule::writeGoodCurPrice(double value) {
    MemTable& g = cdsCombinedDemandsThird;
    g.edit();
    g.setValue(QStringLiteral("CurPrice"), value);
    g.post();
}

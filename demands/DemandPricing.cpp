/*
 * Prices a lot and its goods in in-memory tables: it turns a quotation and a premium into each
 * good's price, works out VAT and costs as texts, and sums those into the demand's row. A value
 * entered through a setter is written first and may then start its field handler, which converts
 * the current good, calls RecalcPrices for the totals and copies the results into the price
 * columns. The tables and their current records are the shared state, so many methods act on
 * whichever good is current and a walk over the goods has to mind that position. Changing methods
 * run inside an Operation, and nested ones count as one. SaveInfoDemand must record the demand
 * before editing starts, since CheckDemandBeforAdd compares against it.
 */
#include "demands/DemandPricing.h"

#include "base/AppSettings.h"
#include "base/Utility.h"
#include "data/MemTable.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace demands {

namespace {

using vemlo::MemTable;

// Passes of the bid ceiling that can still be counted exactly (well inside a long double's integers).
constexpr long double kMaxSteps = 1e15L;

// This text answers a good whose converted offer is 0 or less in ChangePriceOfferInCombinedLot.
// The two below it tell the unsuccessful ends of SetMaxCost: a price would fall below 0, or there
// is no usable step.
const QString kZeroPriceText = QStringLiteral(
    "Цена одного или нескольких товаров в лоте становится меньше либо равна 0. Заявка не может быть подана");
const QString kNegativePriceText = QStringLiteral(
    "При указанном значении ставки НДС цена одного или нескольких товаров в лоте становится меньше 0. "
    "Заявка не может быть подана");
const QString kNoStepText = QStringLiteral(
    "При указанном значении ставки НДС стоимость лота превышает допустимую, а шаг цены равен 0. "
    "Заявка не может быть подана");

// Runs the function when the scope ends, also by an exception.
template <class F>
struct Finally {
    // The function is held by value, but the lambdas given to it capture by reference, so whatever
    // they use must be declared before the Finally object and outlive it. The function must not
    // throw: it runs in a destructor, where an escaping exception ends the program.
    F f;
    ~Finally() { f(); }
};
// Lets a use such as Finally back{[&] { ... }} deduce the lambda's type, which cannot be written
// out; C++17 does not deduce it for an aggregate without this guide.
template <class F>
Finally(F) -> Finally<F>;

QString numberText(long double v) {
    return ShortestFloatText(v);
}

} // namespace

// Drops all white space, tries the system's number format, and only if that fails reads the text
// with a point as the decimal sign. "1 234,5" becomes "1234,5" and, where the system refuses the
// comma, "1234.5". Text that neither way can read gives 0, so a caller that must tell it from a
// real 0 has to pass ok.
double TextNumber(const QString& text, bool* ok) {
    QString s = text;
    s.removeIf([](QChar c) { return c.isSpace(); });
    bool parsed = false;
    double v = ParseSystemFloat(s, &parsed);
    if (!parsed) {
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        v = QLocale::c().toDouble(s, &parsed);
    }
    if (ok)
        *ok = parsed;
    return parsed ? v : 0.0;
}

// Editing works on the current record, so the walk moves the cursor and puts it back at the end.
// Values pass through a floating-point number, so a text column used as the source is read as a
// number.
void CopyGoodsField(MemTable& g, const QString& from, const QString& to) {
    const int at = g.recNo();
    const int fFrom = g.fieldIndex(from);
    const int fTo = g.fieldIndex(to);
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        g.edit();
        g.setValue(fTo, g.asFloat(fFrom));
        g.post();
    }
    g.moveTo(at);
}

// Goods are matched by IdGood, not by position, and a good without a counterpart gets price 0 and
// quantity 0. The position in the goods table is restored afterwards.
TAlterTotals CopyAlterPrices(MemTable& g, const MemTable& alterGoods, const QString& vat, const QString& currency) {
    const int fId = g.fieldIndex(QStringLiteral("IdGood"));
    const int aId = alterGoods.fieldIndex(QStringLiteral("IdGood"));
    const int aCur = alterGoods.fieldIndex(QStringLiteral("CurPrice"));
    const int aLot = alterGoods.fieldIndex(QStringLiteral("LotValue"));
    const int fCurAlter = g.fieldIndex(QStringLiteral("CurPriceAlter"));
    const int fLotAlter = g.fieldIndex(QStringLiteral("LotValueAlter"));
    const int at = g.recNo();
    TAlterTotals totals;
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        const int row = alterGoods.find({aId}, {QVariant(g.asInteger(fId))});
        const double price = row < 0 ? 0.0 : alterGoods.rowAt(row).asFloat(aCur);
        const double quantity = row < 0 ? 0.0 : alterGoods.rowAt(row).asFloat(aLot);
        g.edit();
        g.setValue(fCurAlter, price);
        g.setValue(fLotAlter, quantity);
        g.post();
        // VAT is added up from the formatted amounts, so the total agrees with the amounts as
        // texts; a text that is not a number adds 0.
        totals.vat += TextNumber(ActAmountText(vat, currency, false, price, quantity));
    }
    // Has to follow the loop, because it sums the column the loop has just filled.
    totals.cost = double(SumColumnWithAct(QStringLiteral("CurPriceAlter"), g, vat, currency));
    g.moveTo(at);
    return totals;
}

// The VAT rate is kept as text and may hold something other than a number. This test decides
// whether lotVatText gives an amount or a dash, and whether StepOffer checks the ceiling.
bool VatIsNumber(const QString& act) {
    bool ok = false;
    ParseSystemFloat(act, &ok);
    return ok;
}

// One operation of the unit, with the operations it runs inside: conversions asked during it are asked
// once; when the outermost ends (also by an exception) the conversions are forgotten and the owner is
// told that the tables' values changed.
class TDemandPricing::Operation {
public:
    explicit Operation(TDemandPricing& p) : p_(p) { ++p_.operationDepth_; }
    // The conversions are dropped before the owner is told, and the depth is already 0 by then. An
    // operation started from valuesChanged is therefore a new outermost one and notifies again, so
    // that callback must not start one unconditionally. It must not throw either, as it runs in a
    // destructor.
    ~Operation() {
        if (--p_.operationDepth_ == 0) {
            p_.conversions_.forget();
            if (p_.ctx_.valuesChanged)
                p_.ctx_.valuesChanged();
        }
    }
    // A copy would lower the depth a second time for a single increase and end the outer operation
    // early.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TDemandPricing& p_;
};

// The header callback keeps a reference to the context, so the context must outlive this object.
TDemandPricing::TDemandPricing(TDemandTables tables, TDemandContext& context)
    : t_(tables), ctx_(context), conversions_(context.server, context.header, [&context] { context.sendHeader(); },
                                              context.prefetchConversions) {}

TDemandPricing::~TDemandPricing() = default;

QString TDemandPricing::caption() const {
    return ctx_.settings.AppCaption();
}

QString TDemandPricing::Currency() const {
    return t_.cdsDemandInfo.asString(QStringLiteral("Valuta"));
}

// Depends on the current record of the currency table: moving it changes the target of the
// conversions that follow.
QString TDemandPricing::chosenCurrencyId() const {
    return t_.cdsCurrency.asString(QStringLiteral("ID"));
}

// Builds the same four values that ReplaceKotirovka passes to ConveetVal. They have to stay equal,
// or a prefetched conversion would not be the one asked for later.
TConversion TDemandPricing::conversionFor(double price, double percent) const {
    return TConversion{percent, price, t_.cdsDemandInfo.asString(QStringLiteral("CODEVALKOTIROVKA")),
                       chosenCurrencyId()};
}

// --- conversions ---------------------------------------------------------------------------------------

double TDemandPricing::convert(const TConversion& c) {
    // Called alone, this is an outermost operation, so its result is forgotten on return; inside
    // another operation it is kept until that one ends.
    Operation scope(*this);
    return conversions_.convert(c);
}

void TDemandPricing::prefetch(const std::vector<TConversion>& wanted) {
    // Opens no operation of its own, since one would forget the fetched conversions as soon as it
    // returned. Callers must already be inside an Operation.
    conversions_.prefetch(wanted);
}

void TDemandPricing::ConveetVal(const QString& val_in, const QString& val_out, double price, double p_Percent) {
    Operation scope(*this);
    const bool attached = handlers_.kotirovka;
    // While this is off, SetKotirovka writes its value without starting a repricing. The previous
    // setting is put back, not simply switched on, so a handler that was detached stays detached.
    handlers_.kotirovka = false;
    Finally restore{[&] { handlers_.kotirovka = attached; }};
    // The conversion comes before any edit, so if it throws, neither table has been touched.
    const double to = convert(TConversion{p_Percent, price, val_in, val_out});
    MemTable& g = t_.cdsCombinedDemands;
    g.edit();
    g.setValue(QStringLiteral("PriceOffer"), to);
    g.setValue(QStringLiteral("CurPrice"), to);
    g.post();
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    // The demand now holds the unit price of one good, not the price of the lot. RecalcPrices
    // called with AEdit false replaces it with the lot's total, except in a correction.
    d.setValue(QStringLiteral("PriceOffer"), to);
    d.post();
}

// Uses the premium of the current good and writes to that good, so the caller selects the good
// first. The other goods keep their prices.
void TDemandPricing::ReplaceKotirovka() {
    Operation scope(*this);
    const MemTable& d = t_.cdsDemandInfo;
    ConveetVal(d.asString(QStringLiteral("CODEVALKOTIROVKA")), chosenCurrencyId(),
               TextNumber(d.asString(QStringLiteral("Kotirovka"))),
               TextNumber(t_.cdsCombinedDemands.asString(QStringLiteral("Premium"))));
}

// --- arithmetic ----------------------------------------------------------------------------------------

void TDemandPricing::setGoodCosts(int priceField, const QString& act, const QString& currency) {
    // Works on the current good. The price column is a parameter because the costs come from
    // CurPrice in RecalcPrices but from PriceOffer while an offer is being changed. The texts
    // written here are what the lot's totals are summed from.
    MemTable& g = t_.cdsCombinedDemands;
    const double price = g.asFloat(priceField);
    const double lot = g.asFloat(QStringLiteral("LotValue"));
    g.edit();
    g.setValue(QStringLiteral("SumAct"), ActAmountText(act, currency, true, price, lot));
    g.setValue(QStringLiteral("CostWithAct"), CostWithActText(act, currency, true, price, lot));
    g.post();
}

QString TDemandPricing::lotVatText(long double sum, const QString& act, const QString& currency) const {
    return VatIsNumber(act) ? FormatFloatMask(CurrencyFormatMask(currency), sum) : QStringLiteral("-");
}

// Finds the good by its key and not by record number. It is used where the walk goes through other
// methods that move the cursor themselves.
void TDemandPricing::reselectGood(qint64 numLot, qint64 idGood) {
    MemTable& g = t_.cdsCombinedDemands;
    g.locate({g.fieldIndex(QStringLiteral("NumLot")), g.fieldIndex(QStringLiteral("IdGood"))},
             {QVariant(numLot), QVariant(idGood)});
}

// First renews the costs of every good from its CurPrice, then the lot's row from those costs, in
// that order because the sums read the columns just written. With one good at 100, quantity 2 and
// VAT 20, the cost is 200 + 40 = 240.
void TDemandPricing::RecalcPrices(bool AEdit, const QString& AActValue) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    MemTable& d = t_.cdsDemandInfo;
    const QString currency = Currency();
    const int at = g.recNo();
    // Also undoes the move to the last good made below when AEdit is set.
    Finally back{[&] { g.moveTo(at); }};
    const int curPrice = g.fieldIndex(QStringLiteral("CurPrice"));
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        setGoodCosts(curPrice, AActValue, currency);
    }
    d.edit();
    d.setValue(QStringLiteral("ActValue"), AActValue);
    // With AEdit the demand's CurPrice is the sum over the CurPrice column and the total with VAT
    // goes to Cost. Without it the total with VAT goes to CurPrice and Cost keeps its old value.
    if (AEdit) {
        d.setValue(QStringLiteral("CurPrice"), double(SumColumnWithAct(QStringLiteral("CurPrice"), g, AActValue, currency)));
        // The lot shows a single premium, and it is taken from the last good.
        g.last();
        d.setValue(QStringLiteral("CUR_PREMIUM"), g.asString(QStringLiteral("Premium")));
    }
    d.setValue(QStringLiteral("SumAct"),
               lotVatText(SumColumnWithAct(QStringLiteral("SumAct"), g, AActValue, currency),
                          d.asString(QStringLiteral("ActValue")), currency));
    const double lotCost = double(SumColumnWithAct(QStringLiteral("CostWithAct"), g, AActValue, currency));
    d.setValue(AEdit ? QStringLiteral("Cost") : QStringLiteral("CurPrice"), lotCost);
    // Outside a correction the demand's offer is the whole lot with VAT, as the server gives it in the
    // details and takes it back: a conversion leaves one good's unit price there, which a bid's checks
    // against the current value and the ceiling must not see.
    if (!AEdit && ctx_.actionMode() != trading::ActionMode::Correction)
        d.setValue(QStringLiteral("PriceOffer"), lotCost);
    d.post();
}

// Converts only the first good, with that good's own premium, and renews its costs; then the good
// that was current is selected again. The lot's totals are left to a following RecalcPrices.
void TDemandPricing::ChangeCurPriceInCombinedLot(int /*ARatio: no effect*/) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    const qint64 numLot = g.asInteger(QStringLiteral("NumLot"));
    const qint64 idGood = g.asInteger(QStringLiteral("IdGood"));
    Finally back{[&] { reselectGood(numLot, idGood); }};
    g.first();
    ReplaceKotirovka();
    setGoodCosts(g.fieldIndex(QStringLiteral("CurPrice")), t_.cdsDemandInfo.asString(QStringLiteral("ActValue")),
                 Currency());
}

void TDemandPricing::ChangePriceOfferInCombinedLot(int ARatio, bool ACheckMaxCost, double Price) {
    MemTable& d = t_.cdsDemandInfo;
    MemTable& g = t_.cdsCombinedDemands;
    // With a ceiling of 1000 and a price of 1010, a step up ends here with nothing changed while a
    // step down goes on. A price of exactly 1000 may still be raised.
    if (ACheckMaxCost && d.asFloat(QStringLiteral("MaxCost")) < Price && ARatio > 0)
        return; // an offer above the ceiling may not be raised further
    Operation scope(*this);
    const qint64 numLot = g.asInteger(QStringLiteral("NumLot"));
    const qint64 idGood = g.asInteger(QStringLiteral("IdGood"));
    Finally back{[&] { reselectGood(numLot, idGood); }};
    const double kotirovka = TextNumber(d.asString(QStringLiteral("Kotirovka")));
    const int premium = g.fieldIndex(QStringLiteral("Premium"));
    {
        // The goods differ only in their premiums, so all their conversions are collected first
        // and the loop below finds them ready instead of asking one at a time.
        std::vector<TConversion> wanted;
        for (int i = 0; i < g.rowCount(); ++i)
            wanted.push_back(conversionFor(kotirovka, TextNumber(g.rowAt(i).asString(premium))));
        prefetch(wanted);
    }
    const QString act = d.asString(QStringLiteral("ActValue"));
    const QString currency = Currency();
    const int priceOffer = g.fieldIndex(QStringLiteral("PriceOffer"));
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        const QString goodPremium = g.asString(premium);
        ReplaceKotirovka();
        d.edit();
        // Rewritten for each good, so after a full pass the demand keeps the premium of the last
        // one.
        d.setValue(QStringLiteral("CUR_PREMIUM"), goodPremium);
        d.post();
        // One good at 0 or less stops the whole lot: SetMaxCurPrice resets the offers of all
        // goods, including those already converted, and the lot's SumAct is not rewritten here.
        if (g.asFloat(priceOffer) <= 0) {
            ctx_.dialogs.information(caption(), kZeroPriceText);
            SetMaxCurPrice();
            return;
        }
        setGoodCosts(priceOffer, act, currency);
    }
    d.edit();
    d.setValue(QStringLiteral("SumAct"), lotVatText(SumColumnWithAct(QStringLiteral("SumAct"), g, act, currency), act, currency));
    d.post();
}

// Lowers all goods by the same number k of whole price steps, the smallest that brings the lot's
// total with VAT down to MaxCost. With one good at 100, quantity 10, VAT 20, step 5 and a ceiling
// of 1100, the totals are 1200, 1140 and 1080, so k is 2 and the price 90. It finds k by a search,
// so a tiny step does not mean a long loop.
void TDemandPricing::SetMaxCost(const QString& AActValue) {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    MemTable& g = t_.cdsCombinedDemands;
    const QString currency = Currency();
    const int decimals = CurrencyDecimals(currency);
    const long double vat = ParseSystemFloat(AActValue);
    const long double maxCost = d.asFloat(QStringLiteral("MaxCost"));
    const long double step = d.asFloat(QStringLiteral("PriceStep"));
    // Read before anything is written, because it later decides whether prices may stay untouched.
    const long double offerBefore = d.asFloat(QStringLiteral("PriceOffer"));
    const int fOffer = g.fieldIndex(QStringLiteral("PriceOffer"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    const int n = g.rowCount();
    std::vector<long double> start(n), lot(n);
    for (int i = 0; i < n; ++i) {
        start[i] = g.rowAt(i).asFloat(fOffer);
        lot[i] = g.rowAt(i).asFloat(fLot);
        // A value that is not a number makes comparisons false: the total would pass as fitting
        // the ceiling, and the search for a negative price would never end.
        if (!std::isfinite(start[i]) || !std::isfinite(lot[i]))
            throw soap::GeneralError(QStringLiteral("Цена или количество товара %1 лота не является числом").arg(i + 1));
    }
    if (!std::isfinite(maxCost) || !std::isfinite(vat))
        throw soap::GeneralError(QStringLiteral("Предельная стоимость лота или ставка НДС не является числом"));
    // The k-th price of a good is its offer less k whole steps, rounded to the currency; its cost with
    // VAT is computed as CostWithActText does.
    // The lot's total is what RecalcPrices makes of the goods' CostWithAct texts, whose mask may keep
    // fewer decimals than the currency has: the lot is checked as it is sent.
    const QString mask = CurrencyFormatMask(currency);
    // Counts the characters after the point: the mask "0.00" has size 4 and its point at index 1,
    // which gives 2. A mask without a point gives 0.
    const int shownDecimals = mask.contains(QLatin1Char('.')) ? int(mask.size() - mask.indexOf(QLatin1Char('.')) - 1) : 0;
    // The price is computed from the starting offer for any k, not from the previous pass, so
    // rounding errors do not pile up and the search can jump to any k.
    auto price = [&](int i, long double k) { return RoundToDecimals(decimals, start[i] - k * step); };
    auto total = [&](long double k) {
        long double sum = 0;
        for (int i = 0; i < n; ++i) {
            // The order of rounding matters: first the amount without VAT, then the cost with VAT,
            // then the shown decimals. Rounding only the final sum could differ from the total
            // RecalcPrices writes and pass a lot that is over the ceiling.
            const long double r = RoundToDecimals(decimals, price(i, k) * lot[i]);
            const long double cost = RoundToDecimals(decimals, r + vat * r / 100);
            sum += decimals > shownDecimals ? RoundToDecimals(shownDecimals, cost) : cost;
        }
        return sum;
    };

    // Fits means k steps are enough, possibly none. Negative means a price would drop below 0
    // before the lot fits. NoStep means the lot is too dear and no usable step exists to lower it.
    enum class End { Fits, Negative, NoStep } end = End::Fits;
    long double k = 0;
    if (total(0) > maxCost) {
        // A step so small against a price that it cannot lower it in any countable number of passes
        // counts as no step.
        bool countable = std::isfinite(step) && step > 0;
        for (int i = 0; countable && i < n; ++i)
            countable = std::fabs(start[i]) / step < kMaxSteps;
        if (!countable) {
            end = End::NoStep;
        } else {
            // The first pass in which some price falls below 0 ends the lowering.
            long double negative = -1;
            // For each good, kn becomes the smallest count of steps that makes its price negative,
            // and the lowest kn of all goods is kept. For a price of 100 and a step of 5 the
            // estimate is 20, which gives exactly 0, so it moves on to 21.
            for (int i = 0; i < n; ++i) {
                // About start / step steps; the rounding can move the first negative price by one.
                long double kn = std::max(1.0L, std::floor(start[i] / step));
                for (int t = 0; t < 4 && kn > 1 && price(i, kn - 1) < 0; ++t)
                    --kn;
                for (int t = 0; t < 4 && !(price(i, kn) < 0); ++t)
                    ++kn;
                // Confirms that kn is negative and its predecessor is not. This can fail when the
                // step is finer than the currency's decimals: with a step of 0.0001 and two
                // decimals, a price of 0 stays 0.00 for many passes.
                if (!(price(i, kn) < 0) || (kn > 1 && price(i, kn - 1) < 0)) {
                    // The estimate missed (a price far from its steps): bracket and halve.
                    long double lo = 0, hi = 1;
                    // Doubles hi until the price there is negative. From then on the price at lo
                    // is not negative and the one at hi is, and the halving keeps it so until they
                    // are neighbours.
                    while (!(price(i, hi) < 0))
                        lo = hi, hi *= 2;
                    while (hi - lo > 1) {
                        const long double mid = std::floor((lo + hi) / 2);
                        (price(i, mid) < 0 ? hi : lo) = mid;
                    }
                    kn = hi;
                }
                if (negative < 0 || kn < negative)
                    negative = kn;
            }
            // negative - 1 is the last pass with no price below 0, so if even that total is too
            // high, nothing fits. As total(0) is over the ceiling here, getting past this test
            // means negative is at least 2, which keeps the bounds of the clamp below in order.
            if (n == 0 || total(negative - 1) > maxCost) {
                end = End::Negative;
            } else {
                // The least number of steps that fits: the total falls as the prices do, by about
                // `slope` a step, so the search starts from that estimate and widens from it.
                long double slope = 0;
                for (int i = 0; i < n; ++i)
                    slope += step * lot[i] * (1 + vat / 100);
                // From here total(lo) is above the ceiling and total(hi) is not. Each change of
                // either bound must keep that, since the answer is hi once the two are neighbours.
                long double lo = 0, hi = negative - 1;
                // With no positive slope, as when all quantities are 0, there is nothing to divide
                // by and the plain halving below does the work. In the example of 1200 against
                // 1100 the slope is 5 * 10 * 1.2 = 60 and the guess is 2.
                if (slope > 0) {
                    const long double guess =
                        std::clamp(std::ceil((total(0) - maxCost) / slope), lo + 1, hi);
                    const bool above = total(guess) > maxCost;
                    (above ? lo : hi) = guess;
                    // Moves away from the guess by 1, 2, 4 and so on, towards the side where the
                    // answer must lie, until the ceiling is crossed or the old bound is reached. A
                    // good guess so costs only a few totals.
                    for (long double width = 1; hi - lo > 1; width *= 2) {
                        if (above) {
                            const long double probe = std::min(hi, guess + width);
                            if (probe >= hi || !(total(probe) > maxCost)) {
                                hi = std::min(hi, probe);
                                break;
                            }
                            lo = probe;
                        } else {
                            const long double probe = std::max(lo, guess - width);
                            if (probe <= lo || total(probe) > maxCost) {
                                lo = std::max(lo, probe);
                                break;
                            }
                            hi = probe;
                        }
                    }
                }
                // Closes whatever gap is left between the bounds; after an exact guess there is
                // usually none.
                while (hi - lo > 1) {
                    const long double mid = std::floor((lo + hi) / 2);
                    (total(mid) > maxCost ? lo : hi) = mid;
                }
                k = hi;
            }
        }
    }

    // k can be 0 although the demand's own offer is above the ceiling. Then the goods' prices are
    // still written below, rounded but not lowered, so that the offer is rebuilt from them.
    if (end == End::Fits && k == 0 && !(offerBefore > maxCost)) {
        // The demand's offer is within its ceiling and nothing had to be lowered: no price is touched
        // (on new details the goods' offer column holds their premium, not a price).
    } else if (end == End::Fits) {
        const int fPrice = g.fieldIndex(QStringLiteral("Price"));
        const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
        for (int i = 0; i < n; ++i) {
            g.moveTo(i);
            // Uses the starting offers saved at the top, so the writes in this loop do not affect
            // the prices of later goods.
            const double p = double(price(i, k));
            g.edit();
            g.setValue(fOffer, p);
            g.setValue(fPrice, p);
            g.setValue(fCur, p);
            g.post();
        }
    } else {
        ctx_.dialogs.information(caption(), end == End::Negative ? kNegativePriceText : kNoStepText);
        SetMaxCurPrice();
        // The offer as it now stands is what would be sent.
        const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
        // SetMaxCurPrice sets PriceOffer and Price but not CurPrice, and CurPrice is what
        // RecalcPrices works from.
        for (int i = 0; i < n; ++i) {
            g.moveTo(i);
            g.edit();
            g.setValue(fCur, g.asFloat(fOffer));
            g.post();
        }
    }
    RecalcPrices(false, AActValue); // the offer is the lot as lowered
}

// Resets the goods' PriceOffer and Price from the stored MaxCurPrice column, which itself is only
// read.
void TDemandPricing::SetMaxCurPrice() {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    const MemTable& list = t_.cdsDemands;
    const bool bids = list.hasCurrent() && list.asInteger(QStringLiteral("BuyCount")) > 0;
    // One price step is taken off only for a purchase bid on a lot that already has bids;
    // otherwise the goods return to the stored price itself.
    const double step = bids && ctx_.actionMode() == trading::ActionMode::PurchaseBid
                            ? t_.cdsDemandInfo.asFloat(QStringLiteral("PriceStep"))
                            : 0.0;
    const int fMax = g.fieldIndex(QStringLiteral("MaxCurPrice"));
    const int fOffer = g.fieldIndex(QStringLiteral("PriceOffer"));
    const int fPrice = g.fieldIndex(QStringLiteral("Price"));
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        const double max = g.asFloat(fMax);
        // A price of 100 with a step of 5 becomes 95, but a price of 5 stays 5, since taking the
        // step off would leave 0.
        const double v = max - step > 0 ? max - step : max;
        g.edit();
        g.setValue(fOffer, v);
        g.setValue(fPrice, v);
        g.post();
    }
}

// Stores the current prices as the level SetMaxCurPrice returns to, so it has to run while
// CurPrice still holds the prices wanted as that level.
void TDemandPricing::SaveMaxCurPrice() {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    const int fMax = g.fieldIndex(QStringLiteral("MaxCurPrice"));
    const int fCur = g.fieldIndex(QStringLiteral("CurPrice"));
    for (int i = 0; i < g.rowCount(); ++i) {
        g.moveTo(i);
        g.edit();
        g.setValue(fMax, g.asFloat(fCur));
        g.post();
    }
}

void TDemandPricing::postDemand() {
    t_.cdsDemandInfo.post();
}

void TDemandPricing::SetNewPrice() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("Price"), d.asFloat(QStringLiteral("PriceOffer")));
    postDemand();
}

// Overwrites the Price that SetNewPrice sets, so where both are called the later one decides.
void TDemandPricing::SetNewCost() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("Price"), d.asFloat(QStringLiteral("Cost")));
    postDemand();
    CopyGoodsField(t_.cdsCombinedDemands, QStringLiteral("CurPrice"), QStringLiteral("Price"));
}

void TDemandPricing::SetNewPriceOffer() {
    Operation scope(*this);
    CopyGoodsField(t_.cdsCombinedDemands, QStringLiteral("PriceOffer"), QStringLiteral("Price"));
}

// Reads the rows without moving the cursor, so it can be called in the middle of an edit sequence.
// An empty lot gives 0.
double TDemandPricing::GetLotValue() {
    const MemTable& g = t_.cdsCombinedDemands;
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    double sum = 0;
    for (int i = 0; i < g.rowCount(); ++i)
        sum += g.rowAt(i).asFloat(fLot);
    return sum;
}

// Writes the field directly and not through SetDemandLotValue: that setter's handler would put the
// sum of all goods into the first good's quantity.
void TDemandPricing::SetNewLotValue() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    const double sum = GetLotValue();
    d.edit();
    d.setValue(QStringLiteral("LotValue"), sum);
    postDemand();
}

void TDemandPricing::SetPaymentCondition() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("UslOpl"), QString::fromStdString(ctx_.paymentCondition.p_P_C_TEXT));
    postDemand();
}

void TDemandPricing::SetDeliveryPeriod() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("DeliveryPeriod"), QString::fromStdString(ctx_.deliveryPeriod.p_D_P_TEXT));
    postDemand();
}

// Does nothing without a current counter-demand. Otherwise its goods' prices are copied beside the
// lot's own, and the total becomes both its StartPrice and its CurPrice.
void TDemandPricing::FillAlterPrices() {
    Operation scope(*this);
    MemTable& alter = t_.cdsAlterDemands;
    MemTable& alterGoods = t_.cdsAlterCombinedDemands;
    MemTable& g = t_.cdsCombinedDemands;
    if (!alter.hasCurrent())
        return;
    const QString vat = alter.asString(QStringLiteral("ActValue"));
    const QString currency = alter.asString(QStringLiteral("Valuta"));
    const TAlterTotals totals = CopyAlterPrices(g, alterGoods, vat, currency);
    alter.edit();
    alter.setValue(QStringLiteral("StartPrice"), totals.cost);
    alter.setValue(QStringLiteral("CurPrice"), totals.cost);
    alter.setValue(QStringLiteral("SumAct"), lotVatText(totals.vat, vat, currency));
    alter.post();
}

// --- step operations -------------------------------------------------------------------------------------

void TDemandPricing::StepPremium(int d, const QString& panelActValue) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    const MemTable& demand = t_.cdsDemandInfo;
    const QString currency = Currency();
    // Moves the current good's premium by d price steps: a premium of 1.5 with a step of 0.5 and d
    // of 2 becomes 2.5. A premium that is not a number counts as 0.
    const long double premium =
        RoundToCurrency(currency, demand.asFloat(QStringLiteral("PriceStep")) * d +
                                      TextNumber(g.asString(QStringLiteral("Premium"))));
    const QString premiumText = numberText(premium);
    {
        // The handler converts the current good with its new premium, the repricing the first good with
        // its own: both at once.
        const double kotirovka = TextNumber(demand.asString(QStringLiteral("Kotirovka")));
        std::vector<TConversion> wanted;
        if (handlers_.premium)
            wanted.push_back(conversionFor(kotirovka, TextNumber(premiumText)));
        // If the first good is the current one, its premium will already be the new one when it is
        // repriced, so the new value is fetched and not the one still in the table.
        const double firstPremium = g.recNo() == 0 ? TextNumber(premiumText)
                                                   : TextNumber(g.rowAt(0).asString(g.fieldIndex(QStringLiteral("Premium"))));
        wanted.push_back(conversionFor(kotirovka, firstPremium));
        prefetch(wanted);
    }
    // The premium has to be written first, because repricing the first good reads it from the
    // table. RecalcPrices comes last and turns the goods' prices into the lot's totals.
    SetGoodPremium(premiumText);
    ChangeCurPriceInCombinedLot(trading::PeriodType::First == ctx_.periodData.per_ID_Type_Period ? 0 : d);
    RecalcPrices(true, panelActValue);
}

void TDemandPricing::StepOffer(int d, const QString& panelActValue) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    MemTable& demand = t_.cdsDemandInfo;
    const QString currency = Currency();
    // The ceiling holds back a step only for a purchase bid in a reversed session whose
    // BaseActValue is not a number. In other cases the offer may pass it here.
    const bool checkMax = ctx_.actionMode() == trading::ActionMode::PurchaseBid &&
                          ctx_.sessionType() == trading::SessionType::Reversed &&
                          !VatIsNumber(demand.asString(QStringLiteral("BaseActValue")));
    const long double premium =
        RoundToCurrency(currency, demand.asFloat(QStringLiteral("PriceStep")) * d +
                                      TextNumber(g.asString(QStringLiteral("Premium"))));
    const QString premiumText = numberText(premium);
    const double kotirovka = TextNumber(demand.asString(QStringLiteral("Kotirovka")));
    {
        // Every conversion of this step at once: the handler's (current good) and the lot's (each good
        // with its own premium, the current one with the new).
        const int fPremium = g.fieldIndex(QStringLiteral("Premium"));
        std::vector<TConversion> wanted;
        for (int i = 0; i < g.rowCount(); ++i)
            wanted.push_back(conversionFor(
                kotirovka, i == g.recNo() ? TextNumber(premiumText) : TextNumber(g.rowAt(i).asString(fPremium))));
        // Foresees the early return of ChangePriceOfferInCombinedLot, which converts no goods when
        // blocked. The premium handler may still change the offer before the real test, but a
        // wrong forecast only affects what is fetched ahead, not the result.
        const bool blocked = checkMax && demand.asFloat(QStringLiteral("MaxCost")) <
                                             demand.asFloat(QStringLiteral("PriceOffer")) && d > 0;
        if (blocked && !handlers_.premium)
            wanted.clear();
        else if (blocked)
            wanted = {conversionFor(kotirovka, TextNumber(premiumText))};
        prefetch(wanted);
    }
    SetGoodPremium(premiumText);
    const double p = TextNumber(g.asString(QStringLiteral("Premium")));
    // The premium is a percentage on the quotation: 200 with a premium of 5 gives 210. No currency
    // conversion is applied, and the value lasts only if the call below stops at the ceiling;
    // otherwise the converted price replaces it.
    const double offer = double(RoundToCurrency(currency, kotirovka * p / 100 + kotirovka));
    g.edit();
    g.setValue(QStringLiteral("PriceOffer"), offer);
    g.setValue(QStringLiteral("CurPrice"), offer);
    g.post();
    // The demand's offer is read again here, after SetGoodPremium, whose handler may have changed
    // it.
    ChangePriceOfferInCombinedLot(d, checkMax, demand.asFloat(QStringLiteral("PriceOffer")));
    RecalcPrices(false, panelActValue);
}

// --- snapshot and checks -----------------------------------------------------------------------------

void TDemandPricing::SaveInfoDemand() {
    const MemTable& d = t_.cdsDemandInfo;
    // Must cover the same fields CheckDemandBeforAdd compares: a field added to one and not the
    // other is either never checked or compared with a value that was never saved.
    TDemandInfoClass& s = FDemandInfoClass;
    s.LotValue = d.asFloat(QStringLiteral("LotValue"));
    s.IdClient = d.asString(QStringLiteral("IdClient"));
    s.PriceOffer = d.asFloat(QStringLiteral("PriceOffer"));
    s.IdUslPost = d.asString(QStringLiteral("IdUslPost"));
    s.DeliveryCondition = d.asString(QStringLiteral("DeliveryCondition"));
    s.UslOpl = d.asString(QStringLiteral("UslOpl"));
    s.DeliveryPeriod = d.asString(QStringLiteral("DeliveryPeriod"));
    s.Location = d.asString(QStringLiteral("Location"));
    s.Price = d.asFloat(QStringLiteral("Price"));
    s.Cost = d.asFloat(QStringLiteral("Cost"));
    s.FundID = d.asInteger(QStringLiteral("Fund"));
}

// Returns true when something differs from what was saved. Numbers are compared exactly, so even a
// difference in the last digit counts as a change.
bool TDemandPricing::CheckDemandBeforAdd(int /*AButton*/) {
    const MemTable& d = t_.cdsDemandInfo;
    const TDemandInfoClass& s = FDemandInfoClass;
    if (s.LotValue != d.asFloat(QStringLiteral("LotValue")) || s.IdClient != d.asString(QStringLiteral("IdClient")) ||
        s.PriceOffer != d.asFloat(QStringLiteral("PriceOffer")) ||
        s.IdUslPost != d.asString(QStringLiteral("IdUslPost")) ||
        s.DeliveryCondition != d.asString(QStringLiteral("DeliveryCondition")) ||
        s.UslOpl != d.asString(QStringLiteral("UslOpl")) ||
        s.DeliveryPeriod != d.asString(QStringLiteral("DeliveryPeriod")) ||
        s.Location != d.asString(QStringLiteral("Location")) || s.Price != d.asFloat(QStringLiteral("Price")) ||
        s.Cost != d.asFloat(QStringLiteral("Cost")) || s.FundID != d.asInteger(QStringLiteral("Fund")))
        return true;
    // A good has changed when the price it would be sent with (CurPrice, which the quotation and the
    // premium set) or its quantity differs from what arrived. The same rule serves the correction and
    // the counter-demand: a counter-demand's premium reaches the server only through that price.
    const MemTable& g = t_.cdsCombinedDemands;
    // The starting values of the goods are not in the snapshot; they are kept beside the current
    // ones, in the Base columns of the same rows.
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

bool TDemandPricing::CheckLotValueByGoods(const QString& /*APriceField*/, const QString& /*AFieldCaption*/,
                                          QString& AErrorMsg) {
    const MemTable& g = t_.cdsCombinedDemands;
    const int fLotBase = g.fieldIndex(QStringLiteral("LotValueBase"));
    const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
    for (int i = 0; i < g.rowCount(); ++i) {
        const vemlo::RowView r = g.rowAt(i);
        // The starting quantity is the upper limit. With 10 available, 10 passes while 10.5 and 0
        // are refused, and the first good that fails decides the message. A lot without goods
        // passes.
        if (r.asFloat(fLotBase) < r.asFloat(fLot)) {
            AErrorMsg = QStringLiteral("Количество товара больше допустимого");
            return false;
        }
        if (r.asFloat(fLot) <= 0) {
            AErrorMsg = QStringLiteral("Количество товара должно быть больше 0");
            return false;
        }
    }
    AErrorMsg.clear();
    return true;
}

// Returns true when all four conditions are filled in, and false as soon as one is empty.
bool TDemandPricing::ChechDemandOnNull() {
    const MemTable& d = t_.cdsDemandInfo;
    return !d.asString(QStringLiteral("DeliveryCondition")).isEmpty() && !d.asString(QStringLiteral("UslOpl")).isEmpty() &&
           !d.asString(QStringLiteral("IdUslPost")).isEmpty() &&
           !d.asString(QStringLiteral("DeliveryPeriod")).isEmpty();
}

// --- field handlers ------------------------------------------------------------------------------------

void TDemandPricing::cdsDemandInfoKotirovkaChange() {
    // Converts only the current good to the new quotation, then renews the costs of all goods and
    // the lot's total.
    Operation scope(*this);
    ReplaceKotirovka();
    RecalcPrices(false, t_.cdsDemandInfo.asString(QStringLiteral("ActValue")));
}

void TDemandPricing::cdsCombinedDemandsPremiumChange() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    const QString premium = t_.cdsCombinedDemands.asString(QStringLiteral("Premium"));
    ConveetVal(d.asString(QStringLiteral("CODEVALKOTIROVKA")), chosenCurrencyId(),
               TextNumber(d.asString(QStringLiteral("Kotirovka"))), TextNumber(premium));
    // CUR_PREMIUM is set here because RecalcPrices writes it only when called with AEdit true.
    d.edit();
    d.setValue(QStringLiteral("CUR_PREMIUM"), premium);
    postDemand();
    RecalcPrices(false, d.asString(QStringLiteral("ActValue")));
    // The order decides what stays. The goods' Price first takes PriceOffer and then CurPrice, and
    // the demand's Price first takes PriceOffer and then Cost, so the values written by SetNewCost
    // remain.
    SetNewPriceOffer();
    if (ctx_.setPriceStep)
        ctx_.setPriceStep(d.asFloat(QStringLiteral("PriceStep")), d.asString(QStringLiteral("ActValue")), Currency(),
                          false);
    SetNewPrice();
    SetNewCost();
}

void TDemandPricing::cdsCombinedDemandsLotValueChange() {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    // The demand's quantity is renewed before the totals, so that the owner's setPriceStep is
    // called with the whole row up to date.
    SetNewLotValue();
    RecalcPrices(false, d.asString(QStringLiteral("ActValue")));
    SetNewPriceOffer();
    if (ctx_.setPriceStep)
        ctx_.setPriceStep(d.asFloat(QStringLiteral("PriceStep")), d.asString(QStringLiteral("ActValue")), Currency(),
                          false);
}

void TDemandPricing::cdsDemandInfoLotValueChange() {
    Operation scope(*this);
    const MemTable& list = t_.cdsDemands;
    // The quantity is passed down only when the list's current lot has BaseGood equal to 0; for
    // others the goods keep their own quantities.
    if (!list.hasCurrent() || list.asInteger(QStringLiteral("BaseGood")) != 0)
        return;
    MemTable& d = t_.cdsDemandInfo;
    MemTable& g = t_.cdsCombinedDemands;
    if (g.rowCount() == 0)
        return;
    const int at = g.recNo();
    g.first();
    g.edit();
    // Written directly and not through SetGoodLotValue, whose handler would sum the goods and
    // write the demand's quantity back.
    g.setValue(QStringLiteral("LotValue"), d.asFloat(QStringLiteral("LotValue")));
    g.post();
    g.moveTo(at);
    RecalcPrices(false, d.asString(QStringLiteral("ActValue")));
    SetNewPrice();
    SetNewPriceOffer();
}

// The value is stored before the handler runs, because the handler reads it from the table. With
// the handler detached only the field changes and prices stay as they were. The operation spans
// both parts, so the owner is told once.
void TDemandPricing::SetKotirovka(const QString& value) {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("Kotirovka"), value);
    postDemand();
    if (handlers_.kotirovka)
        cdsDemandInfoKotirovkaChange();
}

// Applies to the current good. StepPremium and StepOffer rely on the premium being stored even
// when its handler is detached.
void TDemandPricing::SetGoodPremium(const QString& value) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    g.edit();
    g.setValue(QStringLiteral("Premium"), value);
    g.post();
    if (handlers_.premium)
        cdsCombinedDemandsPremiumChange();
}

// Changes the current good only; its handler then carries the new sum up to the demand's quantity.
void TDemandPricing::SetGoodLotValue(double value) {
    Operation scope(*this);
    MemTable& g = t_.cdsCombinedDemands;
    g.edit();
    g.setValue(QStringLiteral("LotValue"), value);
    g.post();
    if (handlers_.goodsLotValue)
        cdsCombinedDemandsLotValueChange();
}

// The opposite direction to SetGoodLotValue: the lot's quantity is set and the handler may pass it
// down to the first good.
void TDemandPricing::SetDemandLotValue(double value) {
    Operation scope(*this);
    MemTable& d = t_.cdsDemandInfo;
    d.edit();
    d.setValue(QStringLiteral("LotValue"), value);
    postDemand();
    if (handlers_.demandLotValue)
        cdsDemandInfoLotValueChange();
}

} // namespace demands

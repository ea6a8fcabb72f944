// The trading day of the seed: the sale lots of session 118 (type 0), the purchase lots of session 45
// (type 12), the rates, places and makers. Generated from a fixed catalogue with a fixed pseudo-random
// sequence, so every fresh store holds the same lots (docs/stand-in-exchange.md lists their shape).
#include "exchange/Market.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"

#include <QString>

#include <cstdint>

namespace exchange {

namespace {
using I = std::int64_t;

// One catalogue entry, from which addLot draws a good. The sizes and markas lists must not be
// empty, because their length is the divisor in Sequence::below. A size and a marka are drawn
// independently, so each size must make sense with each marka of the same entry.
struct Product {
    const char *name, *sort, *standart, *tnved, *okrb, *unit;
    std::vector<const char*> sizes, markas;
    double price; // BYN per unit without VAT
    // Range of the drawn quantity, in the entry's own unit. A combined lot uses a quarter of the
    // drawn figure for each good.
    double minQty, maxQty;
};

// The list is built once and lives until the program ends, which lets addLot keep plain pointers
// to its entries. Its order and length feed the draws: adding, removing or moving an entry changes
// which goods the lots get.
const std::vector<Product>& catalogue() {
    static const std::vector<Product> p = {
        {"Арматура стальная периодического профиля", "Арматура", "СТБ 1704-2012", "7214200000", "24.10.62", "т",
         {"d 8 мм", "d 10 мм", "d 12 мм", "d 14 мм", "d 16 мм", "d 20 мм", "d 25 мм", "d 32 мм"}, {"А500С", "А400"},
         2180, 20, 300},
        {"Катанка стальная горячекатаная", "Катанка", "ГОСТ 30136-95", "7213911000", "24.10.61", "т",
         {"d 5,5 мм", "d 6,5 мм", "d 8 мм"}, {"Ст1кп", "Ст3сп"}, 2050, 40, 250},
        {"Лист стальной горячекатаный", "Лист г/к", "ГОСТ 19903-2015", "7208510009", "24.10.31", "т",
         {"4х1500х6000 мм", "8х1500х6000 мм", "10х1500х6000 мм", "20х2000х6000 мм"}, {"Ст3сп", "09Г2С"}, 2790, 10, 120},
        {"Лист стальной холоднокатаный", "Лист х/к", "ГОСТ 19904-90", "7209169000", "24.10.32", "т",
         {"0,8х1250х2500 мм", "1х1250х2500 мм", "2х1250х2500 мм"}, {"08пс", "Ст3сп"}, 3150, 5, 60},
        {"Труба профильная стальная квадратная", "Труба профильная", "ГОСТ 30245-2003", "7306610000", "24.20.33", "т",
         {"40х40х2 мм", "60х60х3 мм", "80х80х4 мм", "100х100х4 мм"}, {"Ст3сп"}, 2700, 5, 80},
        {"Труба стальная электросварная прямошовная", "Трубы", "ГОСТ 10704-91", "7306308000", "24.20.13", "т",
         {"57х3,5 мм", "108х4 мм", "159х4,5 мм"}, {"Ст3сп", "Ст20"}, 2640, 10, 90},
        {"Труба стальная бесшовная горячедеформированная", "Трубы", "ГОСТ 8732-78", "7304192000", "24.20.11", "т",
         {"159х8 мм", "219х10 мм", "273х12 мм"}, {"Ст20", "09Г2С"}, 3300, 10, 60},
        {"Швеллер стальной горячекатаный", "Швеллер", "ГОСТ 8240-97", "7216310000", "24.10.71", "т",
         {"10П", "12П", "16П", "20П"}, {"Ст3сп"}, 2600, 10, 100},
        {"Уголок стальной равнополочный", "Уголок", "ГОСТ 8509-93", "7216500000", "24.10.71", "т",
         {"50х50х5 мм", "63х63х5 мм", "75х75х6 мм", "100х100х8 мм"}, {"Ст3сп", "09Г2С"}, 2480, 5, 90},
        {"Балка двутавровая горячекатаная", "Балка", "ГОСТ 27772-2015", "7216330000", "24.10.71", "т",
         {"20Б1", "30Б1", "40Б1"}, {"С255", "С345"}, 2900, 10, 80},
        {"Труба стальная водогазопроводная оцинкованная", "Трубы ВГП", "ГОСТ 3262-75", "7306309000", "24.20.13", "м",
         {"Ду 15х2,8 мм", "Ду 20х2,8 мм", "Ду 25х3,2 мм"}, {"Ст2пс"}, 9.6, 1000, 12000},
    };
    return p;
}

// Park-Miller: the same lots on every machine.
struct Sequence {
    // The start value must not be 0 or a multiple of the modulus, or the sequence would give
    // nothing but zeros.
    std::uint32_t s = 20261220;
    // The product needs 64 bits: s stays below 2^31 and the multiplier takes 16 bits more, so a
    // 32-bit product would wrap and give another sequence.
    std::uint32_t next() { return s = std::uint32_t((std::uint64_t(s) * 48271u) % 2147483647u); }
    // Gives 0 to n - 1; n must be positive.
    int below(int n) { return int(next() % std::uint32_t(n)); }
    // Moves in 10000 equal steps and never quite reaches b: between(0.92, 1.08) ends just under
    // 1.08.
    double between(double a, double b) { return a + (b - a) * (next() % 10000) / 10000.0; }
};

// Ids of rows that must already be in the store. One trader may act for several clients, so the
// three ids belong together and are chosen as a set.
struct Owner { int trader, client, branch; };

// Payment terms as numbers plus the same terms in words. A share of -1 means that this kind of
// payment does not apply, and its term and moment are then 0. Shares that do apply add up to 100,
// as in 30 prepaid and 70 deferred. Change the numbers and the text together, since both are
// stored in the demand.
struct Terms {
    int deliveries, prepay, prepayTerm, prepayMoment, deferred, deferredTerm, deferredMoment;
    const char* text;
};
// Written as GetPaymentConditionText composes them (a test holds the two together).
const Terms kPayments[] = {
    {1, 100, 5, 2, -1, 0, 0, "Предоплата 100% в течение 5 банковских дней с даты выставления счёта (на весь объём поставки)"},
    {1, 30, 3, 1, 70, 10, 3,
     "Предоплата 30% в течение 3 банковских дней с даты подписания договора; отсрочка платежа 70% в течение 10 "
     "банковских дней с даты отгрузки товара (на весь объём поставки)"},
    {1, -1, 0, 0, 100, 30, 4,
     "Отсрочка платежа 100% в течение 30 банковских дней с даты поступления товара на склад покупателя (на весь "
     "объём поставки)"},
    {2, 100, 3, 2, -1, 0, 0, "Предоплата 100% в течение 3 банковских дней с даты выставления счёта (на каждую партию)"},
};
// Delivery period as two codes and the sentence they stand for; both forms are stored, so they
// must agree.
struct Period { int method, term; const char* text; };
const Period kPeriods[] = {
    {1, 2, "Поставка с даты подписания договора, в течение 30 календарных дней"},
    {2, 5, "Поставка с даты поступления предоплаты, в течение 5 рабочих дней"},
    {1, 3, "Поставка с даты подписания договора, в течение 60 календарных дней"},
};
// addLot picks from this list and from kIncoterms, kLocations and kSites with literal counts (5,
// 4, 6 after the first two, and 7). An entry added here is not drawn until its count is raised,
// and one removed would let the index run past the end.
const char* const kConditions[] = {
    "Самовывоз автотранспортом покупателя", "Отгрузка железнодорожным транспортом, ст. Жлобин",
    "Доставка автотранспортом продавца до склада покупателя", "Отгрузка партиями по графику покупателя",
    "Отгрузка железнодорожным транспортом, ст. Минск-Сортировочный"};
const char* const kIncoterms[] = {"FCA", "EXW", "CPT", "DAP"};
// Order matters: entry 0 is the place of trader 1 and entry 1 that of trader 2 in session 118.
// Lots of other sessions draw from entries 2 to 7.
const char* const kLocations[] = {
    "г. Жлобин, ул. Промышленная, 37", "г. Минск, ул. Селицкого, 21", "Минский р-н, д. Колядичи, металлобаза",
    "г. Гомель, ул. Шилова, 18", "г. Брест, ул. Катин Бор, 105", "г. Гродно, ул. Суворова, 135",
    "г. Могилёв, ул. Челюскинцев, 105", "г. Витебск, ул. Терешковой, 8"};
// Each entry ends the title of a combined lot, after "для строительства", so it has to be in the
// genitive case.
const char* const kSites[] = {"жилого дома № 3 по ул. Лесной", "склада готовой продукции", "моста через р. Свислочь",
                              "торгового центра", "школы на 1020 мест", "котельной", "производственного корпуса"};

// Writes the whole trading day through one shared Sequence. Each draw depends on all the draws
// before it, so an extra, missing or reordered draw changes every later lot. Add new draws at the
// end of run() if the existing lots must stay as they are.
class Seeder {
public:
    // Keeps a reference to the store's database, so the store must outlive the seeder.
    explicit Seeder(Store& store) : db_(store.db()), market_(store) {}

    void run() {
        // seedFinishedDeals looks for a fund with state = 1 to pay for some of its bids, so this
        // has to come before it. The funds must already be in the table; where no name matches,
        // nothing is marked and those bids keep the fund of the lot.
        db_.exec("UPDATE funds SET state = 1 WHERE name LIKE 'Средства %бюджета' OR name LIKE '%инновационного%'");
        // Roubles (BYN) for one unit of the currency. addLot repeats the USD, EUR and RUB figures
        // as literals, so a rate changed here must be changed there too, or the lot prices will
        // not match this table.
        const struct { const char* code; double perUnit; } rates[] = {
            {"BYN", 1}, {"USD", 3.215}, {"EUR", 3.487}, {"RUB", 0.0352}};
        for (const auto& r : rates) db_.exec("INSERT INTO rates(code, per_unit) VALUES(?, ?)", {r.code, r.perUnit});
        for (const char* l : kLocations) db_.exec("INSERT INTO locations(name) VALUES(?)", {l});
        const struct { const char* code; const char* name; } countries[] = {
            {"112", "Беларусь"}, {"643", "Россия"}, {"398", "Казахстан"}};
        for (const auto& c : countries) db_.exec("INSERT INTO countries(code, name) VALUES(?, ?)", {c.code, c.name});
        // The sale lots below carry maker and country as text, spelled as in the rows of firms 1
        // and 2 here; keep the spellings the same.
        const struct { int firm; const char* country; const char* name; } makers[] = {
            {1, "Беларусь", "ОАО «ДМЗ»"}, {2, "Беларусь", "ООО «МТЗ»"},
            {2, "Россия", "АО «Выксунский металлургический завод»"},
            {3, "Россия", "ПАО «Магнитогорский металлургический комбинат»"}, {3, "Россия", "ПАО «Северсталь»"},
            {4, "Казахстан", "АО «Qarmet»"}, {5, "Россия", "ПАО «НЛМК»"}, {5, "Беларусь", "ОАО «ДМЗ»"}};
        for (const auto& m : makers)
            db_.exec("INSERT INTO makers(firm_id, country, name) VALUES(?, ?, ?)", {I(m.firm), m.country, m.name});

        // Session 118: sale lots of the two sellers; 320 lots, one in ten combined.
        const Owner sellers[] = {{1, 1, 8}, {2, 2, 9}, {2, 3, 9}};
        // The test for 5 comes before the test for 3, so lot 15 goes to the third owner and not
        // the second. Lot 37 has a fixed 30 goods and makes no draw for the count; the other lots
        // ending in 7 get 2 to 13 goods.
        for (int n = 1; n <= 320; ++n) {
            const Owner& o = sellers[n % 5 == 0 ? 2 : (n % 3 == 0 ? 1 : 0)];
            const int goods = n == 37 ? 30 : (n % 10 == 7 ? 2 + seq_.below(12) : 1);
            addLot(118, n, o, goods, o.trader == 1 ? "ОАО «ДМЗ»" : "ООО «МТЗ»", "Беларусь");
        }
        // Two counter-demands and no bid on lot 5: the queue of a lot is there from the start.
        counter(118, 5, {4, 6, 4}, 0.96, kPayments[2], kPeriods[0]);
        // counter() finds the lot by its number and copies its terms, so these calls must follow
        // the loop that adds lot 5. They draw nothing from the sequence, so the random choices for
        // later lots do not depend on them.
        counter(118, 5, {5, 7, 6}, 0.98, kPayments[1], kPeriods[2]);
        // Session 45 (reversed): purchase lots of the three buyers.
        const Owner buyers[] = {{3, 4, 1}, {4, 6, 4}, {5, 7, 6}, {3, 5, 3}, {5, 8, 7}};
        // Lots 3, 11, 19, 27 and 35 are combined, with 2 to 7 goods. Maker and country stay empty
        // on purchase lots.
        for (int n = 1; n <= 40; ++n) {
            const Owner& o = buyers[n % 5];
            addLot(45, n, o, n % 8 == 3 ? 2 + seq_.below(6) : 1, "", "");
        }
        // Session 117 (finished): sale lots of both sellers; seedFinishedDeals sells most of them.
        for (int n = 1; n <= 24; ++n) {
            // Here the test for 4 wins over the test for 3, so lot 12 goes to the third owner.
            // Lots 2, 8, 14 and 20 are combined, with 2 to 5 goods.
            const Owner& o = sellers[n % 4 == 0 ? 2 : (n % 3 == 0 ? 1 : 0)];
            addLot(117, n, o, n % 6 == 2 ? 2 + seq_.below(4) : 1, o.trader == 1 ? "ОАО «ДМЗ»" : "ООО «МТЗ»",
                   "Беларусь");
        }
    }

private:
    // Draws the terms and goods of one lot, then writes the lot row, its goods, the owner's demand
    // and the starting cost, in that order, because the later steps read or update the earlier
    // rows. More than one good makes the lot combined.
    void addLot(int session, int numLot, const Owner& o, int goodCount, const std::string& maker,
                const std::string& country) {
        const bool combined = goodCount > 1;
        // Drawn for combined lots too, though they always stay in BYN without a quotation. For
        // single lots, 0 to 6 gives a USD quotation, 7 to 9 a EUR one, 10 to 13 a price in USD, 14
        // and 15 a price in RUB, and the rest plain BYN.
        const int r = seq_.below(100);
        // Currency and quotation: most lots in roubles; some quoted in USD or EUR, a few in USD or RUB outright.
        std::string currency = "BYN", quotaCurrency;
        std::optional<double> quota;
        if (!combined && r < 10) quotaCurrency = r < 7 ? "USD" : "EUR";
        else if (!combined && r < 14) currency = "USD";
        else if (!combined && r < 16) currency = "RUB";
        const int v = seq_.below(100);
        const int vatId = v < 78 ? 1 : v < 88 ? 4 : v < 95 ? 2 : 3; // 20 %, Без НДС, 10 %, 0 %
        const int fundRoll = seq_.below(100);
        // Rolls 0 to 11 spread evenly over funds 3, 4 and 5, rolls 12 to 39 give fund 2 and the
        // other 60 give fund 1.
        const int fund = fundRoll < 12 ? 3 + fundRoll % 3 : (fundRoll < 40 ? 2 : 1);
        // The value 1 is listed twice so that it comes up twice as often as each of the others.
        static constexpr double kSteps[] = {0.5, 1, 1, 2, 5}; // premium points
        const double step = kSteps[seq_.below(5)];
        const Terms& pay = kPayments[seq_.below(4)];
        const Period& per = kPeriods[seq_.below(3)];
        // Session 118 makes no draw here, while the other sessions make one.
        const std::string location = kLocations[session == 118 ? (o.trader == 1 ? 0 : 1) : 2 + seq_.below(6)];

        // Lots and goods take their ids from the same source, which lets the only good of a single
        // lot share the id of its lot.
        const int lotId = market_.nextGoodId();
        struct G { const Product* p; std::string size, marka; double qty, price; };
        std::vector<G> gs;
        const auto& cat = catalogue();
        const int family = seq_.below(int(cat.size()));
        for (int i = 0; i < goodCount; ++i) {
            // A combined lot cycles through three neighbouring entries and wraps at the end of the
            // catalogue: with 11 entries and family 10 it takes 10, 0, 1, then 10 again. The same
            // product can therefore occur several times in one lot.
            const Product& p = cat[combined ? (family + i % 3) % cat.size() : family];
            // The braces matter: they make the size draw happen before the marka draw on every
            // compiler, which ordinary function arguments would not guarantee.
            G g{&p, p.sizes[std::size_t(seq_.below(int(p.sizes.size())))],
                p.markas[std::size_t(seq_.below(int(p.markas.size())))], 0, 0};
            const double q = seq_.between(p.minQty, p.maxQty) / (combined ? 4 : 1);
            // Metres are rounded to hundreds, so 250 becomes 300; tonnes are rounded to whole
            // numbers and never fall below 1. The comparison goes through std::string because unit
            // is a char pointer, and == on two pointers would compare addresses.
            g.qty = p.unit == std::string("м") ? std::round(q / 100) * 100 : std::max(1.0, std::round(q));
            g.price = p.price * seq_.between(0.92, 1.08);
            gs.push_back(g);
        }
        const int dec = market_.decimals(currency);
        // Only single lots are quoted, so gs[0] is the whole lot. A price of 2180 BYN gives a
        // quotation of 678.07 USD.
        if (!quotaCurrency.empty()) quota = roundMoney(gs[0].price / (quotaCurrency == "USD" ? 3.215 : 3.487), 2);
        // Turns catalogue prices from BYN into the lot's currency: 2180 BYN is 2180 / 0.0352,
        // about 61931.82 RUB. Quoted lots are themselves in BYN, so their rate is 1.
        const double rate = currency == "USD" ? 3.215 : currency == "RUB" ? 0.0352 : 1;
        const std::string title = combined ? "Комплект металлопроката для строительства " + std::string(kSites[seq_.below(7)])
                                           : gs[0].p->name;
        // The lot goes in with zero totals because its goods do not exist yet; start_cost is
        // filled in further down. The combined column holds the number of goods, or 0 for a single
        // lot. Both quotation columns are null unless the lot is quoted. Lower case is made by
        // QString, since byte-wise lowering would not handle Cyrillic in UTF-8.
        db_.exec("INSERT INTO lots(id, session_id, num_lot, combined, title, title_lc, currency, price_step, quota, "
                 "quota_currency, start_premium, cur_premium, cur_value, cur_cost, start_cost, total_qty) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0)",
                 {I(lotId), I(session), I(numLot), I(combined ? goodCount : 0), title,
                  QString::fromStdString(title).toLower().toStdString(), currency, step,
                  quota ? SqlValue(*quota) : SqlValue(), quota ? SqlValue(quotaCurrency) : SqlValue()});
        const auto lot = *market_.lot(lotId);
        std::vector<GoodPrice> prices;
        int position = 0;
        for (const auto& g : gs) {
            const int goodId = combined ? market_.nextGoodId() : lotId;
            GoodRow row;
            row.startPrice = roundMoney(g.price / rate, dec);
            // A quoted lot gets its price from Market::unitPrice at premium 0, the function that
            // also prices the bids in seedFinishedDeals, so starting price and bids follow one
            // calculation.
            const double unit = quota ? market_.unitPrice(lot, row, 0) : row.startPrice;
            db_.exec("INSERT INTO goods(id, lot_id, position, name_good, sort, sort_lc, size_good, marka, standart, "
                     "code_tnved, okrb, unit, base_qty, lot_value, start_price, price, maker, country) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {I(goodId), I(lotId), I(++position), g.p->name, g.p->sort,
                      QString::fromUtf8(g.p->sort).toLower().toStdString(), g.size, g.marka, g.p->standart,
                      g.p->tnved, g.p->okrb, g.p->unit, g.qty, g.qty, unit, unit, maker, country});
            prices.push_back({goodId, unit, g.qty});
        }
        // The owner's terms are stored as a demand of kind Lot. Counter-demands and the bids of
        // seedFinishedDeals start as copies of this row, so whatever is set here passes to them
        // unless they replace it.
        DemandRow d;
        d.lotId = lotId;
        d.kind = DemandKind::Lot;
        d.traderId = o.trader;
        // The result is used unchecked, so the client must already be in the store; the owners in
        // run() refer to clients 1 to 8.
        d.clientCode = db_.queryOne("SELECT code FROM clients WHERE id = ?", {I(o.client)})->text(0);
        d.branchId = o.branch;
        d.fundId = fund;
        d.vatId = vatId;
        d.currency = currency;
        d.incoterm = kIncoterms[seq_.below(4)];
        d.location = location;
        d.deliveryCondition = kConditions[seq_.below(5)];
        d.addInformation = numLot % 4 == 0 ? "Сертификат качества завода-изготовителя прилагается" : "";
        d.maker = maker;
        d.country = country;
        d.pc.p_DELIVERIES = pay.deliveries;
        d.pc.p_PREPAYMENT = pay.prepay;
        d.pc.p_PREPAYMENT_TERM = pay.prepayTerm;
        d.pc.p_PREPAYMENT_MOMENT = pay.prepayMoment;
        d.pc.p_DEFERRED_1 = pay.deferred;
        d.pc.p_DEFERRED_TERM_1 = pay.deferredTerm;
        d.pc.p_DEFERRED_MOMENT = pay.deferredMoment;
        d.uslOpl = pay.text;
        d.dp.p_DELIVERY_METHOD = per.method;
        d.dp.p_STAT_TERM = per.term;
        d.deliveryPeriod = per.text;
        // The price list is empty because the prices of the lot are already in its goods rows.
        market_.insertDemand(d, {});
        const auto t = market_.totals(prices, *market_.vat(vatId), currency);
        db_.exec("UPDATE lots SET start_cost = ? WHERE id = ?", {t.cost, I(lotId)});
        // Kept last, after the goods, the owner's demand and the starting cost have been written.
        market_.refreshLot(lotId);
    }

    // Adds a buyer's counter-demand to an existing lot. It copies the owner's demand, then
    // replaces the party, prices, payment and delivery period; fund, VAT, currency, place and
    // maker stay those of the lot. The lot and its own demand must exist, as both are used
    // unchecked.
    void counter(int session, int numLot, const Owner& o, double priceShare, const Terms& pay, const Period& per) {
        const auto lot = *market_.lotByNumber(session, numLot);
        DemandRow d = *market_.lotDemand(lot.id);
        std::vector<GoodPrice> prices;
        // priceShare is a fraction of the current price of each good: 0.96 turns 2180.00 into
        // 2092.80. Rounding is done per unit, before the totals, so that value and cost agree with
        // the stored prices.
        for (const auto& g : market_.goods(lot.id))
            prices.push_back({g.id, roundMoney(g.price * priceShare, market_.decimals(lot.currency)), g.lotValue});
        d.kind = DemandKind::Counter;
        d.traderId = o.trader;
        d.clientCode = db_.queryOne("SELECT code FROM clients WHERE id = ?", {I(o.client)})->text(0);
        d.branchId = o.branch;
        d.period = 2;
        const auto t = market_.totals(prices, *market_.vat(d.vatId), lot.currency);
        d.value = t.value;
        d.cost = t.cost;
        // Takes a new id from the source that also numbers lots and goods.
        d.altGoodId = market_.nextGoodId();
        d.pc.p_DELIVERIES = pay.deliveries;
        d.pc.p_PREPAYMENT = pay.prepay;
        d.pc.p_PREPAYMENT_TERM = pay.prepayTerm;
        d.pc.p_PREPAYMENT_MOMENT = pay.prepayMoment;
        d.pc.p_DEFERRED_1 = pay.deferred;
        d.pc.p_DEFERRED_TERM_1 = pay.deferredTerm;
        d.pc.p_DEFERRED_MOMENT = pay.deferredMoment;
        d.uslOpl = pay.text;
        d.dp.p_DELIVERY_METHOD = per.method;
        d.dp.p_STAT_TERM = per.term;
        d.deliveryPeriod = per.text;
        d.addInformation = "Встречные условия покупателя";
        market_.insertDemand(d, prices);
        market_.refreshLot(lot.id);
    }

    Database& db_;
    Market market_;
    // One sequence for the whole run; a fresh one for each lot would give every lot the same
    // draws.
    Sequence seq_;
};

} // namespace

// Lots come first, because seedFinishedDeals reads those of session 117 back from the store. Meant
// for a store that already holds its funds, clients and VAT rates but no trading data: rates,
// places and lots are inserted without a check for existing rows.
void seedTradingDay(Store& store) {
    Seeder(store).run();
    seedFinishedDeals(store);
}

} // namespace exchange

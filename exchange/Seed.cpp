/*
 * Fills the store with the demonstration data: firms, clients, traders, sessions, reference lists
 * and lots. The tables at the top refer to one another by the fixed ids in their rows, and
 * seedStore() writes them in one transaction, with the rows referred to going in ahead of those
 * that name them. Zero in some table fields means "none" and is written as NULL. demoLogins()
 * reads the same trader table, so the logins it lists are the ones that are stored.
 */
#include "exchange/Seed.h"

#include "exchange/Secrets.h"
#include "exchange/Store.h"
#include "exchange/TraderMessages.h"
#include "server/TradingCodes.h"

#include <cstdint>
#include <optional>

namespace exchange {

namespace {

// The id is what ClientSeed and TraderSeed name in their firm field, so renumbering a firm means
// changing those tables too.
struct FirmSeed { int id; const char* name; const char* nameSh; const char* unp; const char* address; };
const FirmSeed kFirms[] = {
    {1, "Открытое акционерное общество «Днепровский металлургический завод»", "ОАО «ДМЗ»", "400051982",
     "247210, Гомельская обл., г. Жлобин, ул. Промышленная, 37"},
    {2, "Общество с ограниченной ответственностью «Минский трубный завод»", "ООО «МТЗ»", "190543317",
     "220075, г. Минск, ул. Селицкого, 21"},
    {3, "Общество с ограниченной ответственностью «СтройМеталлТорг»", "ООО «СтройМеталлТорг»", "191220876",
     "220089, г. Минск, ул. Гурского, 40, пом. 12"},
    {4, "Частное унитарное предприятие «Гомельметаллоснаб»", "ЧУП «Гомельметаллоснаб»", "490876201",
     "246029, г. Гомель, пр-т Октября, 112"},
    {5, "Открытое акционерное общество «Брестстройкомплект»", "ОАО «Брестстройкомплект»", "200311458",
     "224016, г. Брест, ул. Московская, 202"},
    {6, "Открытое акционерное общество «Товарная биржа «Калмира»", "ОАО «ТБ «Калмира»", "190949012",
     "220099, г. Минск, ул. Казинца, 2"},
};

// A firm can act for several clients: firm 3 has clients 4 and 5. The firm field holds an id from
// kFirms.
struct ClientSeed { int id; int firm; const char* code; const char* name; };
const ClientSeed kClients[] = {
    {1, 1, "ДМЗ-01", "ОАО «ДМЗ»"},
    {2, 2, "МТЗ-01", "ООО «МТЗ»"},
    {3, 2, "МТЗ-02", "ООО «Трубная компания «Свислочь» (по договору комиссии)"},
    {4, 3, "СМТ-01", "ООО «СтройМеталлТорг»"},
    {5, 3, "СМТ-02", "ОАО «Гродножилстрой» (по договору комиссии)"},
    {6, 4, "ГМС-01", "ЧУП «Гомельметаллоснаб»"},
    {7, 5, "БСК-01", "ОАО «Брестстройкомплект»"},
    {8, 5, "БСК-02", "КУП «Брестжилстрой» (по договору поручения)"},
};

// A branch hangs on a client, not on a firm: branch 4 belongs to client 6, and through it to firm
// 4.
struct BranchSeed { int id; int client; const char* name; };
const BranchSeed kBranches[] = {
    {1, 4, "Головной офис, г. Минск"},
    {2, 4, "Филиал «Металлобаза Колядичи», Минский р-н"},
    {3, 5, "Управление материально-технического снабжения, г. Гродно"},
    {4, 6, "Склад металлопроката, г. Гомель, ул. Шилова, 18"},
    {5, 6, "Филиал «Мозырьметаллоснаб», г. Мозырь"},
    {6, 7, "Производственная база, г. Брест, ул. Катин Бор, 105"},
    {7, 8, "Участок комплектации, г. Барановичи"},
    {8, 1, "Сбытовой склад готовой продукции, г. Жлобин"},
    {9, 2, "Трубный цех № 2, г. Минск"},
};

// The password stands here as plain text because demoLogins() hands it out; the database gets a
// salted verifier instead. The what field is a label for that list and is not stored.
struct TraderSeed { int id; int firm; const char* login; const char* password; const char* name; int role;
                    int direction; const char* what; };
using trading::Direction::Buyer;
using trading::Direction::Seller;
// The market simulation picks its participants by role and direction, so these two columns decide
// who can bid, who can own a lot and who writes as the broker. The ids are also the owners named
// in kLots.
const TraderSeed kTraders[] = {
    {1, 1, "kovalev", "Prodavec-1", "Ковалёв Андрей Николаевич", 5, Seller, "продавец"},
    {2, 2, "sokolova", "Prodavec-2", "Соколова Ирина Владимировна", 5, Seller, "продавец"},
    {3, 3, "petrov", "Pokupatel-1", "Петров Сергей Александрович", 5, Buyer, "покупатель"},
    {4, 4, "lukashevich", "Pokupatel-2", "Лукашевич Ольга Петровна", 5, Buyer, "покупатель"},
    {5, 5, "zhuk", "Pokupatel-3", "Жук Дмитрий Викторович", 5, Buyer, "покупатель"},
    {6, 6, "makler", "Makler-1", "Новикова Татьяна Сергеевна", 3, 0, "маклер биржи"},
};

// The seller field is the trader who owns the lot, which in purchase session 45 is a buyer. The
// client must belong to that trader's firm: lot 3 has trader 2 of firm 2 and client 3, also of
// firm 2. A parent of 0 marks a lot that stands by itself or heads a combined one.
struct LotSeed {
    int id, session, numLot, parent, seller, client, branch;
    const char *name, *sort, *size, *marka, *standart, *tnved, *unit;
    double value, price, step;
    const char* currency;
    int vat;
    const char *incoterm, *location, *info;
};
// Units, currencies, delivery terms, VAT ids and price steps must be found in the lists that
// seedStore() writes. In a combined lot the parts repeat the number of the head and come after it,
// and its figures follow from theirs: 20 + 25 + 15 = 60 t for lots 13 to 15, and (20 x 2260 + 25 x
// 2200 + 15 x 2240) / 60 = 2230 for the price. Change a part and the head has to be worked out
// again.
const LotSeed kLots[] = {
    {1, 118, 1, 0, 2, 2, 9, "Трубы стальные бесшовные горячедеформированные", "Трубы", "159х8 мм, L=9-12 м",
     "Ст20", "ГОСТ 8732-78, ГОСТ 8731-74", "7304192000", "т", 60, 3150, 10, "BYN", 1, "FCA",
     "г. Минск, ул. Селицкого, 21", "Поставка партиями не менее 20 т"},
    {2, 118, 2, 0, 2, 2, 9, "Трубы стальные бесшовные горячедеформированные", "Трубы", "219х10 мм, L=9-12 м",
     "09Г2С", "ГОСТ 8732-78, ГОСТ 8731-74", "7304192000", "т", 45, 3480, 10, "BYN", 1, "FCA",
     "г. Минск, ул. Селицкого, 21", ""},
    {3, 118, 3, 0, 2, 3, 9, "Трубы стальные электросварные прямошовные", "Трубы", "108х4 мм, L=6 м", "Ст3сп",
     "ГОСТ 10704-91, ГОСТ 10705-80", "7306308000", "т", 80, 2640, 5, "BYN", 1, "FCA",
     "г. Минск, ул. Селицкого, 21", "Концы труб без фаски"},
    {4, 118, 4, 0, 2, 2, 9, "Трубы стальные водогазопроводные оцинкованные", "Трубы", "Ду 25х3,2 мм, L=6 м",
     "Ст2пс", "ГОСТ 3262-75", "7306309000", "т", 25, 1140, 5, "USD", 1, "FCA", "г. Минск, ул. Селицкого, 21",
     ""},
    {5, 118, 5, 0, 1, 1, 8, "Арматура стальная периодического профиля", "Арматура", "d 12 мм, L=11,7 м", "А500С",
     "СТБ 1704-2012", "7214200000", "т", 200, 2210, 5, "BYN", 1, "FCA", "г. Жлобин, ул. Промышленная, 37",
     "Пакеты по 3-5 т"},
    {6, 118, 6, 0, 1, 1, 8, "Арматура стальная периодического профиля", "Арматура", "d 16 мм, L=11,7 м", "А500С",
     "СТБ 1704-2012", "7214200000", "т", 150, 2185, 5, "BYN", 1, "FCA", "г. Жлобин, ул. Промышленная, 37", ""},
    {7, 118, 7, 0, 1, 1, 8, "Катанка стальная горячекатаная", "Катанка", "d 6,5 мм, бунты 1,8-2,2 т", "Ст1кп",
     "ГОСТ 30136-95", "7213911000", "т", 120, 2050, 5, "BYN", 1, "FCA", "г. Жлобин, ул. Промышленная, 37", ""},
    {8, 118, 8, 0, 1, 1, 8, "Лист стальной горячекатаный", "Лист", "10х1500х6000 мм", "Ст3сп",
     "ГОСТ 19903-2015, ГОСТ 14637-89", "7208510009", "т", 90, 2790, 10, "BYN", 1, "FCA",
     "г. Жлобин, ул. Промышленная, 37", ""},
    {9, 118, 9, 0, 1, 1, 8, "Лист стальной горячекатаный", "Лист", "20х2000х6000 мм", "09Г2С-12",
     "ГОСТ 19903-2015, ГОСТ 19281-2014", "7208510009", "т", 70, 3020, 10, "BYN", 1, "FCA",
     "г. Жлобин, ул. Промышленная, 37", ""},
    {10, 118, 10, 0, 1, 1, 8, "Балка двутавровая горячекатаная", "Балка", "20Б1, L=12 м", "С255",
     "СТО АСЧМ 20-93, ГОСТ 27772-2015", "7216330000", "т", 40, 910, 5, "EUR", 1, "CPT",
     "г. Жлобин, ул. Промышленная, 37", "Цена с доставкой до ст. назначения"},
    {11, 118, 11, 0, 1, 1, 8, "Уголок стальной равнополочный", "Уголок", "63х63х5 мм, L=12 м", "Ст3сп",
     "ГОСТ 8509-93", "7216500000", "т", 35, 78500, 100, "RUB", 1, "FCA", "г. Жлобин, ул. Промышленная, 37",
     ""},
    // A combined lot: the rebar set of one construction site, sold at once.
    {12, 118, 12, 0, 1, 1, 8, "Комплект арматуры для монолитного каркаса", "Комбинированный лот", "", "А500С",
     "СТБ 1704-2012", "7214200000", "т", 60, 2230, 5, "BYN", 1, "FCA", "г. Жлобин, ул. Промышленная, 37",
     "Лот продаётся целиком"},
    {13, 118, 12, 12, 1, 1, 8, "Арматура стальная периодического профиля", "Арматура", "d 10 мм, L=11,7 м",
     "А500С", "СТБ 1704-2012", "7214200000", "т", 20, 2260, 5, "BYN", 1, "FCA",
     "г. Жлобин, ул. Промышленная, 37", ""},
    {14, 118, 12, 12, 1, 1, 8, "Арматура стальная периодического профиля", "Арматура", "d 20 мм, L=11,7 м",
     "А500С", "СТБ 1704-2012", "7214200000", "т", 25, 2200, 5, "BYN", 1, "FCA",
     "г. Жлобин, ул. Промышленная, 37", ""},
    {15, 118, 12, 12, 1, 1, 8, "Арматура стальная гладкая", "Арматура", "d 8 мм, бунты", "А240",
     "ГОСТ 34028-2016", "7214200000", "т", 15, 2240, 5, "BYN", 1, "FCA", "г. Жлобин, ул. Промышленная, 37",
     ""},
    // The purchase session: buyers' demands that sellers answer.
    {16, 45, 1, 0, 3, 4, 1, "Трубы профильные стальные квадратные", "Трубы", "80х80х4 мм, L=6 м", "Ст3сп",
     "ГОСТ 30245-2003", "7306610000", "т", 30, 2700, 5, "BYN", 1, "DAP",
     "Минский р-н, д. Колядичи, металлобаза", "Закупка для строительства жилого дома"},
    {17, 45, 2, 0, 4, 6, 4, "Арматура стальная периодического профиля", "Арматура", "d 14 мм, L=11,7 м",
     "А500С", "СТБ 1704-2012", "7214200000", "т", 100, 2150, 5, "BYN", 1, "DAP", "г. Гомель, ул. Шилова, 18",
     ""},
};

} // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. C++ makes the initialisation of a local static happen once even when threads call
// together. The board's own logins follow the traders.
const std::vector<DemoLogin>& demoLogins() {
    static const std::vector<DemoLogin> logins = [] {
        std::vector<DemoLogin> out;
        for (const auto& t : kTraders) {
            std::string firm;
            // The table is short enough to search for each trader; a firm id that is not found
            // leaves the name empty.
            for (const auto& f : kFirms)
                if (f.id == t.firm) firm = f.nameSh;
            out.push_back({t.login, t.password, t.name, firm, t.what});
        }
        out.insert(out.end(), boardLogins().begin(), boardLogins().end());
        return out;
    }();
    return logins;
}

// Writes everything with ids fixed in the tables and does not look for rows already there, so it
// is meant for a store that has none yet. Running as one transaction keeps a failure halfway from
// leaving, say, sessions without lots.
void seedStore(Store& store) {
    Database& db = store.db();
    using I = std::int64_t;
    db.transaction([&] {
        // The two programs are told apart by their ids; the menus below belong to the terminal and
        // the notices further down to the board.
        db.exec("INSERT INTO software(id, name, current_version, download_link) VALUES(?, ?, ?, ?)",
                {kTerminalSoftwareId, "Брокерский терминал ВЕСК", kSeedVersion,
                 "/downloads/vemlodesk-setup.exe"});
        db.exec("INSERT INTO software(id, name, current_version, download_link) VALUES(?, ?, ?, ?)",
                {kNoticeBoardSoftwareId, "Доска объявлений ВЕСК", kSeedVersion, ""});
        // Both captions share one menu id, so the position, 1 or 2, is what tells these rows apart
        // and gives their order.
        db.exec("INSERT INTO menus(software_id, menu_id, position, caption) VALUES(?, ?, 1, ?)",
                {kTerminalSoftwareId, kMenuId, "Учебная торговая система"});
        db.exec("INSERT INTO menus(software_id, menu_id, position, caption) VALUES(?, ?, 2, ?)",
                {kTerminalSoftwareId, kMenuId, "Торговая система ВЕСК (демонстрационный сервер)"});

        // From here the order follows the references: firms, then their clients, then the clients'
        // branches, then the traders.
        for (const auto& f : kFirms)
            db.exec("INSERT INTO firms(id, name, name_sh, unp, address) VALUES(?, ?, ?, ?, ?)",
                    {I(f.id), f.name, f.nameSh, f.unp, f.address});
        for (const auto& c : kClients)
            db.exec("INSERT INTO clients(id, firm_id, code, name) VALUES(?, ?, ?, ?)",
                    {I(c.id), I(c.firm), c.code, c.name});
        for (const auto& b : kBranches)
            db.exec("INSERT INTO branches(id, client_id, name) VALUES(?, ?, ?)", {I(b.id), I(b.client), b.name});
        for (const auto& t : kTraders) {
            // Takes the same road as a login: first the hash form of the password, then the
            // verifier of that form. The salt is random, so two seeded stores hold different
            // digests for the same password, and both accept it.
            const auto v = makeVerifier(passwordHashForm(t.password));
            db.exec("INSERT INTO traders(id, firm_id, login, full_name, role, direction, pwd_salt, pwd_digest) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                    {I(t.id), I(t.firm), t.login, t.name, I(t.role), I(t.direction), v.saltHex, v.digestHex});
        }

        // Live sessions have no stored stage: the clock runs them.
        struct S { int id, section, dayOffset, market, type; std::optional<int> stage; const char* name; };
        using namespace trading;
        // Sessions 118 and 45 have no stage and day offset 0, and the lots in kLots belong to
        // them. Sessions 119 and 117 have a stored stage, formed and finished, with offsets 1 and
        // -1; the market simulation leaves such sessions alone. Session 45 is the reversed one,
        // where buyers own the lots and sellers bid.
        const S sessions[] = {
            {118, 3, 0, 2, SessionType::Ordinary, std::nullopt, "Биржевые торги металлопродукцией № 118"},
            {45, 3, 0, 2, SessionType::Reversed, std::nullopt, "Закупка металлопродукции для строительства № 45"},
            {119, 3, 1, 2, SessionType::Ordinary, SessionStage::Formed, "Биржевые торги металлопродукцией № 119"},
            {117, 3, -1, 2, SessionType::Ordinary, SessionStage::Finished, "Биржевые торги металлопродукцией № 117"},
        };
        // An empty stage has to reach the database as NULL. A number in its place would make the
        // session look like one with a fixed stage, and the simulation would no longer trade in
        // it.
        for (const auto& s : sessions)
            db.exec("INSERT INTO sessions(id, section_id, name, day_offset, type_market, session_type, stop, "
                    "complete, stage, bags_group_by) VALUES(?, ?, ?, ?, ?, ?, 0, 1, ?, ?)",
                    {I(s.id), I(s.section), s.name, I(s.dayOffset), I(s.market), I(s.type),
                     s.stage ? SqlValue(I(*s.stage)) : SqlValue(), "NUM_LOT"});

        // Lots name a currency by its code, not by the numeric id, so the code has to match the
        // text in kLots exactly. One row has the national flag set.
        const struct { int id; const char* code; int dec; int nat; const char* name; } currencies[] = {
            {933, "BYN", 2, 1, "Белорусский рубль"}, {840, "USD", 2, 0, "Доллар США"},
            {978, "EUR", 2, 0, "Евро"}, {643, "RUB", 2, 0, "Российский рубль"}};
        for (const auto& c : currencies)
            db.exec("INSERT INTO currencies(id, code, decimals, national, name) VALUES(?, ?, ?, ?, ?)",
                    {I(c.id), c.code, I(c.dec), I(c.nat), c.name});

        // Rates 3 and 4 both have the value 0 and differ in their text, so a rate has to be looked
        // up by id; a search by value could not tell zero percent from no VAT.
        const struct { int id; double v; const char* t; } vat[] = {
            {1, 20, "20%"}, {2, 10, "10%"}, {3, 0, "0%"}, {4, 0, "Без НДС"}};
        for (const auto& v : vat)
            db.exec("INSERT INTO vat_rates(id, value, text) VALUES(?, ?, ?)", {I(v.id), v.v, v.t});
        // The steps used in kLots, 5, 10 and 100, are among these; a lot with another step needs
        // its value added here as well.
        for (double step : {0.01, 0.1, 1.0, 5.0, 10.0, 50.0, 100.0})
            db.exec("INSERT INTO price_steps(value) VALUES(?)", {step});

        // The code is the key that lots store; FCA, CPT and DAP are in use in kLots.
        const struct { const char* code; const char* name; } incoterms[] = {
            {"EXW", "Франко-завод"}, {"FCA", "Франко-перевозчик"}, {"CPT", "Перевозка оплачена до"},
            {"CIP", "Перевозка и страховка оплачены"}, {"DAP", "Поставка в месте назначения"},
            {"DDP", "Поставка с оплатой пошлин"}};
        for (const auto& i : incoterms)
            db.exec("INSERT INTO incoterms(code, name) VALUES(?, ?)", {i.code, i.name});

        // Funds are written without a session, and the lots below are written without a fund, so
        // nothing here ties one to the other.
        for (const char* f : {"Собственные средства", "Кредитные ресурсы банка", "Средства республиканского бюджета",
                              "Средства местного бюджета", "Средства инновационного фонда"})
            db.exec("INSERT INTO funds(session_id, name) VALUES(NULL, ?)", {f});

        // One statement writes both rows; the ids 1 and 2 are the volumes that the payment
        // conditions below refer to.
        db.exec("INSERT INTO payment_volumes(id, text) VALUES(1, ?), (2, ?)",
                {"на весь объём поставки", "на каждую партию"});
        // The kind is 1 for the moments that start a term, such as the date of shipment, and 0 for
        // moment 5, where a date is given outright.
        const struct { int id; const char* t; int kind; } moments[] = {
            {1, "с даты подписания договора", 1}, {2, "с даты выставления счёта", 1},
            {3, "с даты отгрузки товара", 1}, {4, "с даты поступления товара на склад покупателя", 1},
            {5, "не позднее указанной даты", 0}};
        for (const auto& m : moments)
            db.exec("INSERT INTO payment_moments(id, text, term_kind) VALUES(?, ?, ?)", {I(m.id), m.t, I(m.kind)});
        // Allowed combinations: volume, prepayment kind (1 full, 2 part, 3 none), moments.
        const struct { const char* n; int vol, kind, pre, def; } conds[] = {
            {"100% предоплата с даты подписания договора", 1, 1, 1, 0},
            {"100% предоплата с даты выставления счёта", 1, 1, 2, 0},
            {"100% предоплата до указанной даты", 1, 1, 5, 0},
            {"Частичная предоплата, остаток после отгрузки", 1, 2, 1, 3},
            {"Частичная предоплата, остаток после поступления", 1, 2, 2, 4},
            {"Частичная предоплата до даты, остаток до даты", 1, 2, 5, 5},
            {"Отсрочка с даты отгрузки", 1, 3, 0, 3},
            {"Отсрочка с даты поступления", 1, 3, 0, 4},
            {"100% предоплата каждой партии по счёту", 2, 1, 2, 0},
            {"Частичная предоплата партии, остаток после отгрузки", 2, 2, 2, 3},
            {"Отсрочка оплаты партии с даты отгрузки", 2, 3, 0, 3},
        };
        // Which moments are filled in follows from the prepayment kind: kind 1 has a prepayment
        // moment alone, kind 3 a deferral moment alone, kind 2 both. The missing one is 0 in the
        // table and NULL in the database. The row 1, 3, 0, 3 thus means whole volume, no
        // prepayment, payment deferred from shipment. A new row should keep to this pattern.
        for (const auto& c : conds)
            db.exec("INSERT INTO payment_conditions(name, volume_id, prepay_kind, prepay_moment, deferral_moment) "
                    "VALUES(?, ?, ?, ?, ?)",
                    {c.n, I(c.vol), I(c.kind), c.pre ? SqlValue(I(c.pre)) : SqlValue(),
                     c.def ? SqlValue(I(c.def)) : SqlValue()});

        // The start flag is set for method 3 alone, whose term runs from a date that has to be
        // entered; the other two start from an event.
        const struct { int id; const char* t; int start; } methods[] = {
            {1, "с даты подписания договора", 0}, {2, "с даты поступления предоплаты", 0},
            {3, "с указанной даты", 1}};
        for (const auto& m : methods)
            db.exec("INSERT INTO delivery_methods(id, text, asks_start) VALUES(?, ?, ?)",
                    {I(m.id), m.t, I(m.start)});
        // Each term belongs to one delivery method, so the choice of method decides which terms go
        // with it: 1 to 4 for the first, 5 and 6 for the second, 7 and 8 for the third. A term has
        // either a number of days or the end flag, not both: term 2 has 30 days, and term 4 has 0
        // days and asks for a date.
        const struct { int id, method; const char* t; int end, days; } terms[] = {
            {1, 1, "в течение 10 календарных дней", 0, 10}, {2, 1, "в течение 30 календарных дней", 0, 30},
            {3, 1, "в течение 60 календарных дней", 0, 60}, {4, 1, "до указанной даты", 1, 0},
            {5, 2, "в течение 5 рабочих дней", 0, 5}, {6, 2, "в течение 20 календарных дней", 0, 20},
            {7, 3, "до указанной даты", 1, 0}, {8, 3, "в течение 30 календарных дней", 0, 30}};
        for (const auto& t : terms)
            db.exec("INSERT INTO delivery_terms(id, method_id, text, asks_end, days) VALUES(?, ?, ?, ?, ?)",
                    {I(t.id), I(t.method), t.t, I(t.end), I(t.days)});

        const char* notices[] = {
            "Уважаемые участники торгов! Торги металлопродукцией проводятся ежедневно с 10:00 до 13:00.",
            "С 1 числа следующего месяца изменяется размер биржевого сбора по секции металлопродукции.",
            "Заявки на участие в сессии № 119 принимаются до 17:00 текущего дня."};
        // Numbers the notices "01", "02", "03" in the posted column, so that sorting it as text
        // keeps the order of the array. That holds up to nine notices: the tenth would get "010",
        // which sorts before "02".
        int n = 0;
        for (const char* t : notices)
            db.exec("INSERT INTO notices(software_id, posted, text) VALUES(?, ?, ?)",
                    {kNoticeBoardSoftwareId, "0" + std::to_string(++n), t});

        // Lots store the unit's code, so the code here must be the same text as in kLots.
        db.exec("INSERT INTO units(code, name) VALUES('т', 'тонна'), ('м', 'метр'), ('шт', 'штука')");
        // The arguments are bound by position. The fund is a literal NULL inside the statement, so
        // there is one argument fewer than there are columns, and the last one, the additional
        // information, fills the placeholder after that NULL. A parent of 0 becomes NULL, which
        // marks a lot that is not part of another; the parts of lot 12 carry its id and are
        // written after it.
        for (const auto& l : kLots)
            db.exec("INSERT INTO lots(id, session_id, num_lot, parent_id, owner_trader_id, client_id, branch_id, "
                    "name_good, sort, size_good, marka, standart, code_tnved, unit, lot_value, start_price, "
                    "price_step, currency, vat_id, incoterm, location, oksmt_made, fund_id, add_information) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
                    {I(l.id), I(l.session), I(l.numLot), l.parent ? SqlValue(I(l.parent)) : SqlValue(), I(l.seller),
                     I(l.client), I(l.branch), l.name, l.sort, l.size, l.marka, l.standart, l.tnved, l.unit, l.value,
                     l.price, l.step, l.currency, I(l.vat), l.incoterm, l.location, "112", l.info});
        // Comes last and inside the same transaction, so it can refer to the traders, sessions and
        // lots written above, and a failure in it undoes them too.
        seedMessagesAndDeposits(db);
    });
}

} // namespace exchange

/*
 * Lays down the fields of the demand screen's in-memory tables and carries out the few operations
 * that fill or empty such a table underneath its item model. A define function keeps its fields as
 * a static array of name, type and width and hands it to one template, which adds them in array
 * order. Two of the structures are also built once as row-less tables and given out by const
 * reference, to be copied as patterns. Emptying and replacing go through a reset of the model, so
 * that attached views learn of the change.
 */
#include "demands/DemandTables.h"

using vemlo::FieldType;
using vemlo::MemTable;

namespace demands {

namespace {

// One entry of a field list. The width counts for strings; numbers and dates leave it at 0.
struct FieldSpec {
    const char* name;
    FieldType type;
    int size = 0; // String: 0 means the unsized 20 characters
};

constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr FieldType D = FieldType::DateTime;

// Taking the array by reference lets N follow from its length, so a field added to a list needs no
// count elsewhere. The width rule is applied here: {"Valuta", S} gets 20 characters, {"Sort", S,
// 50} keeps 50 and {"IdGood", I} passes 0 on.
template <std::size_t N> void define(MemTable& table, const FieldSpec (&fields)[N]) {
    for (const FieldSpec& f : fields)
        table.addField(QString::fromLatin1(f.name), f.type, f.type == S && f.size == 0 ? 20 : f.size);
}

} // namespace

// UpdateTimeInDemands finds NumLot, DatePost, BuyCount and Time by name, so renaming one of them
// here means changing it there too. Time is text because the remaining time is stored ready for
// display.
void defineDemands(MemTable& table) {
    static const FieldSpec fields[] = {
        {"Premium", S},           {"IdImage", I},
        {"IdGood", I},            {"IdDemand", I},
        {"IdStatus", I},          {"DatePost", D},
        {"DateRas", D},           {"NumLot", I},
        {"NameGood", S, 400},     {"Sort", S, 50},
        {"PrCorrect", I},         {"BaseGood", I},
        {"DeliveryCondition", S, 299}, {"LotValue", F},
        {"IdTrader", I},          {"Valuta", S},
        {"EdIzm", S},             {"CrossDemandCount", I},
        {"BuyCount", I},          {"IdTraderBuy", I},
        {"AlterDemand", I},       {"Price", F},
        {"Cost", F},              {"Time", S},
        {"IdUslPost", S},         {"PriceWithAct", S},
        {"GoodPrice", S, 32},
    };
    define(table, fields);
}

// NumLot ties this table to the demand list: the countdown touches just those list rows whose lot
// number occurs here.
void defineDatePost(MemTable& table) {
    static const FieldSpec fields[] = {
        {"NumLot", I}, {"IdGood", I}, {"NameGood", S, 400}, {"Sort", S, 50}, {"Price", F}, {"LotValue", F},
    };
    define(table, fields);
}

namespace {

// The define function is a template argument, so each structure gets its own instantiation and
// with it its own static table.
template <void (*Define)(MemTable&)>
const MemTable& definedOnce() {
    // Built on the first call. C++ makes the initialisation of a local static thread-safe, so
    // several threads may ask for the structure at once.
    static const MemTable table = [] {
        MemTable t;
        Define(t);
        return t;
    }();
    return table;
}

} // namespace

const MemTable& demandsStructure() { return definedOnce<defineDemands>(); }
const MemTable& datePostStructure() { return definedOnce<defineDatePost>(); }

// ActValue and SumAct are text while prices and costs are floats, so arithmetic on them needs a
// conversion first. Kotirovka and kotirovka1 are two separate fields.
void defineDemandInfo(MemTable& table) {
    static const FieldSpec fields[] = {
        {"IdDemand", I},
        {"IdGood", I},
        {"NumLot", I},
        {"BaseGood", I},
        {"NameGood", S, 400},
        {"Sort", S, 50},
        {"CodeTNVED", S},
        {"StartPrice", F},
        {"CurPrice", F},
        {"PriceStep", F},
        {"Price", F},
        {"Cost", F},
        {"MaxCost", F},
        {"PriceOffer", F},
        {"LotValue", F},
        {"EdIzm", S},
        {"Valuta", S},
        {"IdClient", S},
        {"BranchID", I},
        {"Fund", I},
        {"Location", S, 255},
        {"IdUslPost", S, 100},
        {"DeliveryCondition", S, 299},
        {"DeliveryPeriod", S, 300},
        {"UslOpl", S, 600},
        {"AddInformation", S, 4000},
        {"AddGoodInfo", S, 1000},
        {"Standart", S, 200},
        {"SIZEGOOD", S, 100},
        {"OKSMT_MADE", S},
        {"CountryFirmMade", S, 200},
        {"OKRB", S},
        {"Act", I},
        {"ActValue", S, 16},
        {"BaseActValue", S, 16},
        {"SumAct", S, 32},
        {"Kotirovka", S},
        {"kotirovka1", S},
        {"ValKotirovka", S},
        {"CODEVALKOTIROVKA", S},
        {"Premium", S},
        {"CUR_PREMIUM", S},
    };
    define(table, fields);
}

// The goods' Standart, marka and SizeGood take the demand's standard (200 characters) and the goods
// answer's texts; they are as wide as the fields they come from, so nothing is cut on the way.
void defineCombinedDemands(MemTable& table) {
    static const FieldSpec fields[] = {
        {"marka", S, 100},
        {"SizeGood", S, 120},
        {"Standart", S, 200},
        {"Premium", S},
        {"AddGood", I},
        {"IdGood", I},
        {"NumLot", I},
        {"NameGood", S, 400},
        {"Description", S, 400},
        {"CodeTNVED", S},
        {"Sort", S, 50},
        {"StartPrice", F},
        {"CurPrice", F},
        {"CurPriceBase", F},
        {"LotValue", F},
        {"LotValueBase", F},
        {"LotValueAlter", F},
        {"PriceOffer", F},
        {"CurPriceAlter", F},
        {"Price", F},
        {"MaxCurPrice", F},
        {"SumAct", S, 32},
        {"CostWithAct", S, 32},
        {"StartPrice1", S, 32},
        {"PremiumAlter", S},
    };
    define(table, fields);
}

// Repeats the run from AddGood to CostWithAct of the lot's goods, without the fields before and
// after it. Positions therefore differ: IdGood is field 1 here but field 5 there, so an index must
// be looked up for each table.
void defineAlterCombinedDemands(MemTable& table) {
    static const FieldSpec fields[] = {
        {"AddGood", I},
        {"IdGood", I},
        {"NumLot", I},
        {"NameGood", S, 400},
        {"Description", S, 400},
        {"CodeTNVED", S},
        {"Sort", S, 50},
        {"StartPrice", F},
        {"CurPrice", F},
        {"CurPriceBase", F},
        {"LotValue", F},
        {"LotValueBase", F},
        {"LotValueAlter", F},
        {"PriceOffer", F},
        {"CurPriceAlter", F},
        {"Price", F},
        {"MaxCurPrice", F},
        {"SumAct", S, 32},
        {"CostWithAct", S, 32},
    };
    define(table, fields);
}

// Some names are spelt differently from the details table: oksmtmade stands against OKSMT_MADE.
// Widths differ as well: IdUslPost holds 20 characters here and 100 there, Location 200 against
// 255.
void defineAlterDemands(MemTable& table) {
    static const FieldSpec fields[] = {
        {"kotirovka", S},
        {"valKotirovka", S},
        {"premium", S},
        {"oksmtmade", S},
        {"IdDemand", I},
        {"IdGood", I},
        {"AddGood", I},
        {"CodeTNVED", S},
        {"StartPrice", F},
        {"CurPrice", F},
        {"PriceStep", F},
        {"Sort", S, 50},
        {"SizeGood", S, 120},
        {"Wood", S, 50},
        {"Marka", S, 100},
        {"DeliveryCondition", S, 299},
        {"DeliveryPeriod", S, 300},
        {"UslOpl", S, 600},
        {"AddInformation", S, 4000},
        {"BaseGood", I},
        {"NumLot", I},
        {"IdUslPost", S},
        {"LotValue", F},
        {"NameGood", S, 400},
        {"EdIzm", S},
        {"Valuta", S},
        {"IdTrader", I},
        {"Location", S, 200},
        {"Cost", F},
        {"Standart", S, 200},
        {"Act", I},
        {"ActValue", S, 16},
        {"SumAct", S, 32},
        {"sum_without_NDS", S},
        {"NumLot1", S},
    };
    define(table, fields);
}

void defineCurrency(MemTable& table) {
    static const FieldSpec fields[] = {{"ID", S, 32}, {"Value", S, 32}, {"NAME_VAL", S}};
    define(table, fields);
}

void defineCountryFirmMade(MemTable& table) {
    static const FieldSpec fields[] = {{"FirmMade", S, 100}, {"Country", S}, {"CountryFirmMade", S, 200}};
    define(table, fields);
}

void defineLocation(MemTable& table) {
    static const FieldSpec fields[] = {{"ID", I}, {"Name", S, 255}};
    define(table, fields);
}

// The names are as wide as those of the reference list of delivery terms.
void defineUslPostLink(MemTable& table) {
    static const FieldSpec fields[] = {{"IdUslPost", S, 30}, {"IdEng", S, 100}};
    define(table, fields);
}

// The order is the reverse of the table's: answer column 0 goes to IdEng, the second field, and
// column 1 to IdUslPost, the first. The widths repeat those of defineUslPostLink and must be
// changed together with them.
const textlayout::Column kUslPostLinkLayout[2] = {
    {0, "IdEng", FieldType::String, 100},
    {1, "IdUslPost", FieldType::String, 30},
};

// Must run after the fields are defined, since it walks the fields present at the time of the
// call.
void addAllColumns(vemlo::MemTableModel& model) {
    const MemTable& t = *model.table();
    for (int f = 0; f < t.fieldCount(); ++f)
        model.addColumn(t.field(f).name, t.field(f).name);
}

void emptyTable(MemTable& table, vemlo::MemTableModel& model) {
    model.reset([&] { table.clear(); });
}

// The source is only read, so the caller keeps its table. Moving to the first row matters because
// values asked for by field name come from the current row.
void replaceTable(MemTable& table, vemlo::MemTableModel& model, const MemTable& from) {
    model.reset([&] {
        table.copyFrom(from);
        table.first();
    });
}

} // namespace demands

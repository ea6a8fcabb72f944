/*
 * Builds the tab-separated text that the tests give to a fake trading server as its answers. Each
 * builder fills a vector of fixed width by column index, joins it with tabs and ends it with one
 * newline, so rows can be put one after another to form a longer answer. The column positions are
 * the contract with the code that reads the answers: a value moved here lands in another field
 * there. Defaults give a usable row, and a test sets only what it looks at.
 */
#pragma once
// Response rows of the demands tests, laid out column by column as the server sends them.
#include <initializer_list>
#include <string>
#include <vector>

namespace vemlo::test {

// One row of a demand list answer (32 columns).
struct DemandRow {
    int idGood = 100, idDemand = 1000, numLot = 1;
    std::string name = "Доска", wood = "сосна", marka = "М1", standart = "ГОСТ 8486", sort = "1 сорт";
    int baseGood = 0;
    int buyCount = 0, idTraderBuy = 0, alterDemand = 0;
    std::string datePost = "20.12.2026 10:00:00", dateRas = "20.12.2026 10:30:00",
                serverNow = "20.12.2026 11:00:00";
    // Kept as text, so a test decides how the number is written, here with a decimal comma.
    std::string vat = "20", price = "1481,47", lotValue = "10";
    int count = 1;
    // Equal to the trader of the test fixture, so a default row is that trader's own demand.
    int idTrader = 5;

    std::string text() const {
        std::vector<std::string> f(32);
        f[0] = std::to_string(idGood);
        f[1] = std::to_string(idDemand);
        f[2] = "1";
        f[3] = datePost;
        f[4] = dateRas;
        f[5] = std::to_string(numLot);
        f[6] = name;
        f[7] = "не читается";
        f[8] = wood;
        f[9] = marka;
        f[10] = sort;
        f[11] = "0";
        f[12] = std::to_string(baseGood);
        f[13] = "склад продавца";
        f[14] = lotValue;
        f[15] = std::to_string(idTrader);
        f[16] = "BYN";
        f[17] = "м3";
        f[18] = "0";
        f[19] = std::to_string(buyCount);
        f[20] = std::to_string(idTraderBuy);
        f[21] = std::to_string(alterDemand);
        f[22] = serverNow;
        f[23] = "FCA";
        f[24] = price;
        f[25] = vat;
        // A space between the thousands and a decimal comma.
        f[26] = "1 234,56";
        f[27] = std::to_string(count);
        f[28] = "x";
        f[29] = "y";
        f[30] = standart;
        f[31] = "1,5";
        std::string out;
        // The tab goes before every field but the first: 32 fields give 31 tabs, and an empty
        // field still keeps its place.
        for (std::size_t i = 0; i < f.size(); ++i)
            out += (i ? "\t" : "") + f[i];
        return out + "\n";
    }
};

// An empty list gives an empty string, an answer without rows.
inline std::string demandsText(std::initializer_list<DemandRow> rows) {
    std::string out;
    for (const DemandRow& r : rows)
        out += r.text();
    return out;
}

// One row of a goods answer (26 columns): id, unit price (column 5) and quantity (column 18).
inline std::string goodsRow(int idGood, const std::string& price, const std::string& lot,
                            const std::string& startPrice1 = "100", const std::string& name = "Брус") {
    // Columns not set below are sent empty, so the row keeps its full width.
    std::vector<std::string> f(26, "");
    f[0] = std::to_string(idGood);
    f[1] = "0";
    f[2] = "4407";
    f[3] = price;
    f[4] = startPrice1;
    f[5] = price;
    f[7] = "2 сорт";
    f[8] = "описание";
    f[9] = "М2";
    f[10] = "ООО Лес";
    f[18] = lot;
    f[19] = name;
    f[25] = "16.10";
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i)
        out += (i ? "\t" : "") + f[i];
    return out + "\n";
}

// One row of a counter-demand answer (38 columns).
inline std::string alterRow(int idDemand, int baseGood, const std::string& priceWithoutVat,
                            const std::string& total, const std::string& act = "20") {
    std::vector<std::string> f(38, "");
    f[0] = "300";
    f[4] = "900,5";
    f[6] = "1 сорт";
    f[8] = "ель";
    f[9] = "М3";
    f[14] = std::to_string(baseGood);
    f[17] = "4";
    f[18] = "Брус";
    f[20] = "BYN";
    f[21] = std::to_string(idDemand);
    f[22] = "9";
    f[26] = "СТБ 1713";
    f[29] = act;
    f[30] = priceWithoutVat;
    f[37] = total;
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i)
        out += (i ? "\t" : "") + f[i];
    return out + "\n";
}

} // namespace vemlo::test

/*
 * Checks how a deal record and two tab-separated text tables become a one-sheet .xls notice, and
 * how that notice is stored and opened. Expected texts start from one sample deal, which tests
 * copy and change before building the workbook. Some tests inspect the workbook in memory; others
 * save it and read the file back through xlrd or LibreOffice, so layout is also judged by
 * independent readers. The file tests add a test home and a recording opener around the writer.
 * Building needs the global currency list, so the fixture fills it before each test and restores
 * it afterwards.
 */
#include "deals/DealNotice.h"

#include "base/Globals.h"
#include "soap/Errors.h"
#include "tests/platform/TestHome.h"
#include "tests/support/XlsReaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>
#include <map>

using namespace testing_support;

namespace {

// Day and month differ and are both below 13, so swapping them still gives a valid date but
// another text: the date cell must read 03.02.2024, while the folder name starts with 2024.03.02.
const QDate kDay(2024, 2, 3);

// The amounts agree with each other: 25.5 × 1234.5 = 31479.75, 20% of that is 6295.95, and
// together they make 37775.70. The deal number 4711 becomes both the sheet name and the file name,
// so tests that change it must expect another file.
TDealInfo sampleDeal() {
    TDealInfo d;
    d.p_NUM_DEAL = 4711;
    d.p_REG_NUMBER = "МП/03022024-001";
    d.p_FULL_NAME = "Арматура А500С, код ТН ВЭД ТС 7214200000";
    d.p_STANDART = "ГОСТ 34028-2016";
    d.p_LOCATION = "г. Минск, склад 3";
    d.p_LOT_VALUE = 25.5;
    d.p_NAME_ED_IZM = "т";
    d.p_COMBINED_LOT = 0;
    d.p_PRICE = 1234.5;
    d.p_VALUTA = "BYN";
    d.p_ACT_Value = "20";
    d.p_SUM_ACT = 6295.95;
    d.p_SUM_DEAL = 37775.7;
    d.p_DELIVERY_CONDITION = "FCA Минск";
    d.p_USL_OPL = "предоплата 100%";
    d.p_DELIVERY_PERIOD = "30 дней";
    d.p_ADD_INFORMATION = "нет";
    d.p_NAME_FINANCE = "собственные средства";
    d.p_SIZE_GOOD = "ОАО «БМЗ»";
    return d;
}

// Each row starts with its kind, then tab-separated fields. Kinds 1 and 2 are buyer and seller, 3
// and 4 their clients, 5 and 6 their branches, which carry a name but no registration number. Row
// 4 repeats row 2 on purpose: a client equal to the participant itself must leave the client cells
// blank, while row 3 differs from row 1 and is printed.
const std::string kFirms = "1\t100200300\tООО «Покупатель», г. Гомель\n"
                           "2\t400500600\tОАО «Продавец», г. Жлобин\n"
                           "3\t700800900\tООО «Клиент покупателя»\n"
                           "4\t400500600\tОАО «Продавец», г. Жлобин\n"
                           "5\tФилиал покупателя №1\n"
                           "6\tФилиал продавца\n";
// Kind, name and registration number. Kind 1 goes to the buyer's column (F15) and kind 2 to the
// seller's (B15), so the sheet shows them in the reverse of the row order.
const std::string kTraders = "1\tИванов Иван Иванович\tТ-001\n2\tПетров Пётр Петрович\tТ-002\n";

// Holds the currency list for the length of one test. The list is a global shared by the whole
// test program, so leaving it changed could alter the result of tests that run later.
class DealNotice : public testing::Test {
protected:
    void SetUp() override {
        saved = CurrencyList;
        // The list is flat, with four strings to a currency, so an entry must be added or removed
        // as a whole group. BYN and USD are the two codes a deal in these tests can use; another
        // code makes the build throw.
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "0"};
    }
    void TearDown() override { CurrencyList = saved; }

    // Builds in memory, without touching the disk. The default day is fixed rather than today's,
    // so the expected texts don't depend on the clock. The braces fill the input by position:
    // firms, traders, deal, session.
    xls::Workbook build(const TDealInfo& deal, const std::string& firms = kFirms,
                        const std::string& traders = kTraders, int session = 15, QDate day = kDay) {
        return deals::buildDealNotice({firms, traders, deal, session}, day);
    }
    static QString text(const xls::Workbook& book, const char* cell) {
        const xls::Cell* c = book.sheet().cell(std::atoi(cell + 1) - 1, cell[0] - 'A');
        return c ? c->text : QStringLiteral("<none>");
    }

    QStringList saved;
};

// The formats of the layout, by name: size, bold, horizontal, vertical, borders.
struct FormatSpec {
    double size;
    bool bold;
    const char* h;
    const char* v;
    // One value stands for all four sides: the layout test compares it with the left, right, top
    // and bottom borders together.
    int border;
};
// The keys are labels used by the expected cells below. They are looked up with at(), which throws
// for a name that isn't listed, so a mistyped label stops the test instead of matching a default
// format.
const std::map<std::string, FormatSpec> kFormats = {
    {"F1", {10, true, "centre", "centre", 0}}, {"F7", {10, true, "centre", "centre", 1}},
    {"F2", {7, false, "centre", "centre", 1}}, {"F5", {7, false, "left", "top", 0}},
    {"F4", {9, false, "centre", "centre", 1}}, {"F6", {9, false, "left", "top", 0}},
    {"F8", {9, false, "centre", "centre", 0}},
};

// The reverse of text()'s address reading: row 5, column 0 gives "A6". Valid for columns A to Z
// only.
QString cellName(int row, int column) {
    return QChar(u'A' + column) + QString::number(row + 1);
}

// Saves the sample notice and compares what xlrd finds with a full description of the sheet:
// cells, merges, column widths, row heights and page set-up. A change to the layout therefore has
// to be made here as well.
TEST_F(DealNotice, XlrdReadsTheWholeLayout) {
    QTemporaryDir dir;
    const QString path = dir.filePath("4711.xls");
    QString error;
    ASSERT_TRUE(xls::save(build(sampleDeal()), path, &error)) << error.toStdString();
    const ReaderRun run = readWithXlrd(path);
    VEMLO_REQUIRE_READER(run);
    const QJsonObject sh = xlrdSheet(run);
    EXPECT_EQ(sh["name"].toString(), "4711");

    // Every cell of the sheet: text and format. Cells inside merged ranges are blanks with the format.
    std::map<QString, std::pair<QString, std::string>> expected;
    auto blanks = [&](int r0, int c0, int r1, int c1, const char* f) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                expected[cellName(r, c)] = {QString(), f};
    };
    // These two calls cover A6:F6 and B9:J15, since rows and columns count from zero. They must
    // run before the texts are entered, because the texts then replace the blanks at the top left
    // of each merged range; in the other order the blanks would wipe them out.
    blanks(5, 0, 5, 5, "F7");
    blanks(8, 1, 14, 9, "F4");
    // Side by side the seller comes first, in column B, and the buyer second, in column F. The
    // trailing space after a registration number, the runs of spaces in B12 and B13, and the
    // padding before amounts are part of the expected text and must match exactly.
    const std::pair<const char*, std::pair<QString, const char*>> cells[] = {
        {"A2", {"Открытое акционерное общество \"Калмира\"", "F1"}},
        {"A4", {"ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ", "F1"}},
        {"A6", {"Металлопродукция", "F7"}},
        {"C6", {"Торговая сессия №15", "F7"}},
        {"E6", {"03.02.2024", "F7"}},
        {"A8", {"На биржевых торгах в ОАО \"Калмира\" совершена следующая сделка:", "F8"}},
        {"B9", {"Продавец", "F4"}},
        {"F9", {"Покупатель", "F4"}},
        {"A10", {"Рег. номер участника", "F2"}},
        {"B10", {"400500600 ", "F4"}},
        {"F10", {"100200300 ", "F4"}},
        {"A11", {"Сведения об участнике биржевой торговли", "F2"}},
        {"B11", {"ОАО «Продавец», г. Жлобин", "F4"}},
        {"F11", {"ООО «Покупатель», г. Гомель", "F4"}},
        {"A12", {"Регистр. номер клиента", "F2"}},
        {"B12", {"         ", "F4"}},
        {"F12", {"700800900 ", "F4"}},
        {"A13", {"Сведения о клиенте, в интересах которого совершена сделка", "F2"}},
        {"B13", {"           ", "F4"}},
        {"F13", {"ООО «Клиент покупателя»", "F4"}},
        {"A14", {"Сведения о структурном подразделении", "F2"}},
        {"B14", {"Филиал продавца", "F4"}},
        {"F14", {"Филиал покупателя №1", "F4"}},
        {"A15", {"Трейдер (Ф.И.О.), регистрационный номер", "F2"}},
        {"B15", {"Петров Пётр Петрович,  Т-002", "F4"}},
        {"F15", {"Иванов Иван Иванович,  Т-001", "F4"}},
        {"A17", {"Регистрационный номер сделки (xx/dddddddd-nnn)", "F4"}},
        {"B17", {"Наименование товара, код ТН ВЭД ТС", "F4"}},
        {"C17", {"Соответствие качества товара стандартам и другим документам", "F4"}},
        {"D17", {"Местонахождение товара", "F4"}},
        {"E17", {"Количество товара", "F4"}},
        {"F17", {"Цена (без НДС)", "F4"}},
        {"G17", {"Ставка НДС", "F4"}},
        {"H17", {"Сумма НДС", "F4"}},
        {"I17", {"Стоимость (с учётом НДС)", "F4"}},
        {"J17", {"Условия поставки", "F4"}},
        {"A18", {"МП/03022024-001", "F4"}},
        {"B18", {"Арматура А500С, код ТН ВЭД ТС 7214200000", "F4"}},
        {"C18", {"ГОСТ 34028-2016", "F4"}},
        {"D18", {"г. Минск, склад 3", "F4"}},
        {"E18", {"25,5 т", "F4"}},
        {"F18", {"    1 234,50 BYN", "F4"}},
        {"G18", {"20%", "F4"}},
        {"H18", {"    6 295,95 BYN", "F4"}},
        {"I18", {"    37 775,70 BYN", "F4"}},
        {"J18", {"FCA Минск", "F4"}},
        {"A19", {"Условия оплаты: предоплата 100%", "F6"}},
        {"A20", {"Срок поставки : 30 дней", "F6"}},
        {"A21", {"Дополнительная информация : нет", "F6"}},
        {"A22", {"Источник финансирования : собственные средства", "F6"}},
        {"A23", {"Предприятие-производитель товара : ОАО «БМЗ»", "F6"}},
        {"A24",
         {"Совершенная биржевая сделка оформляется биржевым договором. Условия, содержащиеся в биржевом "
          "договоре, должны соответствовать  существу совершенной биржевой сделки. ",
          "F5"}},
        {"A26", {"xx-код секции; dddddddd-дата торгов, nnn-порядковый номер регистрации сделки", "F6"}},
    };
    for (const auto& [cell, content] : cells)
        expected[cell] = {content.first, content.second};

    const QJsonObject got = sh["cells"].toObject();
    // The equal count, together with the loop finding each expected cell, proves that the sheet
    // holds no extra cells. Merged titles such as A2:J2 have only their first cell in the expected
    // map, so blanks written across them would fail here.
    EXPECT_EQ(got.size(), qsizetype(expected.size()));
    for (const auto& [cell, want] : expected) {
        SCOPED_TRACE(cell.toStdString());
        const QJsonObject c = got[cell].toObject();
        // A missing cell ends the test at once; the checks after it only record a failure and go
        // on, so one run can show several wrong texts or formats.
        ASSERT_FALSE(c.isEmpty());
        EXPECT_EQ(c["text"].toString(), want.first);
        const FormatSpec& f = kFormats.at(want.second);
        const QJsonObject font = c["font"].toObject();
        EXPECT_EQ(font["name"].toString(), "Times New Roman");
        EXPECT_EQ(font["size"].toDouble(), f.size);
        EXPECT_EQ(font["bold"].toBool(), f.bold);
        EXPECT_EQ(c["h"].toString(), f.h);
        EXPECT_EQ(c["v"].toString(), f.v);
        EXPECT_TRUE(c["wrap"].toBool());
        EXPECT_EQ(c["borders"].toArray(), QJsonArray({f.border, f.border, f.border, f.border}));
    }

    QStringList merges;
    for (const QJsonValue m : sh["merges"].toArray())
        merges << m.toString();
    // Both lists are sorted as text, so the order in which merges are stored doesn't matter. Text
    // order puts "A19:J19" before "A2:J2", which is harmless as long as both sides are sorted the
    // same way.
    merges.sort();
    QStringList wantMerges = {"A2:J2", "A4:J4", "A6:B6", "C6:D6", "E6:F6", "A8:H8", "B9:E9", "F9:J9"};
    // Each row from 10 to 15 has one range for the seller and one for the buyer: r = 10 gives
    // B10:E10 and F10:J10, as arg() replaces both places of %1.
    for (int r = 10; r <= 15; ++r)
        wantMerges << QStringLiteral("B%1:E%1").arg(r) << QStringLiteral("F%1:J%1").arg(r);
    for (int r : {19, 20, 21, 22, 23, 24, 26})
        wantMerges << QStringLiteral("A%1:J%1").arg(r);
    wantMerges.sort();
    EXPECT_EQ(merges, wantMerges);

    // Widths are in characters, while the file stores 1/256 of a character: 18 becomes 4608. There
    // are eleven, for A to K, one more than the columns that hold text.
    const int widths[] = {18, 18, 18, 15, 13, 12, 9, 14, 14, 15, 9};
    const QJsonObject gotWidths = sh["widths"].toObject();
    EXPECT_EQ(gotWidths.size(), 11);
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(gotWidths[QString(QChar(u'A' + c))].toInt(), widths[c] * 256) << c;

    // Rows 4 to 22 fitted and fixed; the others keep the default height.
    const QJsonObject heights = sh["heights"].toObject();
    // Rows are keyed by their spreadsheet number, counted from 1. A row missing from the answer
    // gives an empty object, whose height reads as 0, so the height checks fail for it rather than
    // pass by accident.
    auto row = [&](int r) { return heights[QString::number(r)].toObject(); };
    for (int r = 4; r <= 22; ++r) {
        SCOPED_TRACE(r);
        EXPECT_TRUE(row(r)["fixed"].toBool());
        // Heights are in twips, 20 to a point: 255 is 12.75 points, the default height. A fitted
        // row may grow above it but not fall below.
        EXPECT_GE(row(r)["twips"].toInt(), 255);
    }
    for (int r : {2, 23, 24, 26}) {
        EXPECT_FALSE(row(r)["fixed"].toBool()) << r;
        EXPECT_EQ(row(r)["twips"].toInt(), 255) << r;
    }
    // The column headings wrap in narrow columns: the tallest row; A13's label takes several lines too.
    EXPECT_GT(row(17)["twips"].toInt(), row(9)["twips"].toInt());
    EXPECT_GT(row(13)["twips"].toInt(), row(9)["twips"].toInt());
    // 3 × 9 × 20 = 540 twips is three lines of 9-point type with no space between them, so a
    // heading row taller than this must have been fitted for more than three bare lines.
    EXPECT_GT(row(17)["twips"].toInt(), 3 * 9 * 20);

    const QJsonObject setup = sh["setup"].toObject();
    EXPECT_TRUE(setup["landscape"].toBool());
    EXPECT_TRUE(setup["printer_data"].toBool());
    EXPECT_EQ(setup["scale"].toInt(), 83);
    EXPECT_EQ(setup["copies"].toInt(), 3);
    // Margins are in inches; the bottom one is a tenth of the others.
    EXPECT_EQ(setup["left"].toDouble(), 0.4);
    EXPECT_EQ(setup["top"].toDouble(), 0.4);
    EXPECT_EQ(setup["right"].toDouble(), 0.4);
    EXPECT_EQ(setup["bottom"].toDouble(), 0.04);
    EXPECT_EQ(setup["header"].toDouble(), 0.0);
    EXPECT_EQ(setup["footer"].toDouble(), 0.0);
}

// Runs a table of small changes to the input and checks only the cells each change affects,
// straight from the workbook in memory. A new case needs just another table entry.
TEST_F(DealNotice, EdgeCasesOfTheCells) {
    struct Case {
        const char* what;
        // May be null, which leaves the sample deal as it is; the loop tests it before the call,
        // since calling an empty std::function throws.
        std::function<void(TDealInfo&)> deal;
        std::string firms;
        std::string traders;
        std::vector<std::pair<const char*, QString>> cells;
    };
    // A client that is absent, empty or equal to its participant gives fixed runs of spaces: 9 in
    // the number cell and 11 in the name cell. A participant's own missing number gives a single
    // space instead, the separator that follows the number. A numeric VAT rate gets a percent
    // sign, so "10,5" becomes "10,5%"; a text such as "Без НДС" stays as it is and puts a dash in
    // the VAT sum. A combined lot replaces only the price by a dash.
    const Case cases[] = {
        {"client rows equal to the participants' own",
         nullptr,
         "1\t1\tпокупатель\n2\t2\tпродавец\n3\t1\tпокупатель\n4\t2\tпродавец\n",
         kTraders,
         {{"B12", QString(9, ' ')},
          {"F12", QString(9, ' ')},
          {"B13", QString(11, ' ')},
          {"F13", QString(11, ' ')}}},
        {"empty client rows",
         nullptr,
         "1\t1\tпокупатель\n2\t2\tпродавец\n3\t\t\n4\t\t\n",
         kTraders,
         {{"B12", QString(9, ' ')},
          {"F12", QString(9, ' ')},
          {"B13", QString(11, ' ')},
          {"F13", QString(11, ' ')}}},
        {"clients of their own",
         nullptr,
         "1\t1\tпокупатель\n2\t2\tпродавец\n3\t31\tклиент 3\n4\t41\tклиент 4\n",
         kTraders,
         {{"B12", "41 "}, {"F12", "31 "}, {"B13", "клиент 4"}, {"F13", "клиент 3"}}},
        {"the last row of a kind wins, unknown kinds are ignored",
         nullptr,
         "1\t1\tпервый\n1\t11\tпоследний\nx\t5\tбез вида\n9\t9\tдевятый\n",
         "",
         {{"F10", "11 "}, {"F11", "последний"}, {"B10", " "}, {"B11", ""}}},
        {"combined lot",
         [](TDealInfo& d) { d.p_COMBINED_LOT = 1; },
         kFirms,
         kTraders,
         {{"F18", "-"}, {"G18", "20%"}, {"I18", "    37 775,70 BYN"}, {"E18", "25,5 т"}}},
        {"no VAT",
         [](TDealInfo& d) { d.p_ACT_Value = "Без НДС"; },
         kFirms,
         kTraders,
         {{"G18", "Без НДС"}, {"H18", "-"}}},
        {"a dash for VAT",
         [](TDealInfo& d) { d.p_ACT_Value = "-"; },
         kFirms,
         kTraders,
         {{"G18", "-"}, {"H18", "-"}}},
        {"VAT of 20", nullptr, kFirms, kTraders, {{"G18", "20%"}, {"H18", "    6 295,95 BYN"}}},
        {"VAT with a decimal comma",
         [](TDealInfo& d) { d.p_ACT_Value = "10,5"; },
         kFirms,
         kTraders,
         {{"G18", "10,5%"}}},
        {"missing firms and traders rows",
         nullptr,
         "",
         "",
         {{"B10", " "},
          {"F10", " "},
          {"B11", ""},
          {"F11", ""},
          {"B14", ""},
          {"F14", ""},
          {"B15", ",  "},
          {"F15", ",  "},
          {"B12", QString(9, ' ')},
          {"F13", QString(11, ' ')}}},
        {"a whole lot number and a currency without decimals",
         [](TDealInfo& d) {
             d.p_LOT_VALUE = 3;
             d.p_VALUTA = "USD";
             d.p_PRICE = 10;
         },
         kFirms,
         kTraders,
         {{"E18", "3 т"}, {"F18", "     10,00 USD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so one case's change can't reach the next.
        TDealInfo deal = sampleDeal();
        if (c.deal)
            c.deal(deal);
        const xls::Workbook book = build(deal, c.firms, c.traders);
        for (const auto& [cell, want] : c.cells)
            EXPECT_EQ(text(book, cell), want) << cell;
    }
}

// The folder name puts the year first, then day, then month: 25 December 2024 in session 7 starts
// with "2024.25.12_7". Names in this order don't sort by date within a year. The same day and
// session also appear in cells E6 and C6.
TEST_F(DealNotice, SessionAndDayNameTheFolderAndTheDateCell) {
    EXPECT_EQ(deals::dealNoticeFolderName(kDay, 15), QStringLiteral("2024.03.02_15__Металлопродукция"));
    EXPECT_EQ(deals::dealNoticeFolderName(QDate(2024, 12, 25), 7),
              QStringLiteral("2024.25.12_7__Металлопродукция"));
    const xls::Workbook book = build(sampleDeal(), kFirms, kTraders, 15, kDay);
    EXPECT_EQ(text(book, "E6"), "03.02.2024");
    EXPECT_EQ(text(book, "C6"), "Торговая сессия №15");
}

// The exception comes from building, before a file is involved, so callers of the builder have to
// be ready for it.
TEST_F(DealNotice, ACurrencyMissingFromTheListIsAnError) {
    TDealInfo deal = sampleDeal();
    deal.p_VALUTA = "XXX";
    EXPECT_THROW(build(deal), soap::GeneralError);
}

// The line break in the message is "\n\r", in that order, and is compared exactly. The caption
// follows the application name, a setting of the whole process that stays changed after this test.
TEST_F(DealNotice, ErrorTextAndCaption) {
    EXPECT_EQ(
        deals::kDealNoticeSaveErrorText,
        QStringLiteral("Ошибка при сохранении информации о сделке в файл!\n\rВозможно информация о данной "
                       "сделке уже открыта в Excel!"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemlodesk"));
    EXPECT_EQ(deals::dealNoticeErrorCaption(), QStringLiteral("Vemlodesk"));
}

// Adds a home folder and a list of opened addresses to the base fixture. GoogleTest creates a new
// fixture object for each test, so the list starts empty every time.
class DealNoticeFiles : public DealNotice {
protected:
    deals::DealNoticeResult write(const TDealInfo& deal, QDate day = kDay, bool open = false) {
        // The opener only records the address and reports success, so no spreadsheet program is
        // started and a test can count the requests. The day is passed in, which lets a test write
        // as if on another date.
        return deals::writeDealNotice(
            {kFirms, kTraders, deal, 15}, open,
            [this](const QUrl& url) {
                opened.push_back(url);
                return true;
            },
            day);
    }
    // Rebuilds the path where the writer is expected to put its notices: Documents, then the
    // folder of the day and session 15, the session that write() always passes.
    QString documents() const { return home.path() + QStringLiteral("/Documents"); }
    QString folder(QDate day = kDay) const {
        return documents() + "/" + deals::dealNoticeFolderName(day, 15);
    }
    // A file that can't be opened gives an empty array, the same as an empty file, so callers that
    // need the file to exist must check that separately.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestHome home;
    std::vector<QUrl> opened;
};

// The file name depends on the deal number alone, so a second save on the same day replaces the
// first, and the next day's save lands in another folder beside it.
TEST_F(DealNoticeFiles, SameDayOverwritesAnotherDayGoesToItsOwnFolder) {
    TDealInfo deal = sampleDeal();
    const auto first = write(deal);
    ASSERT_TRUE(first.saved) << first.reason.toStdString();
    EXPECT_EQ(first.path, folder() + "/4711.xls");
    deal.p_ADD_INFORMATION = "изменено";
    const auto second = write(deal);
    ASSERT_TRUE(second.saved) << second.reason.toStdString();
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{"4711.xls"});
    // Comparing bytes proves that the second text replaced the first completely. It also requires
    // the workbook writer to give the same bytes for the same input, so a time stamp in the output
    // would break this check.
    EXPECT_EQ(contents(first.path), xls::write(build(deal)));

    const QDate next = kDay.addDays(1);
    const auto other = write(deal, next);
    ASSERT_TRUE(other.saved);
    EXPECT_EQ(other.path, folder(next) + "/4711.xls");
    EXPECT_TRUE(QFile::exists(first.path));
    EXPECT_TRUE(opened.empty()); // not asked to open
}

TEST_F(DealNoticeFiles, OpensTheSavedFileWhenAsked) {
    const auto r = write(sampleDeal(), kDay, true);
    ASSERT_TRUE(r.saved);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(r.path));
    // Without an opener the call returns false instead of trying to use it.
    EXPECT_FALSE(deals::openDealNotice(r.path, nullptr));
}

// Only the one file is made read-only and its folder stays writable. That is why 4711 can't be
// replaced while 4712 can still be created next to it.
TEST_F(DealNoticeFiles, AFailureIsReportedAndTheNextDealIsStillWritten) {
    TDealInfo deal = sampleDeal();
    ASSERT_TRUE(write(deal).saved);
    const QByteArray before = contents(folder() + "/4711.xls");

    // The notice file is read-only (the mark a spreadsheet program's lock stands for here).
    ASSERT_TRUE(QFile::setPermissions(folder() + "/4711.xls", QFileDevice::ReadOwner));
    deal.p_ADD_INFORMATION = "изменено";
    auto failed = write(deal, kDay, true);
    EXPECT_FALSE(failed.saved);
    EXPECT_FALSE(failed.reason.isEmpty());
    // A failed save must leave the earlier notice untouched, byte for byte, because the user is
    // then shown that file.
    EXPECT_EQ(contents(folder() + "/4711.xls"), before);
    ASSERT_EQ(opened.size(), 1u); // opened also after the failure: the older notice is there
    // The result carries the target path even when saving failed; the opening step relies on it.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(failed.path));

    TDealInfo next = sampleDeal();
    next.p_NUM_DEAL = 4712;
    const auto written = write(next);
    EXPECT_TRUE(written.saved) << written.reason.toStdString();
    EXPECT_TRUE(QFile::exists(folder() + "/4712.xls"));
}

TEST_F(DealNoticeFiles, AFolderThatCannotBeCreatedFailsTheSave) {
    // A file where the day's folder should be.
    QDir().mkpath(documents());
    // A directory can't be created under a name already taken by a file, which makes the failure
    // certain. Documents has to exist first, or the blocking file itself couldn't be made.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto r = write(sampleDeal());
    EXPECT_FALSE(r.saved);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("Не удалось создать папку"))) << r.reason.toStdString();

    // The next day's folder can be made: that deal is written.
    EXPECT_TRUE(write(sampleDeal(), kDay.addDays(1)).saved);
}

TEST_F(DealNoticeFiles, AReadOnlyFolderFailsTheSave) {
    QDir().mkpath(folder());
    // The execute bit stays on because on Unix it is needed to reach entries inside a folder; only
    // adding and removing them is blocked.
    ASSERT_TRUE(QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto r = write(sampleDeal());
    // Restored right after the save and before the checks, so the folder can be listed and its
    // contents removed when the test ends, whatever the checks find.
    QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(r.saved);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("папка доступна только для чтения")))
        << r.reason.toStdString();
    EXPECT_FALSE(QFile::exists(r.path));
    // Hidden files are listed too, as a leftover temporary file could have a hidden name.
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty()); // no temporary left
}

// LibreOffice opens the notice and prints it on one landscape page with the title and the deal's number.
TEST_F(DealNotice, LibreOfficePrintsTheNotice) {
    QTemporaryDir dir;
    const QString path = dir.filePath("4711.xls");
    ASSERT_TRUE(xls::save(build(sampleDeal()), path));
    const ReaderRun pdf = convertWithLibreOffice(path, "pdf", dir.path());
    VEMLO_REQUIRE_READER(pdf);
    // VEMLO_NOTICE_PDF_DIR=<folder> keeps the file and its PDF there, to render and look at the page.
    if (const QString keep = qEnvironmentVariable("VEMLO_NOTICE_PDF_DIR"); !keep.isEmpty()) {
        // QFile::copy doesn't overwrite, so files kept by an earlier run stay there; empty the
        // folder first to see the current page.
        QFile::copy(path, keep + "/4711.xls");
        QFile::copy(pdf.output, keep + "/4711.pdf");
    }
    const ReaderRun text = pdfText(pdf.output);
    VEMLO_REQUIRE_READER(text);
    EXPECT_TRUE(text.output.contains(QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ")))
        << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(QStringLiteral("МП/03022024-001")));
    // The extracted text has a form feed for each page, so one form feed means the notice fits on
    // a single page.
    EXPECT_EQ(text.output.count(QChar(u'\f')), 1) << "one page";

    // The page set-up as LibreOffice read it.
    const ReaderRun fods = convertWithLibreOffice(path, "fods", dir.path());
    VEMLO_REQUIRE_READER(fods);
    QFile f(fods.output);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(xml.contains(QStringLiteral("style:print-orientation=\"landscape\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("style:scale-to=\"83%\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("fo:margin-left=\"1.016cm\"")));
}

// A notice of 2 000 characters in one cell and a deal with many goods: both readers accept the file.
TEST_F(DealNotice, LongTextsStillMakeAFileBothReadersAccept) {
    TDealInfo deal = sampleDeal();
    QString longInfo;
    while (longInfo.size() < 2000)
        longInfo += QStringLiteral("Дополнительные условия поставки и приёмки товара. ");
    // The loop adds whole sentences and may pass the limit, so the text is cut to exactly 2000
    // characters.
    longInfo.truncate(2000);
    deal.p_ADD_INFORMATION = longInfo.toStdString();
    QString goods;
    // The 150 lines come to more than 9000 characters, beyond the 8224 bytes one .xls record can
    // hold, so the text has to be split over several records and joined again by the reader.
    for (int i = 1; i <= 150; ++i)
        goods += QStringLiteral("Товар %1: лист г/к 3х1500х6000 ст3сп, код ТН ВЭД ТС 7208390000\n").arg(i);
    deal.p_FULL_NAME = goods.toStdString();
    deal.p_COMBINED_LOT = 1;

    QTemporaryDir dir;
    const QString path = dir.filePath("4711.xls");
    const xls::Workbook book = build(deal);
    // Row index 17 is row 18 on the sheet. 150 lines of 9-point type would need at least 1350
    // points, so the fitted height has to be capped.
    EXPECT_DOUBLE_EQ(*book.sheet().rowHeight(17), 409.5); // row 18 at the tallest a row can be
    ASSERT_TRUE(xls::save(book, path));
    const ReaderRun run = readWithXlrd(path);
    VEMLO_REQUIRE_READER(run);
    const QJsonObject cells = xlrdSheet(run)["cells"].toObject();
    EXPECT_EQ(cells["A21"].toObject()["text"].toString(),
              QStringLiteral("Дополнительная информация : ") + longInfo);
    // The cap limits only what is visible: the cell must still hold the whole text, with its line
    // breaks.
    EXPECT_EQ(cells["B18"].toObject()["text"].toString(), goods);
    const ReaderRun pdf = convertWithLibreOffice(path, "pdf", dir.path());
    VEMLO_REQUIRE_READER(pdf);
    const ReaderRun text = pdfText(pdf.output);
    VEMLO_REQUIRE_READER(text);
    EXPECT_TRUE(text.output.contains(QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ")));
}

} // namespace

/*
 * Lays out a deal's notice on one worksheet, saves it as an .xls file and can then open it.
 * writeDealNotice() works out the path, has buildDealNotice() make the workbook in memory, creates
 * the folder and saves. The two server texts are first reduced to small arrays indexed by row
 * kind, from which the seller and buyer cells are filled; the rest comes from the deal record.
 * Cells are named as in a spreadsheet, such as "B10", and converted by at(). Formats of bordered
 * blocks go in before their texts, and row heights are fitted last.
 */
#include "deals/DealNotice.h"

#include "base/Utility.h"
#include "server/TextTable.h"
#include "soap/Errors.h"
#include "xls/RowFit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <array>

namespace deals {

const QString kDealNoticeSaveErrorText =
    QStringLiteral("Ошибка при сохранении информации о сделке в файл!\n\r"
                   "Возможно информация о данной сделке уже открыта в Excel!");

QString dealNoticeErrorCaption() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Vemlodesk") : name;
}

namespace {

const QString kSection = QStringLiteral("Металлопродукция");

// Columns 1 and 2 of the last row of each kind (0 to 6) of a firms or traders text.
using Kinds = std::array<std::array<QString, 2>, 7>;

// The first field of a row is its kind and the next two are the texts kept. A kind that never
// occurs keeps empty strings, so callers index the result without checks. A later row replaces
// both texts: "2" with one text after a full row of kind 2 leaves the second text empty. The bytes
// are copied into QStrings, so the result does not depend on the lifetime of the text.
Kinds readKinds(std::string_view text) {
    Kinds kinds;
    const TextTable table(text);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const auto row = table.row(r);
        const int kind = row.empty() ? 0 : textfield::tryInt(row[0]).value_or(0);
        // The kind indexes a fixed array of 7, so 7 or -1 must be skipped here. Empty rows and
        // rows without a number count as 0 and are skipped too, which leaves kinds[0] unused.
        if (kind < 1 || kind >= int(kinds.size()))
            continue;
        for (std::size_t c = 0; c < 2; ++c)
            kinds[std::size_t(kind)][c] =
                row.size() > c + 1 ? QString::fromUtf8(row[c + 1].data(), qsizetype(row[c + 1].size()))
                                   : QString();
    }
    return kinds;
}

QString utf8(const std::string& s) {
    return QString::fromUtf8(s);
}

// A client's cell: the client's text when it is there and not the participant's own, else blanks.
QString clientText(const QString& client, const QString& participant, const QString& suffix, int blanks) {
    // The comparison is made before the suffix is added. Client "12" of participant "12" gives
    // only blanks, client "34" gives "34" and the suffix.
    if (!client.isEmpty() && client != participant)
        return client + suffix;
    return QString(blanks, QLatin1Char(' '));
}

// Ids returned by addFormat() for one workbook; they are not to be used with another.
struct Formats {
    int f1, f7, f2, f5, f3, f4, f6, f8;
};

Formats registerFormats(xls::Workbook& book) {
    using xls::HAlign;
    using xls::VAlign;
    // All formats share the typeface; they differ in size, weight, alignment and borders. Those
    // with borders (f7, f2, f3, f4) serve the grids, the others the free-standing lines.
    auto add = [&](double size, bool bold, HAlign h, VAlign v, bool borders) {
        return book.addFormat({{QStringLiteral("Times New Roman"), size, bold}, h, v, true, borders});
    };
    Formats f{};
    f.f1 = add(10, true, HAlign::Centre, VAlign::Centre, false);
    f.f7 = add(10, true, HAlign::Centre, VAlign::Centre, true);
    f.f2 = add(7, false, HAlign::Centre, VAlign::Centre, true);
    f.f5 = add(7, false, HAlign::Left, VAlign::Top, false);
    f.f3 = add(8, false, HAlign::Centre, VAlign::Centre, true); // registered, used by no cell
    f.f4 = add(9, false, HAlign::Centre, VAlign::Centre, true);
    f.f6 = add(9, false, HAlign::Left, VAlign::Top, false);
    f.f8 = add(9, false, HAlign::Centre, VAlign::Centre, false);
    return f;
}

// Cell references as the layout names them: column letter A..K, row from 1.
struct At {
    int row;
    int column;
};
// Gives zero-based positions: "J10" becomes row 9, column 9. Only a single capital letter is
// understood as the column, so the layout cannot go past Z this way.
At at(const char* name) {
    return {std::atoi(name + 1) - 1, name[0] - 'A'};
}

} // namespace

xls::Workbook buildDealNotice(const DealNoticeInput& input, const QDate& today) {
    const TDealInfo& deal = input.deal;
    xls::Workbook book;
    book.defaultFont = {QStringLiteral("Arial"), 10, false};
    xls::Sheet& sheet = book.sheet();
    sheet.setName(QString::number(deal.p_NUM_DEAL));
    xls::PageSetup& page = sheet.pageSetup();
    // Without kPortrait the page prints in landscape. With kNoPrinterData left set, readers of the
    // .xls format ignore the scale, copies and orientation given here.
    page.flags &= ~(xls::PageSetup::kPortrait | xls::PageSetup::kNoPrinterData);
    page.scale = 83;
    page.left = 0.4;
    page.top = 0.4;
    page.right = 0.4;
    page.bottom = 0.04;
    page.header = 0;
    page.footer = 0;
    page.copies = 3;

    const Formats f = registerFormats(book);
    const Kinds firms = readKinds(input.firmsText);
    const Kinds traders = readKinds(input.tradersText);

    static const int widths[] = {18, 18, 18, 15, 13, 12, 9, 14, 14, 15, 9};
    // The .xls format counts column widths in 1/256 of a character, so 18 characters become 4608.
    for (int c = 0; c < 11; ++c)
        sheet.setColumnWidth(c, widths[c] * 256);

    // A merged range: its format on the first cell and its text there; a single cell when from == to.
    auto put = [&](const char* from, const char* to, int format, const QString& text) {
        const At a = at(from), b = at(to);
        if (a.row != b.row || a.column != b.column)
            sheet.merge({a.row, a.column, b.row, b.column});
        sheet.setFormat(a.row, a.column, format);
        sheet.setText(a.row, a.column, text);
    };
    // put() formats only the first cell of a merged range. The cells it covers need the format as
    // well, or the borders around the merged range would be incomplete, so this is called for a
    // block before its put() calls.
    auto formatAll = [&](const char* from, const char* to, int format) {
        const At a = at(from), b = at(to);
        for (int r = a.row; r <= b.row; ++r)
            for (int c = a.column; c <= b.column; ++c)
                sheet.setFormat(r, c, format);
    };

    put("A2", "J2", f.f1, QStringLiteral("Открытое акционерное общество \"Калмира\""));
    put("A4", "J4", f.f1, QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ"));
    formatAll("A6", "F6", f.f7);
    put("A6", "B6", f.f7, kSection);
    put("C6", "D6", f.f7, QStringLiteral("Торговая сессия №") + QString::number(input.session));
    put("E6", "F6", f.f7, today.toString(QStringLiteral("dd.MM.yyyy")));
    put("A8", "H8", f.f8, QStringLiteral("На биржевых торгах в ОАО \"Калмира\" совершена следующая сделка:"));

    // Column A stays out of the block because its labels are single cells with their own format,
    // f2.
    formatAll("B9", "J15", f.f4);
    put("B9", "E9", f.f4, QStringLiteral("Продавец"));
    put("F9", "J9", f.f4, QStringLiteral("Покупатель"));
    put("A10", "A10", f.f2, QStringLiteral("Рег. номер участника"));
    // Here and in the rows below, the seller's cells (B to E) take the even kinds and the buyer's
    // (F to J) the odd ones: 2 and 1 for the participant, 4 and 3 for the client, 6 and 5 for the
    // subdivision. The traders use 2 and 1 in the same way.
    put("B10", "E10", f.f4, firms[2][0] + QLatin1Char(' '));
    put("F10", "J10", f.f4, firms[1][0] + QLatin1Char(' '));
    put("A11", "A11", f.f2, QStringLiteral("Сведения об участнике биржевой торговли"));
    put("B11", "E11", f.f4, firms[2][1]);
    put("F11", "J11", f.f4, firms[1][1]);
    put("A12", "A12", f.f2, QStringLiteral("Регистр. номер клиента"));
    put("B12", "E12", f.f4, clientText(firms[4][0], firms[2][0], QStringLiteral(" "), 9));
    put("F12", "J12", f.f4, clientText(firms[3][0], firms[1][0], QStringLiteral(" "), 9));
    put("A13", "A13", f.f2, QStringLiteral("Сведения о клиенте, в интересах которого совершена сделка"));
    // The description is compared separately from the number in row 12, so one of the two can be
    // shown while the other is blank.
    put("B13", "E13", f.f4, clientText(firms[4][1], firms[2][1], QString(), 11));
    put("F13", "J13", f.f4, clientText(firms[3][1], firms[1][1], QString(), 11));
    put("A14", "A14", f.f2, QStringLiteral("Сведения о структурном подразделении"));
    put("B14", "E14", f.f4, firms[6][0]);
    put("F14", "J14", f.f4, firms[5][0]);
    put("A15", "A15", f.f2, QStringLiteral("Трейдер (Ф.И.О.), регистрационный номер"));
    // The separator is written in any case, so a missing trader leaves a cell with just the comma
    // and blanks.
    put("B15", "E15", f.f4, traders[2][0] + QStringLiteral(",  ") + traders[2][1]);
    put("F15", "J15", f.f4, traders[1][0] + QStringLiteral(",  ") + traders[1][1]);

    // Cell i takes header i, and row 18 below fills the same columns. A new column needs an entry
    // in both arrays, a higher loop bound, a width and a value cell.
    static const char* headerCells[] = {"A17", "B17", "C17", "D17", "E17", "F17", "G17", "H17", "I17", "J17"};
    static const QString headers[] = {
        QStringLiteral("Регистрационный номер сделки (xx/dddddddd-nnn)"),
        QStringLiteral("Наименование товара, код ТН ВЭД ТС"),
        QStringLiteral("Соответствие качества товара стандартам и другим документам"),
        QStringLiteral("Местонахождение товара"),
        QStringLiteral("Количество товара"),
        QStringLiteral("Цена (без НДС)"),
        QStringLiteral("Ставка НДС"),
        QStringLiteral("Сумма НДС"),
        QStringLiteral("Стоимость (с учётом НДС)"),
        QStringLiteral("Условия поставки"),
    };
    for (int i = 0; i < 10; ++i)
        put(headerCells[i], headerCells[i], f.f4, headers[i]);

    const QString valuta = utf8(deal.p_VALUTA);
    const QString act = utf8(deal.p_ACT_Value);
    bool actIsNumber = false;
    // Only the flag is used, and it decides both tax cells. "20" prints as "20%" with the tax
    // amount beside it; a text that is no number prints unchanged with "-" for the amount.
    ParseSystemFloat(act, &actIsNumber);
    put("A18", "A18", f.f4, utf8(deal.p_REG_NUMBER));
    put("B18", "B18", f.f4, utf8(deal.p_FULL_NAME));
    put("C18", "C18", f.f4, utf8(deal.p_STANDART));
    put("D18", "D18", f.f4, utf8(deal.p_LOCATION));
    put("E18", "E18", f.f4,
        ShortestFloatText(deal.p_LOT_VALUE) + QLatin1Char(' ') + utf8(deal.p_NAME_ED_IZM));
    // A combined lot shows a dash in place of the price; its total in I18 is still printed.
    put("F18", "F18", f.f4,
        deal.p_COMBINED_LOT == 1 ? QStringLiteral("-")
                                 : CurrencyValueMaskText(valuta, deal.p_PRICE) + QLatin1Char(' ') + valuta);
    put("G18", "G18", f.f4, actIsNumber ? act + QLatin1Char('%') : act);
    put("H18", "H18", f.f4,
        actIsNumber ? CurrencyValueMaskText(valuta, deal.p_SUM_ACT) + QLatin1Char(' ') + valuta
                    : QStringLiteral("-"));
    // Written for every deal, so a currency that is not in the list makes the whole notice fail,
    // even when the price and tax cells hold dashes.
    put("I18", "I18", f.f4, CurrencyValueMaskText(valuta, deal.p_SUM_DEAL) + QLatin1Char(' ') + valuta);
    put("J18", "J18", f.f4, utf8(deal.p_DELIVERY_CONDITION));

    put("A19", "J19", f.f6, QStringLiteral("Условия оплаты: ") + utf8(deal.p_USL_OPL));
    put("A20", "J20", f.f6, QStringLiteral("Срок поставки : ") + utf8(deal.p_DELIVERY_PERIOD));
    put("A21", "J21", f.f6, QStringLiteral("Дополнительная информация : ") + utf8(deal.p_ADD_INFORMATION));
    put("A22", "J22", f.f6, QStringLiteral("Источник финансирования : ") + utf8(deal.p_NAME_FINANCE));
    put("A23", "J23", f.f6, QStringLiteral("Предприятие-производитель товара : ") + utf8(deal.p_SIZE_GOOD));
    put("A24", "J24", f.f5,
        QStringLiteral("Совершенная биржевая сделка оформляется биржевым договором. Условия, содержащиеся в "
                       "биржевом договоре, должны соответствовать  существу совершенной биржевой сделки. "));
    put("A26", "J26", f.f6,
        QStringLiteral("xx-код секции; dddddddd-дата торгов, nnn-порядковый номер регистрации сделки"));

    // Has to follow all texts, merges, formats and column widths, since the height a wrapped text
    // needs depends on them. The rows passed are zero-based, 3 and 21.
    xls::fitRowHeights(book, sheet, at("A4").row, at("A22").row, 1.1);
    return book;
}

// The month needs capital MM, as lower-case mm means minutes in Qt's formats. With the day before
// the month, folders sorted by name are not in date order within a year.
QString dealNoticeFolderName(const QDate& today, int session) {
    return today.toString(QStringLiteral("yyyy.dd.MM")) + QLatin1Char('_') + QString::number(session) +
           QStringLiteral("__") + kSection;
}

// An empty std::function throws when called, so it is tested first.
bool openDealNotice(const QString& path, const FileOpener& opener) {
    return opener && opener(QUrl::fromLocalFile(path));
}

DealNoticeResult writeDealNotice(const DealNoticeInput& input, bool open, const FileOpener& opener,
                                 const QDate& today) {
    // Stands outside the try block, so an error from GetMyDocumentsFolder() reaches the caller
    // instead of becoming a reason.
    const QString folder =
        GetMyDocumentsFolder() + QLatin1Char('/') + dealNoticeFolderName(today, input.session);
    DealNoticeResult result;
    result.path = folder + QLatin1Char('/') + QString::number(input.deal.p_NUM_DEAL) + QStringLiteral(".xls");
    try {
        // Built before the folder is made, so an unknown currency leaves no empty folder behind.
        const xls::Workbook book = buildDealNotice(input, today);
        // The documents folder itself may not exist yet on a fresh desktop: the whole path is made.
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            result.reason =
                QStringLiteral("Не удалось создать папку %1").arg(QDir::toNativeSeparators(folder));
        else
            result.saved = xls::save(book, result.path, &result.reason);
    } catch (const soap::GeneralError& e) {
        // A currency missing from the list: this notice fails, the next deal's is still written.
        result.reason = QString::fromUtf8(e.what());
    }
    // The outcome of opening is not reported: saved and reason speak only of the file.
    if (open)
        openDealNotice(result.path, opener);
    return result;
}

} // namespace deals

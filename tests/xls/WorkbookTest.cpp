/*
 * These tests write workbooks with xls::save or xls::write and check the result from outside, by
 * reading the file back with xlrd or LibreOffice or by measuring its size and bytes. Successful
 * cases go from a Workbook built in memory through writeTo to a ReaderRun, whose JSON is compared
 * with what was put in. Refusal cases expect an empty result, a message and no file. Rows and
 * columns are zero-based in the calls, while the readers and messages use A1 names, so row 1,
 * column 0 is A2.
 */
#include "xls/Workbook.h"

#include "tests/support/XlsReaders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's fatal checks work only in functions that return
// void. After a failed save the path is still returned, and the failure is already recorded with
// the writer's message.
QString writeTo(const QTemporaryDir& dir, const xls::Workbook& book, const QString& name = "book.xls") {
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(xls::save(book, path, &error)) << error.toStdString();
    return path;
}

// Turns a JSON string into UTF-8 so that gtest compares it by content with the literals and prints
// it readably. A missing or non-string value becomes an empty string.
std::string s(const QJsonValue& v) {
    return v.toString().toStdString();
}

// A sheet with every kind of content the writer has.
xls::Workbook sampleBook() {
    xls::Workbook book;
    xls::Sheet& sh = book.sheet();
    sh.setName(QStringLiteral("Сделка 7"));
    const int title = book.addFormat(
        {{"Times New Roman", 10, true}, xls::HAlign::Centre, xls::VAlign::Centre, true, false});
    const int boxed =
        book.addFormat({{"Times New Roman", 7, false}, xls::HAlign::Centre, xls::VAlign::Centre, true, true});
    const int left = book.addFormat({{"Arial", 9, false}, xls::HAlign::Left, xls::VAlign::Top, false, false});
    // The order is first row, first column, last row, last column: this is A2:D2. Only the top
    // left cell gets a format and a text.
    sh.merge({1, 0, 1, 3});
    sh.setFormat(1, 0, title);
    sh.setText(1, 0, QStringLiteral("ИНФОРМАЦИЯ О СДЕЛКЕ"));
    for (int c = 0; c < 3; ++c)
        sh.setFormat(3, c, boxed); // blank cells that carry borders
    sh.setText(3, 0, QStringLiteral("Ёлка, №5 «ёж»"));
    sh.setText(4, 1, QStringLiteral("plain"));
    sh.setFormat(4, 1, left);
    // The same text in two cells that are given no format: both must read back, with the
    // workbook's default font and alignment.
    sh.setText(5, 2, QStringLiteral("same text"));
    sh.setText(6, 2, QStringLiteral("same text"));
    // Widths are counted in 256ths of a character, so 18 * 256 is 18 characters, and the extra 100
    // below makes a width that is no whole number of them.
    sh.setColumnWidth(0, 18 * 256);
    sh.setColumnWidth(3, 9 * 256 + 100);
    // Heights are given in points and stored in twips, 20 to the point: 30.75 becomes 615 and 12
    // becomes 240.
    sh.setRowHeight(1, 30.75);
    sh.setRowHeight(9, 12); // a row with a height and no cells
    auto& p = sh.pageSetup();
    // Only these two bits are cleared, the other default flags stay. Without them the reader has
    // to report landscape and printer data.
    p.flags &= ~(xls::PageSetup::kPortrait | xls::PageSetup::kNoPrinterData);
    p.scale = 83;
    p.copies = 3;
    p.left = 0.4;
    p.right = 0.4;
    p.top = 0.4;
    p.bottom = 0.04;
    p.header = 0;
    p.footer = 0;
    return book;
}

TEST(XlsWriter, XlrdReadsBackCellsFormatsMergesSizesAndPageSetUp) {
    QTemporaryDir dir;
    const ReaderRun run = readWithXlrd(writeTo(dir, sampleBook()));
    VEMLO_REQUIRE_READER(run);
    const QJsonObject sh = xlrdSheet(run);
    EXPECT_EQ(s(sh["name"]), "Сделка 7");
    // The extsst verdict stands at the top level of the reader's JSON and not in the sheet's
    // object, so the whole output is parsed here.
    EXPECT_EQ(s(QJsonDocument::fromJson(run.output.toUtf8())["extsst"]), "ok");
    const QJsonObject cells = sh["cells"].toObject();

    struct Expect {
        const char* cell;
        const char* text;
        const char* font;
        double size;
        bool bold;
        const char* h;
        const char* v;
        bool wrap;
        int border;
    };
    const Expect table[] = {
        {"A2", "ИНФОРМАЦИЯ О СДЕЛКЕ", "Times New Roman", 10, true, "centre", "centre", true, 0},
        {"A4", "Ёлка, №5 «ёж»", "Times New Roman", 7, false, "centre", "centre", true, 1},
        {"B4", "", "Times New Roman", 7, false, "centre", "centre", true, 1},
        {"C4", "", "Times New Roman", 7, false, "centre", "centre", true, 1},
        {"B5", "plain", "Arial", 9, false, "left", "top", false, 0},
        {"C6", "same text", "Arial", 10, false, "general", "bottom", false, 0},
        {"C7", "same text", "Arial", 10, false, "general", "bottom", false, 0},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.cell);
        const QJsonObject c = cells[e.cell].toObject();
        // A cell missing from the output would read as empty text and zeros, and B4 and C4 expect
        // an empty text. The test therefore stops here if the cell is not there at all.
        ASSERT_FALSE(c.isEmpty());
        EXPECT_EQ(s(c["text"]), e.text);
        EXPECT_EQ(s(c["font"].toObject()["name"]), e.font);
        EXPECT_EQ(c["font"].toObject()["size"].toDouble(), e.size);
        EXPECT_EQ(c["font"].toObject()["bold"].toBool(), e.bold);
        EXPECT_EQ(s(c["h"]), e.h);
        EXPECT_EQ(s(c["v"]), e.v);
        EXPECT_EQ(c["wrap"].toBool(), e.wrap);
        // Each listed side must have the same line style: 1 in the boxed format, 0 in cells
        // without borders.
        for (const QJsonValue side : c["borders"].toArray())
            EXPECT_EQ(side.toInt(), e.border);
    }
    // The merged range's other cells hold nothing; nothing else is in the sheet.
    EXPECT_EQ(cells.size(), qsizetype(std::size(table)));
    EXPECT_EQ(sh["merges"].toArray(), QJsonArray({"A2:D2"}));
    EXPECT_EQ(sh["widths"].toObject()["A"].toInt(), 18 * 256);
    EXPECT_EQ(sh["widths"].toObject()["D"].toInt(), 9 * 256 + 100);
    const QJsonObject heights = sh["heights"].toObject();
    // The keys are row numbers counted from 1, so "2" is the row set as 1 and "10" the one set as
    // 9, which has no cells.
    EXPECT_EQ(heights["2"].toObject()["twips"].toInt(), 615);
    EXPECT_TRUE(heights["2"].toObject()["fixed"].toBool());
    EXPECT_EQ(heights["10"].toObject()["twips"].toInt(), 240);
    // Row 4 has cells but was given no height, so it keeps the default of 255 twips, which is
    // 12.75 points.
    EXPECT_FALSE(heights["4"].toObject()["fixed"].toBool()); // the default height
    EXPECT_EQ(heights["4"].toObject()["twips"].toInt(), 255);
    const QJsonObject setup = sh["setup"].toObject();
    EXPECT_TRUE(setup["landscape"].toBool());
    EXPECT_TRUE(setup["printer_data"].toBool());
    EXPECT_EQ(setup["scale"].toInt(), 83);
    EXPECT_EQ(setup["copies"].toInt(), 3);
    // The sample book does not set the paper, so this is the default of the page set-up.
    EXPECT_EQ(setup["paper"].toInt(), 9);
    // The margins are compared exactly, without a tolerance: the file must give back the very same
    // doubles.
    EXPECT_EQ(setup["left"].toDouble(), 0.4);
    EXPECT_EQ(setup["right"].toDouble(), 0.4);
    EXPECT_EQ(setup["top"].toDouble(), 0.4);
    EXPECT_EQ(setup["bottom"].toDouble(), 0.04);
    EXPECT_EQ(setup["header"].toDouble(), 0.0);
    EXPECT_EQ(setup["footer"].toDouble(), 0.0);
}

// Texts that fill the shared string table past one record: a string split over a continuation record
// goes on in the right character width, and a string whose header does not fit starts the next record.
TEST(XlsWriter, LongTextsAndManyStringsCrossContinuationRecords) {
    xls::Workbook book;
    xls::Sheet& sh = book.sheet();
    // The 32 letters from А to Я in turn: a character lost, doubled or read in the wrong width at
    // a record boundary shifts the rest and breaks the comparison.
    QString cyrillic;
    for (int i = 0; i < 2000; ++i)
        cyrillic += QChar(u'А' + i % 32);
    QString huge;
    // Exactly the longest text a cell may hold, with a blank as every seventh character. One
    // character more is refused in RefusesWhatTheFormatCannotHold.
    for (int i = 0; i < xls::kMaxTextLength; ++i)
        huge += QChar(i % 7 == 6 ? u' ' : u'ж');
    sh.setText(0, 0, cyrillic);
    sh.setText(1, 0, huge);
    // Rows 2 to 3001 give 3000 different strings spread over columns A to E. With the two long
    // texts that makes the 3002 cells counted below.
    for (int r = 2; r < 3002; ++r)
        sh.setText(r, r % 5, QStringLiteral("строка %1").arg(r));
    QTemporaryDir dir;
    const QString path = writeTo(dir, book);
    // A FAT sector of 512 bytes has 128 entries of four bytes, so a file of more than 130 sectors
    // needs at least a second one.
    EXPECT_GT(QFileInfo(path).size(), 130 * 512); // more sectors than one FAT sector describes

    const ReaderRun run = readWithXlrd(path);
    VEMLO_REQUIRE_READER(run);
    const QJsonObject cells = xlrdSheet(run)["cells"].toObject();
    EXPECT_EQ(cells["A1"].toObject()["text"].toString(), cyrillic);
    EXPECT_EQ(cells["A2"].toObject()["text"].toString(), huge);
    EXPECT_EQ(cells.size(), 3002);
    EXPECT_EQ(s(QJsonDocument::fromJson(run.output.toUtf8())["extsst"]), "ok");
    // Samples from the start, middle and end of the string table. The address follows the filling
    // loop: r = 2187 gives 2187 % 5 = 2, column C, and row 2188.
    for (int r : {2, 1000, 2187, 3001})
        EXPECT_EQ(
            cells[QStringLiteral("%1%2").arg(QChar(u'A' + r % 5)).arg(r + 1)].toObject()["text"].toString(),
            QStringLiteral("строка %1").arg(r));

    // LibreOffice is a second, independent reader of the same file. The text looked for is in the
    // last row, so the sheet must have been read to its end.
    const ReaderRun pdf = convertWithLibreOffice(path, "pdf", dir.path());
    VEMLO_REQUIRE_READER(pdf);
    const ReaderRun text = pdfText(pdf.output);
    VEMLO_REQUIRE_READER(text);
    EXPECT_TRUE(text.output.contains(QStringLiteral("строка 3001")));
}

// The two sheets have different names and cells, and only the second has a merge, so an offset
// leading to the wrong sheet would show as exchanged content.
TEST(XlsWriter, TwoSheetsFindTheirOwnStreamOffsets) {
    xls::Workbook book;
    book.sheet().setText(0, 0, QStringLiteral("первый"));
    xls::Sheet& second = book.addSheet(QStringLiteral("Второй"));
    second.setText(2, 1, QStringLiteral("второй"));
    second.merge({0, 0, 1, 1});
    QTemporaryDir dir;
    const ReaderRun run = readWithXlrd(writeTo(dir, book));
    VEMLO_REQUIRE_READER(run);
    EXPECT_EQ(s(xlrdSheet(run, 0)["name"]), "Sheet1");
    EXPECT_EQ(s(xlrdSheet(run, 0)["cells"].toObject()["A1"].toObject()["text"]), "первый");
    EXPECT_EQ(s(xlrdSheet(run, 1)["name"]), "Второй");
    EXPECT_EQ(s(xlrdSheet(run, 1)["cells"].toObject()["B3"].toObject()["text"]), "второй");
    EXPECT_EQ(xlrdSheet(run, 1)["merges"].toArray(), QJsonArray({"A1:B2"}));
}

TEST(XlsWriter, EmptyWorkbookIsAValidFile) {
    QTemporaryDir dir;
    // A compound file keeps streams shorter than 4096 bytes in a separate mini stream. Padded to
    // that size, the workbook stream lies in ordinary sectors, and the file has 5632 bytes in all.
    const QString path = writeTo(dir, xls::Workbook());
    // Header, the stream padded to 4096 bytes (8 sectors), one directory sector, one FAT sector.
    EXPECT_EQ(QFileInfo(path).size(), 512 + 4096 + 512 + 512);
    const ReaderRun run = readWithXlrd(path);
    VEMLO_REQUIRE_READER(run);
    EXPECT_EQ(s(xlrdSheet(run)["name"]), "Sheet1");
    EXPECT_TRUE(xlrdSheet(run)["cells"].toObject().isEmpty());
}

TEST(XlsWriter, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        // Puts one defect into a fresh workbook. The setters take the bad value without complaint;
        // the refusal comes when the book is written.
        std::function<void(xls::Workbook&)> spoil;
        // A part of the expected message, enough to show that the right check refused and named
        // the right place.
        const char* message;
    };
    // Several cases sit right at a limit: a name of 32 characters against 31, a text one character
    // too long, the first row and column beyond the sheet. "sheet1" collides with the default
    // "Sheet1", so names are compared without regard to case. Format 0 is unknown because the
    // fresh book has had no format added.
    const Case cases[] = {
        {"empty sheet name", [](xls::Workbook& b) { b.sheet().setName(""); },
         "Имя листа «» должно содержать от 1 до 31 символа"},
        {"long sheet name", [](xls::Workbook& b) { b.sheet().setName(QString(32, 'x')); },
         "должно содержать от 1 до 31 символа"},
        {"slash in the name", [](xls::Workbook& b) { b.sheet().setName("1/2"); },
         "не может содержать символы"},
        {"same names", [](xls::Workbook& b) { b.addSheet("sheet1"); }, "Два листа с именем «sheet1»"},
        {"text too long",
         [](xls::Workbook& b) { b.sheet().setText(0, 2, QString(xls::kMaxTextLength + 1, 'a')); },
         "Текст ячейки C1 длиннее 32767 символов"},
        {"row outside", [](xls::Workbook& b) { b.sheet().setText(xls::kMaxRows, 0, "x"); },
         "за пределами листа"},
        {"column outside", [](xls::Workbook& b) { b.sheet().setText(0, xls::kMaxColumns, "x"); },
         "за пределами листа"},
        {"unknown format", [](xls::Workbook& b) { b.sheet().setFormat(1, 1, 0); },
         "Ячейке B2 назначен неизвестный формат"},
        {"overlapping merges",
         [](xls::Workbook& b) {
             // A1:B2 and B2:C3 share only the cell B2, the smallest possible overlap.
             b.sheet().merge({0, 0, 1, 1});
             b.sheet().merge({1, 1, 2, 2});
         },
         "Области объединения B2:C3 и A1:B2 пересекаются"},
        {"reversed merge",
         [](xls::Workbook& b) {
             b.sheet().merge({2, 0, 1, 0});
         },
         "Неверная область объединения ячеек"},
        {"row too high", [](xls::Workbook& b) { b.sheet().setRowHeight(3, 410); },
         "Неверная высота строки 4"},
        {"scale", [](xls::Workbook& b) { b.sheet().pageSetup().scale = 5; }, "Неверные параметры печати"},
        {"margin", [](xls::Workbook& b) { b.sheet().pageSetup().left = -1; }, "Неверные поля страницы"},
        {"font size",
         [](xls::Workbook& b) {
             // No cell uses this format: every format in the book is checked, not only those in
             // use.
             b.addFormat({{"Arial", 0, false}});
         },
         "Неверный шрифт «Arial» размера 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xls::Workbook book;
        c.spoil(book);
        QString error;
        // write reports a refusal by returning no bytes and putting the reason into error.
        EXPECT_TRUE(xls::write(book, &error).isEmpty());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
        QTemporaryDir dir;
        // save must refuse the same book and leave nothing behind. The folder is new for each
        // case, so a file found in it could only come from this call.
        EXPECT_FALSE(xls::save(book, dir.filePath("x.xls"), &error));
        EXPECT_FALSE(QFile::exists(dir.filePath("x.xls")));
    }
}

// The 109 FAT sectors listed in a compound file's header describe 109 * 128 sectors of 512 bytes,
// about 7.14 MB, which these texts exceed. The row number at the end makes each text different, so
// the shared table cannot merge them, and the three characters left free for it keep each text
// within the cell limit. The refusal thus comes from the size alone.
TEST(XlsWriter, AStreamBeyondTheHeaderAllocationTableIsRefused) {
    xls::Workbook book;
    // 110 texts of 32767 UTF-16 characters: about 7.2 MB of shared strings.
    for (int r = 0; r < 110; ++r)
        book.sheet().setText(r, 0, QString(xls::kMaxTextLength - 3, QChar(u'ы')) + QString::number(r));
    QString error;
    EXPECT_TRUE(xls::write(book, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Книга слишком велика для записи в файл формата Excel 97-2003"));
}

TEST(XlsWriter, SaveReplacesAFileAtomicallyAndKeepsOneItCannotReplace) {
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xls");
    xls::Workbook first, second;
    first.sheet().setText(0, 0, "first");
    second.sheet().setText(0, 0, "second");
    QString error;
    ASSERT_TRUE(xls::save(first, path, &error));
    ASSERT_TRUE(xls::save(second, path, &error));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"book.xls"}); // no temporary left
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing with a second write works because writing the same book twice gives the same
    // bytes.
    EXPECT_EQ(file.readAll(), xls::write(second));
    // The same QFile is opened again below, and opening it while it is still open would fail.
    file.close();

    // A read-only file stays as it was, also for a process that could write it.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // On POSIX systems, replacing a file by renaming another over it needs write access to the
    // folder only. The file's own read-only state therefore has to be respected separately.
    EXPECT_FALSE(xls::save(first, path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("доступен только для чтения"))) << error.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), xls::write(second));

    // A read-only folder, a folder in the file's place, a folder that is not there.
    QDir(dir.path()).mkdir("locked");
    ASSERT_TRUE(
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(xls::save(first, dir.filePath("locked/book.xls"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("папка доступна только для чтения"))) << error.toStdString();
    // Write access is given back before QTemporaryDir removes the tree, since an ordinary process
    // could not delete anything from a locked folder.
    QFile::setPermissions(dir.filePath("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir.path()).mkdir("taken.xls");
    EXPECT_FALSE(xls::save(first, dir.filePath("taken.xls"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(xls::save(first, dir.filePath("missing/book.xls"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Не удалось записать файл"))) << error.toStdString();
}

} // namespace

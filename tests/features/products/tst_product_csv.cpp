// The product CSV format: the reader, the parse with its skipped rows and errors, the writer and
// the round trip through the open and save flows.

#include "core/services/csv_service.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "support/qt_pool_taken.h"
#include "support/test_env.h"

#include <QFile>
#include <QtTest>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvex;

namespace {

// A fixed time handed to the parser, so that createdAt can be compared exactly.
const Timestamp kParsedAt = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 30));

CsvImportResult parse(const QString &text) { return ProductCsvService::parseCsv(text, kParsedAt); }

ProductModel withFields(ProductModel::Fields fields) { return ProductModel(std::move(fields)); }

// Imports a file of these bytes through the open flow.
CsvImportResult importBytes(const QByteArray &content)
{
    // Declared before the scope, so the scope is destroyed first and the environment that supplies
    // the path outlives it.
    test::TestEnv env;
    state::AppScope scope;
    const QString path = env.path(QStringLiteral("import.csv"));
    QFile file(path);
    // qFatal rather than QVERIFY, which leaves the function with a plain return and so cannot be
    // used where a result is returned.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the file to import");
    // Closing writes out what QFile still buffers; the import opens the file by its path and must
    // find all of it.
    file.close();
    // Takes the place of the open dialog: the flow gets this path as if the user had chosen it.
    ProductCsvService::setOpenPicker([path] { return std::optional<QString>(path); });
    return async::runSync(ProductCsvService::importProducts());
}

// Imports what a writer feeds through a named pipe, as a file that has no size.
CsvImportResult importThroughPipe(const QByteArray &content)
{
    test::TestEnv env;
    state::AppScope scope;
    const QString path = env.path(QStringLiteral("import.pipe"));
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make the pipe");
    // The import stops reading at its bound: the rest of the feed meets a closed pipe.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // Opening a pipe for writing blocks until a reader opens it, and the reader is the import
    // started below, so the feed needs a thread of its own. It captures copies and shares nothing
    // with this one.
    std::thread writer([path, content] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        // A failed open gives a negative descriptor, which skips the loop and the close.
        for (qsizetype sent = 0; fd >= 0 && sent < content.size();) {
            // Offers at most 65536 bytes a turn. write() may take fewer, so the position moves on
            // by what it reports.
            const ssize_t n = ::write(fd, content.constData() + sent, std::size_t(std::min<qsizetype>(content.size() - sent, 65536)));
            // With SIGPIPE ignored, writing to a pipe the import has closed returns -1 and ends
            // the feed here instead of killing the test program.
            if (n <= 0)
                break;
            sent += n;
        }
        if (fd >= 0)
            ::close(fd);
    });
    ProductCsvService::setOpenPicker([path] { return std::optional<QString>(path); });
    CsvImportResult result = async::runSync(ProductCsvService::importProducts());
    // Joined before the old signal handler returns, since a late write would otherwise meet it. A
    // thread still joinable when destroyed would also end the program.
    writer.join();
    std::signal(SIGPIPE, previous);
    return result;
}

// Rows of a real product list, each about 150 bytes, up to `bytes` in all: far fewer rows than
// the import's bound on them.
QByteArray productRows(qsizetype bytes)
{
    // A row such as "Item 12345,10," with its 130 letters and line end takes 145 bytes, so 10 MB
    // holds some 72,000 rows and the size bound is met before the one of 100000 rows. The size is
    // tested before each row, so the last one may run past the asked length.
    QByteArray content("name,price,notes\n");
    const QByteArray notes(130, 'n');
    for (int i = 0; content.size() < bytes; ++i)
        content += "Item " + QByteArray::number(i) + ",10," + notes + '\n';
    return content;
}

} // namespace

// The tests work at two levels. Those that call parse() or the reader hand over text directly;
// those that import set a picker and run the whole flow from a path, so that decoding, bounds and
// failures to open take part. Pickers are set inside an AppScope made for the test.
class TestProductCsv : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readerSplitsRecords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("records");
        QTest::newRow("plain") << "a,b\n1,2" << QList<QStringList>{{"a", "b"}, {"1", "2"}};
        // A line end closes a record and does not open another, so a file that ends in one has no
        // extra empty row.
        QTest::newRow("final line end gives no record") << "a,b\n1,2\n" << QList<QStringList>{{"a", "b"}, {"1", "2"}};
        // The blank line comes out as one empty field. Keeping it lets the parser number the rows
        // after it as they stand in the file.
        QTest::newRow("blank line is a record") << "a\n\nb\n" << QList<QStringList>{{"a"}, {""}, {"b"}};
        // Inside quotes a comma is text and a doubled quote stands for one.
        QTest::newRow("quotes") << "\"x, \"\"y\"\"\",z\n" << QList<QStringList>{{"x, \"y\"", "z"}};
        QTest::newRow("line end inside quotes") << "\"two\nlines\",3" << QList<QStringList>{{"two\nlines", "3"}};
        // The reader leaves the carriage return in place; taking it off is left to the steps after
        // it, as the header in the decode test shows.
        QTest::newRow("crlf stays in the last field") << "a,b\r\n1,2\r\n" << QList<QStringList>{{"a", "b\r"}, {"1", "2\r"}};
        // A quote opens a quoted field only at the field's start, so the comma here still splits.
        QTest::newRow("stray quote read as it stands") << "ab\"c,d" << QList<QStringList>{{"ab\"c", "d"}};
        QTest::newRow("unclosed quote runs to the end") << "\"abc,d\ne" << QList<QStringList>{{"abc,d\ne"}};
        // With no line feed in the text the carriage return is the line end itself and does not
        // stay in the field.
        QTest::newRow("carriage return alone ends a record") << "a,b\r1,2\r" << QList<QStringList>{{"a", "b"}, {"1", "2"}};
        // No text gives no record, not a record with one empty field.
        QTest::newRow("empty") << "" << QList<QStringList>{};
    }
    void readerSplitsRecords()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, records);
        const auto read = ProductCsvService::readRecords(text);
        QCOMPARE(QList<QStringList>(read.begin(), read.end()), records);
    }

    void decodeDropsMarkAndReplacesBadBytes()
    {
        QCOMPARE(ProductCsvService::decode(QByteArray("\xEF\xBB\xBFname")), QStringLiteral("name"));
        // The byte E9 alone is not valid UTF-8. It becomes the replacement character and the text
        // before it is kept.
        QCOMPARE(ProductCsvService::decode(QByteArray("Caf\xE9")), QStringLiteral("Caf\uFFFD"));
        // A mark left in place would become part of the first heading, which would then not match
        // "name". The line ends also show that "price" followed by a carriage return is still
        // recognised.
        const auto withMark = parse(ProductCsvService::decode(QByteArray("\xEF\xBB\xBFname,price\r\nTea,10\r\n")));
        QCOMPARE(withMark.products.size(), std::size_t(1));
        QCOMPARE(withMark.products[0].name(), QStringLiteral("Tea"));
    }

    void headerMatching_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("any case") << "Name,PRICE" << true;
        QTest::newRow("spaces around") << " name , price " << true;
        QTest::newRow("other name") << "Product,Price" << false;
        QTest::newRow("no price") << "name,stock" << false;
    }
    void headerMatching()
    {
        QFETCH(QString, header);
        QFETCH(bool, accepted);
        const auto result = parse(header + QStringLiteral("\nTea,10\n"));
        if (accepted) {
            QCOMPARE(result.products.size(), std::size_t(1));
        } else {
            // A missing column refuses the file as a whole: one error, no products, and the row
            // below the header is not counted as skipped.
            QCOMPARE(result.errors, QStringList{"CSV must have \"name\" and \"price\" columns"});
            QVERIFY(result.products.empty());
            QCOMPARE(result.skippedCount, 0);
        }
    }

    void rowsAreSkippedAndNumbered()
    {
        // No text at all is an error, while a header without rows is a valid file with nothing in
        // it.
        QCOMPARE(parse(QString()).errors, QStringList{"Empty CSV file"});
        const auto headerOnly = parse(QStringLiteral("name,price\n"));
        QVERIFY(headerOnly.products.empty() && !headerOnly.hasErrors());

        // Only row 2, Tea, imports. Rows 1 and 6 have a price that does not read as a number and
        // are reported; the blank row 3, the nameless row 4 and row 5 without a price are skipped
        // without a message. That makes 5 skipped and 2 errors. Numbers count from the first row
        // under the header, blank ones included.
        const auto mixed = parse(QStringLiteral("name,price\nabc-less,abc\nTea,10\n\n,5\nSalt,\nSugar,\"1,200\"\n"));
        QCOMPARE(mixed.products.size(), std::size_t(1));
        QCOMPARE(mixed.skippedCount, 5);
        QCOMPARE(mixed.errors, QStringList({"Row 1: Invalid price \"abc\"", "Row 6: Invalid price \"1,200\""}));
    }

    void cellsConvert()
    {
        // Each row probes a few cells. A cell that does not convert in an optional column leaves
        // its row in the import, so seven rows give seven products.
        const auto result = parse(QStringLiteral(
            "name,price,purchasePrice,stock,unit,barcode,lowStockAlert\n"
            "A,10.50,abc,2.5,kg,00123,3\n"
            "B,5,4,7,pcs,,\n"
            "C,5,,,L,\"0042\",x\n"
            "D,5,,,dz,,\n"
            "E,5,,,Kg,,\n"
            "F,5,,,PCS,,\n"
            "G,5,,,,,\n"));
        QCOMPARE(result.products.size(), std::size_t(7));
        const auto &a = result.products[0];
        QCOMPARE(a.price(), 10.5_rs);
        // "abc" as a cost price is read as none, whereas in the price column it would refuse the
        // row.
        QCOMPARE(a.purchasePrice(), std::nullopt);
        // The cell holds 2.5, which is not a whole number, and the stock becomes 0 rather than 2.
        QCOMPARE(a.stock(), 0);
        QCOMPARE(a.barcode(), std::optional<QString>("00123")); // text stays text
        QCOMPARE(a.lowStockAlert(), std::optional<int>(3));
        // The parser gives no id.
        QCOMPARE(a.id(), QString());
        QCOMPARE(a.createdAt(), kParsedAt);
        QCOMPARE(result.products[1].barcode(), std::optional<QString>(QString())); // empty, not missing
        QCOMPARE(result.products[1].purchasePrice(), std::optional<Money>(4_rs));
        QCOMPARE(result.products[2].lowStockAlert(), std::nullopt);
        // Units match by exact case: "kg", "pcs", "L" and "dz" are known, while "Kg", "PCS" and an
        // empty cell give unknown.
        const QList<ProductUnit::Kind> units{ProductUnit::kg,      ProductUnit::piece,   ProductUnit::liter,  ProductUnit::dozen,
                                             ProductUnit::unknown, ProductUnit::unknown, ProductUnit::unknown};
        for (int i = 0; i < units.size(); ++i)
            QCOMPARE(ProductUnit::Kind(result.products[std::size_t(i)].unit()), units[i]);

        // A column that is absent differs from an empty cell: without a unit column the unit is
        // piece, not unknown, and without a barcode column there is no barcode, not an empty one.
        const auto noUnit = parse(QStringLiteral("name,price\nTea,1\n"));
        QCOMPARE(noUnit.products[0].unit(), ProductUnit::piece);
        QCOMPARE(noUnit.products[0].barcode(), std::nullopt);
        QCOMPARE(noUnit.products[0].category(), std::nullopt);
    }

    void unquotedThousandsShiftTheColumns()
    {
        // The unquoted 1,200 splits in two, so 1 lands under price and 200 under stock, and the 9
        // has no heading and is ignored. The row is valid as read, so no error is raised; the
        // quoted "1,200" in the test above is refused.
        const auto result = parse(QStringLiteral("name,price,stock\nRice,1,200,9\n"));
        QCOMPARE(result.products.size(), std::size_t(1));
        QCOMPARE(result.products[0].price(), 1.0_rs);
        QCOMPARE(result.products[0].stock(), 200);
    }

    void exportText()
    {
        const std::vector<ProductModel> products{
            withFields({.name = "Tea, \"best\"", .price = 45_rs, .purchasePrice = 40.25_rs, .stock = 3, .unit = ProductUnit::kg, .lowStockAlert = 5,
                        .barcode = "00123", .category = "Drinks"}),
            withFields({.name = "=HYPERLINK(\"x\")", .price = 0.1_rs, .stock = -2, .barcode = "+91"}),
        };
        // Lines are joined by CRLF with none after the last, and the category is not written. Text
        // cells get the apostrophe, as "+91" does, while the number -2 stays bare. In the second
        // name the apostrophe goes in before the quoting, so it stands inside the quotes. An
        // absent cost price or alert is an empty cell.
        QCOMPARE(ProductCsvService::productsToCsv(products),
                 QStringLiteral("name,price,purchasePrice,stock,unit,barcode,lowStockAlert\r\n"
                                "\"Tea, \"\"best\"\"\",45.0,40.25,3,kg,00123,5\r\n"
                                "\"'=HYPERLINK(\"\"x\"\")\",0.1,,-2,piece,'+91,"));
        // A very large number is written with an exponent instead of all its digits.
        QCOMPARE(ProductCsvService::numberText(1e21), QStringLiteral("1e+21"));
        QCOMPARE(ProductCsvService::productsToCsv({}), QStringLiteral("name,price,purchasePrice,stock,unit,barcode,lowStockAlert"));
    }

    // A spreadsheet runs a cell as a formula when it begins with = + - @ (the full-width forms
    // too), also after blanks, and a tab or carriage return first does the same in some of them.
    // Each such cell is written after an apostrophe, and the import takes it off again.
    void formulaGuard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        QTest::newRow("equals") << "=1+1" << "'=1+1";
        QTest::newRow("plus") << "+91 98765" << "'+91 98765";
        QTest::newRow("minus") << "-5 off" << "'-5 off";
        QTest::newRow("at") << "@SUM(A1:A9)" << "'@SUM(A1:A9)";
        QTest::newRow("tab") << "\t=cmd|' /C calc'!A0" << "'\t=cmd|' /C calc'!A0";
        // A carriage return or line feed also puts the cell in quotes, as the reader would
        // otherwise end the record there; a tab needs no quotes.
        QTest::newRow("carriage return") << "\r=1" << "\"'\r=1\"";
        QTest::newRow("tab before text") << "\tHello" << "'\tHello";
        QTest::newRow("carriage return before text") << "\rHello" << "\"'\rHello\"";
        QTest::newRow("line feed") << "\n@x" << "\"'\n@x\"";
        QTest::newRow("blank before equals") << " =1" << "' =1";
        QTest::newRow("blanks before at") << "   @x" << "'   @x";
        QTest::newRow("full-width equals") << "＝1+1" << "'＝1+1";
        QTest::newRow("full-width plus") << "＋1" << "'＋1";
        QTest::newRow("full-width minus") << "－1" << "'－1";
        QTest::newRow("full-width at") << "＠x" << "'＠x";
        // Text that already looks guarded gets a second apostrophe. The import takes one off,
        // which gives back '=x; without the second it would come back as =x.
        QTest::newRow("already guarded") << "'=x" << "''=x";
        QTest::newRow("equals inside") << "a=b" << "a=b";
        // No formula follows this apostrophe, so the writer adds none and the import must leave it
        // on.
        QTest::newRow("apostrophe first") << "'90s candy" << "'90s candy";
        QTest::newRow("plain") << "Tata Salt" << "Tata Salt";
        // Outside text that is no formula stays as it is: a file keeps data, not commands.
        QTest::newRow("markup") << "<b>Ravi</b> & Sons" << "<b>Ravi</b> & Sons";
        QTest::newRow("placeholders") << "Dal %1 off %2" << "Dal %1 off %2";
        QTest::newRow("turn-around mark") << "\u202EDal" << "\u202EDal";
    }

    void formulaGuard()
    {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        QCOMPARE(ProductCsvService::textCell(text), cell);
        // The cell goes back through the parser as the first of its row. The name must equal the
        // text with its leading blank, tab or line end, so nothing may be trimmed once the
        // apostrophe is off.
        const CsvImportResult back = parse(QStringLiteral("name,price\n") + cell + QStringLiteral(",1"));
        QCOMPARE(back.products.size(), std::size_t(1));
        QCOMPARE(back.products[0].name(), text);
    }

    // A file is bounded before it is read whole: too big, too many rows or too many columns is
    // refused with a message that says what to do, and nothing is imported.
    void importIsBounded_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        const QByteArray row("Tea,10\n");
        // One byte past the bound. These commas would break the column bound too, so the message
        // shows that size is checked first.
        QTest::newRow("larger than 10 MB") << QByteArray(ProductCsvService::kMaxImportBytes + 1, ',')
                                           << "Import failed: The file is larger than 10 MB. Split it into smaller files and import "
                                              "them one by one.";
        // Well under the size bound, so the column count decides. Too many columns in the header
        // refuse the whole file, while in a later row they cost only that row.
        QTest::newRow("a header of commas") << QByteArray(4 * 1024 * 1024, ',')
                                            << "Import failed: The header has more than 50 columns. Split it into smaller files "
                                               "and import them one by one.";
        // One row too many. The header is not counted, as the test at the bounds shows with
        // exactly the permitted number under it.
        QTest::newRow("more rows than 100000") << QByteArray("name,price\n") + row.repeated(ProductCsvService::kMaxImportRows + 1)
                                               << "Import failed: The file has more than 100000 rows. Split it into smaller files "
                                                  "and import them one by one.";
        // Blank lines give no products, yet they count towards the bound.
        QTest::newRow("empty lines count as rows") << QByteArray("name,price\n") + QByteArray(ProductCsvService::kMaxImportRows + 1, '\n')
                                                   << "Import failed: The file has more than 100000 rows. Split it into smaller files "
                                                      "and import them one by one.";
    }

    void importIsBounded()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const CsvImportResult result = importBytes(content);
        QVERIFY(result.products.empty());
        QCOMPARE(result.errors, QStringList{error});
    }

    // A pipe or a device has no size to check first: it is read up to the bound, and one byte
    // more refuses it as a file would be refused, instead of importing what came before the cut.
    void unsizedSourcesAreBounded_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        QTest::newRow("within the bound") << productRows(64 * 1024) << false;
        QTest::newRow("past the bound") << productRows(ProductCsvService::kMaxImportBytes + 4096) << true;
    }

    void unsizedSourcesAreBounded()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        const CsvImportResult result = importThroughPipe(content);
        if (!refused) {
            QVERIFY2(!result.hasErrors(), qPrintable(result.errors.join('\n')));
            // Each line of the feed ends in a line feed, so their count less one for the header is
            // the number of products.
            QCOMPARE(result.products.size(), std::size_t(content.count('\n') - 1));
            return;
        }
        QVERIFY(result.products.empty());
        QCOMPARE(result.errors, QStringList{QStringLiteral("Import failed: The file is larger than 10 MB. Split it into smaller "
                                                           "files and import them one by one.")});
    }

    void endlessDeviceIsRefused()
    {
        test::TestEnv env;
        state::AppScope scope;
        // The device reports no size and never runs out, so the import can end only by stopping at
        // its bound.
        ProductCsvService::setOpenPicker([] { return std::optional<QString>(QStringLiteral("/dev/zero")); });
        const CsvImportResult result = async::runSync(ProductCsvService::importProducts());
        QVERIFY(result.products.empty());
        QCOMPARE(result.errors, QStringList{QStringLiteral("Import failed: The file is larger than 10 MB. Split it into smaller "
                                                           "files and import them one by one.")});
    }

    // A row of more columns than the bound (a stray run of commas) is refused by its number; the
    // rows around it import, and its fields are never all held.
    void aRowPastTheColumnBoundIsRefusedAlone()
    {
        // Four million columns in a row that keeps the file under the size bound, so only the
        // column bound can refuse it.
        const QByteArray wide = "Salt,5" + QByteArray(4 * 1024 * 1024, ',') + "\n";
        // The last row has two cells and 48 more commas, which makes exactly 50 columns. The comma
        // inside its quotes is text and must not count, or the row would be refused with 51.
        const CsvImportResult result = importBytes("name,price\nTea,10\n" + wide + "Rice,20\n\"Dal, loose\",30"
                                                   + QByteArray(ProductCsvService::kMaxImportColumns - 2, ',') + "\n");
        QCOMPARE(result.errors, QStringList{QStringLiteral("Row 2: More than 50 columns")});
        QCOMPARE(result.skippedCount, 1);
        QStringList names;
        for (const ProductModel &product : result.products)
            names << product.name();
        QCOMPARE(names, (QStringList{"Tea", "Rice", "Dal, loose"}));
    }

    // Exactly at the bounds a file still imports.
    void importAtTheBounds()
    {
        // Two headings and 48 commas make 50 columns, and the rows below number exactly the bound.
        // Their two cells are fewer than the header's columns, which is accepted.
        const CsvImportResult result = importBytes("name,price" + QByteArray(ProductCsvService::kMaxImportColumns - 2, ',') + "\n"
                                                   + QByteArray("Tea,10\n").repeated(ProductCsvService::kMaxImportRows));
        QVERIFY2(!result.hasErrors(), qPrintable(result.errors.join('\n')));
        QCOMPARE(result.products.size(), std::size_t(ProductCsvService::kMaxImportRows));
    }

    // The file is read on the program's own threads: with Qt's pool taken (as a frame's fill
    // waits for it) the import still comes, and a fill never waits behind it.
    void importIsReadWhileQtsPoolIsTaken()
    {
        test::TestEnv env;
        state::AppScope scope;
        const QString path = env.path(QStringLiteral("import.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("name,price\nTea,10\nSugar,45\n");
        file.close();
        ProductCsvService::setOpenPicker([path] { return std::optional<QString>(path); });
        // Taken once the file is written and held until the test ends, so the whole import runs
        // without Qt's pool.
        const test::QtPoolTaken taken;
        std::optional<CsvImportResult> result;
        // The pointer is a parameter, not a capture: a coroutine keeps its parameters in its own
        // frame, but captures would live in the lambda, a temporary that is gone after this
        // statement.
        async::fireAndForget([](std::optional<CsvImportResult> *out) -> QCoro::Task<> {
            *out = co_await ProductCsvService::importProducts();
        }(&result));
        // Handles events while it waits and fails after a time limit, so an import stuck behind
        // the pool shows as a failure instead of a hang.
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->products.size(), std::size_t(2));
    }

    // A count beyond what a form takes is not imported as 0 without a word.
    void countsBeyondTheBoundAreRefused()
    {
        // 3000000000 does not fit a 32-bit int. The bound is 1000000000, which row 2 meets exactly
        // and keeps; row 1 breaks it in the stock and row 3 in the alert level, and either refuses
        // the row.
        const CsvImportResult result = parse(QStringLiteral("name,price,stock,lowStockAlert\nTea,10,3000000000,\nRice,20,1000000000,5\n"
                                                            "Dal,30,5,3000000000"));
        QCOMPARE(result.products.size(), std::size_t(1));
        QCOMPARE(result.products[0].stock(), 1000000000);
        QCOMPARE(result.skippedCount, 2);
        QCOMPARE(result.errors, (QStringList{QStringLiteral("Row 1: Counts above 1000000000 are not taken"),
                                            QStringLiteral("Row 3: Counts above 1000000000 are not taken")}));
    }

    // Files a shop really has, read through the open flow: the rows that cannot be products are
    // refused with their reasons and the rest import; how the file was saved does not matter.
    void awkwardFilesImportWhatTheyCan_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("errors");
        // Below the file's 10 MB but far above what one name may hold, so the row is refused and
        // not the file.
        const QByteArray hugeName = QByteArray(9 * 1024 * 1024, 'x');
        QTest::newRow("negative price") << QByteArray("name,price\nTea,-5\nRice,20\n") << QStringList{"Rice"}
                                        << QStringList{"Row 1: Negative price \"-5\""};
        QTest::newRow("negative cost price") << QByteArray("name,price,purchasePrice\nTea,5,-1\nRice,20,18\n") << QStringList{"Rice"}
                                             << QStringList{"Row 1: Negative cost price \"-1\""};
        // The exponent form is read as a number, 1e13, and then refused for its size; the message
        // repeats the cell as written. Dal, at exactly the largest amount, imports.
        QTest::newRow("price beyond the largest amount")
            << QByteArray("name,price\nTea,1e13\nRice,20\nDal,1000000000000\n") << QStringList{"Rice", "Dal"}
            << QStringList{"Row 1: Price \"1e13\" is above the largest amount, 1000000000000"};
        QTest::newRow("name beyond what a product holds")
            << QByteArray("name,price\nTea,5\n" + hugeName + ",10\nRice,20\n") << QStringList{"Tea", "Rice"}
            << QStringList{"Row 2: The name is longer than a product can hold (1008 KB)"};
        // The open quote takes in everything after it, Dal's line too, so only the row before it
        // imports and the loss counts as one row.
        QTest::newRow("unclosed quote") << QByteArray("name,price\nTea,5\n\"Rice,20\nDal,30\n") << QStringList{"Tea"}
                                        << QStringList{"Row 2: a quote is opened and never closed, so the rest of the file is one cell"};
        QTest::newRow("carriage returns alone") << QByteArray("name,price\rTea,5\rRice,20\r") << QStringList{"Tea", "Rice"} << QStringList{};
        // Inside quotes a carriage return is text even in a file where it ends the rows.
        QTest::newRow("carriage return alone, quoted line end kept")
            << QByteArray("name,price\r\"Tea\rleaf\",5\rRice,20") << QStringList{"Tea\rleaf", "Rice"} << QStringList{};
        const QString text = QStringLiteral("name,price\r\nचाय,5\r\nRice,20\r\n");
        QByteArray littleEndian("\xFF\xFE");
        QByteArray bigEndian("\xFE\xFF");
        // Writes each UTF-16 unit by hand in both byte orders: low byte first after the mark FF
        // FE, high byte first after FE FF. The Hindi name has units whose high byte is not zero,
        // so a swapped or dropped byte would show.
        for (const QChar c : text) {
            littleEndian.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            bigEndian.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        QTest::newRow("UTF-16, little-endian") << littleEndian << QStringList{QStringLiteral("चाय"), "Rice"} << QStringList{};
        QTest::newRow("UTF-16, big-endian") << bigEndian << QStringList{QStringLiteral("चाय"), "Rice"} << QStringList{};
    }
    void awkwardFilesImportWhatTheyCan()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, names);
        QFETCH(QStringList, errors);
        const CsvImportResult result = importBytes(file);
        QStringList imported;
        for (const ProductModel &product : result.products)
            imported << product.name();
        QCOMPARE(imported, names);
        QCOMPARE(result.errors, errors);
        // Each refused row in these files gives one message, so the two counts agree; silently
        // skipped rows would break this.
        QCOMPARE(result.skippedCount, int(errors.size()));
        // Beyond the expected names, no imported product may carry a negative price or cost price.
        for (const ProductModel &product : result.products)
            QVERIFY(!product.price().isNegative() && (!product.purchasePrice() || !product.purchasePrice()->isNegative()));
    }

    void roundTripThroughTheDialogs()
    {
        test::TestEnv env;
        state::AppScope scope;
        const QString path = env.path(QStringLiteral("products.csv"));
        QString offered;
        // Notes the file name the export suggests, then answers with the test's own path, which
        // the open picker returns as well.
        ProductCsvService::setSavePicker([&](const QString &name) {
            offered = name;
            return std::optional<QString>(path);
        });
        ProductCsvService::setOpenPicker([&] { return std::optional<QString>(path); });
        std::vector<ProductModel> products;
        // Each name needs care on the way out or back: quoting, the apostrophe, an apostrophe
        // already there, one that must stay, and a line break inside the cell.
        const QStringList names{"Tea, \"best\"", "=SUM(A1)", "'=already quoted", "-5 off", "@home", "'90s candy", "Line\nbreak"};
        for (int i = 0; i < names.size(); ++i) {
            // Odd products have a cost price and no alert level, even ones the reverse, so both
            // optional cells occur filled and empty. Each takes a different entry of the unit
            // list, and barcodes such as "003" must keep their zeros.
            products.push_back(withFields({.name = names[i], .price = Money::fromRupees(10 + i * 0.25), .purchasePrice = i % 2 ? std::optional<Money>(8_rs) : std::nullopt,
                                           .stock = i, .unit = ProductUnit::values()[std::size_t(i)], .lowStockAlert = i % 2 ? std::nullopt : std::optional<int>(i),
                                           .barcode = QStringLiteral("00%1").arg(i)}));
        }
        // Fixes the time for both flows: the export puts it in the suggested file name and the
        // import gives it to each product as createdAt.
        ScopedFixedClock clock(kParsedAt);
        QCOMPARE(async::runSync(ProductCsvService::exportToDownloads(products)), std::optional<QString>(path));
        QCOMPARE(offered, QStringLiteral("products_%1.csv").arg(kParsedAt.millis()));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The export writes no byte order mark.
        QVERIFY(!written.readAll().startsWith("\xEF\xBB\xBF"));

        const CsvImportResult back = async::runSync(ProductCsvService::importProducts());
        QVERIFY2(!back.hasErrors(), qPrintable(back.errors.join('\n')));
        QCOMPARE(back.products.size(), products.size());
        for (std::size_t i = 0; i < products.size(); ++i) {
            ProductModel::Fields expected = products[i].fields();
            // The file has no column for the creation time, so the import's own time is expected.
            expected.createdAt = kParsedAt;
            if (expected.name.contains('\n'))
                continue; // the import trims, and keeps the inner line break
            QCOMPARE(back.products[i].fields(), expected);
        }
        QCOMPARE(back.products[6].name(), QStringLiteral("Line\nbreak"));

        // Closing the dialog without a choice is no failure: the result is empty and has no error.
        ProductCsvService::setOpenPicker([] { return std::nullopt; });
        const CsvImportResult cancelled = async::runSync(ProductCsvService::importProducts());
        QVERIFY(cancelled.products.empty() && !cancelled.hasErrors() && cancelled.skippedCount == 0);
        // A path that cannot be opened comes back as one error in the result, not as an exception.
        ProductCsvService::setOpenPicker([&] { return std::optional<QString>(env.path("missing.csv")); });
        const CsvImportResult missing = async::runSync(ProductCsvService::importProducts());
        QCOMPARE(missing.errors.size(), 1);
        QVERIFY(missing.errors[0].startsWith("Import failed: "));
    }

    void failedSaveThrows()
    {
        test::TestEnv env;
        state::AppScope scope;
        // The folder does not exist, so the file cannot be created. Unlike the import, the export
        // has no result to carry a message and throws instead.
        ProductCsvService::setSavePicker([&](const QString &) { return std::optional<QString>(env.path("no/such/dir/x.csv")); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, async::runSync(ProductCsvService::exportToDownloads({})));
        // A cancelled save returns no path and does not throw, so a caller can tell it from a
        // failure.
        ProductCsvService::setSavePicker([](const QString &) { return std::nullopt; });
        QCOMPARE(async::runSync(ProductCsvService::exportToDownloads({})), std::nullopt);
    }
};

// Supplies main() with an application object, whose events the flows need. The class has Q_OBJECT
// in a .cpp file, so its generated code is included below.
QTEST_MAIN(TestProductCsv)
#include "tst_product_csv.moc"

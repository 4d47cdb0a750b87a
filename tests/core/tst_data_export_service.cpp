/*
 * Exports stored bills to CSV and JSON files and compares both the files and the returned
 * ExportResult with exact expectations. Each test starts with a new store for user u1 and a clock
 * fixed at kExportNow, so date ranges, file names and the saved export time are all predictable.
 * Bills are written straight to the user's collection, then the service reads those in the chosen
 * range and writes a file into the exports folder. The tests also cover spreadsheet formulas in
 * names, files that would share a name, empty ranges, unreadable bills and a folder that cannot be
 * made.
 */
#include "core/services/csv_service.h"
#include "core/services/data_export_service.h"
#include "core/services/offline_storage_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/store_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

// Before the test class, which makes it a column's type.
Q_DECLARE_METATYPE(tolvex::Timestamp)

using namespace tolvex;
using docdb::Map;

namespace {
// Saturday 15 March 2025, 14:00:00.5 local.
const Timestamp kExportNow = Timestamp::fromLocalDate(QDate(2025, 3, 15), QTime(14, 0, 0, 500));
// The u1 in this path must match the user given to the fixture in init(), or the service would
// find no bills.
const QString kExportBills = QStringLiteral("users/u1/bills");
// Stands for an empty result only. readFailureIsAnError() checks that a failed read gives a
// different message.
const QString kNoBills = QStringLiteral("No bills found in the selected date range");

// Times are local, as the exported dates and times are; without an hour it is midnight.
Timestamp local(int year, int month, int day, int hour = 0, int minute = 0)
{
    return Timestamp::fromLocalDate(QDate(year, month, day), QTime(hour, minute));
}

// Builds a bill from the few values a test cares about. A customer name brings the id "c1" with
// it, and without a name both stay empty. The total is taken as given and need not match the
// items, and the date key is derived from the time.
BillModel bill(const QString &id, int number, Timestamp at, std::vector<CartItem> items = {}, double total = 100,
               std::optional<QString> customer = std::nullopt, std::optional<double> received = std::nullopt,
               PaymentMethod method = PaymentMethod::cash)
{
    return BillModel({
        .id = id,
        .billNumber = number,
        .items = std::move(items),
        .total = Money::fromRupees(total),
        .paymentMethod = method,
        .customerId = customer ? std::optional<QString>(QStringLiteral("c1")) : std::nullopt,
        .customerName = std::move(customer),
        .receivedAmount = received ? std::optional<Money>(Money::fromRupees(*received)) : std::nullopt,
        .createdAt = at,
        .date = at.localDateKey(),
    });
}

// The product id and the unit are fixed; they show up in the JSON export but not in the CSV.
CartItem item(const QString &name, int quantity, double price = 10)
{
    return CartItem({.productId = QStringLiteral("p"), .name = name, .price = Money::fromRupees(price), .quantity = quantity, .unit = QStringLiteral("kg")});
}

// Gives an empty string when the file cannot be opened, so a comparison with the expected text
// fails.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

class TestDataExportService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The store has to exist before m_db can point into it, and each init() sets the pointer
        // anew because cleanup() destroys the store.
        m_store = std::make_unique<test::StoreFixture>(QStringLiteral("u1"), kExportNow);
        m_db = &m_store->db();
    }
    void cleanup()
    {
        m_store.reset();
    }

    void labels()
    {
        QCOMPARE(ExportFormat(ExportFormat::csv).description(), QStringLiteral("Spreadsheet format for Excel/Sheets"));
        QCOMPARE(ExportFormat(ExportFormat::json).displayName(), QStringLiteral("JSON"));
        QCOMPARE(ExportFormat(ExportFormat::json).extension(), QStringLiteral("json"));
        QStringList names;
        for (const ExportRange range : ExportRange::values())
            names << range.displayName();
        // The order of the values counts here as well as their names. The names also go into file
        // names, with spaces turned into underscores.
        QCOMPARE(names, (QStringList{"Today", "Last 7 days", "Last 30 days", "Last 90 days", "This month", "Last month",
                                     "All time"}));
    }

    void ranges_data()
    {
        // The range travels as an int and is turned back into a Kind in ranges(), so the enum
        // needs no metatype of its own.
        QTest::addColumn<int>("range");
        QTest::addColumn<Timestamp>("start");
        QTest::addColumn<Timestamp>("end");
        const Timestamp midnight = local(2025, 3, 15);
        QTest::newRow("today") << int(ExportRange::today) << midnight << kExportNow;
        // Starts at midnight on 8 March, so today is added to seven full days. A day is counted as
        // 86400 seconds, not as a calendar day, so a clock change inside the range would move the
        // start off midnight.
        QTest::newRow("last 7 days") << int(ExportRange::last7Days) << midnight.addSecs(-7 * 86400) << kExportNow;
        QTest::newRow("last 30 days") << int(ExportRange::last30Days) << midnight.addSecs(-30 * 86400) << kExportNow;
        QTest::newRow("last 90 days") << int(ExportRange::last90Days) << midnight.addSecs(-90 * 86400) << kExportNow;
        QTest::newRow("this month") << int(ExportRange::thisMonth) << local(2025, 3, 1) << kExportNow;
        // Both ends belong to the range, so the end is the last microsecond of February and not
        // the first of March.
        QTest::newRow("last month") << int(ExportRange::lastMonth) << local(2025, 2, 1) << local(2025, 3, 1).addMicros(-1);
        // "All time" has a fixed start on 1 January 2020 and does not look for the oldest bill.
        QTest::newRow("all time") << int(ExportRange::allTime) << local(2020, 1, 1) << kExportNow;
    }

    void ranges()
    {
        QFETCH(int, range);
        QFETCH(Timestamp, start);
        QFETCH(Timestamp, end);
        QCOMPARE(ExportRange(ExportRange::Kind(range)).dateRange(), (DateTimeRange{start, end}));
    }

    // Takes the month before across the turn of the year: from 20 January 2025 the range is 1 to
    // 31 December 2024.
    void lastMonthInJanuaryIsDecember()
    {
        Clock::setFixed(local(2025, 1, 20, 9));
        QCOMPARE(ExportRange(ExportRange::lastMonth).dateRange(),
                 (DateTimeRange{local(2024, 12, 1), local(2025, 1, 1).addMicros(-1)}));
    }

    // Places bills on both sides of each edge. Midnight on 1 February and the evening of the 28th
    // are in; 23:59 on 31 January and midnight on 1 March are out, which leaves two.
    void lastMonthIncludesItsLastDay()
    {
        save(bill(QStringLiteral("first"), 1, local(2025, 2, 1)));
        save(bill(QStringLiteral("last_evening"), 2, local(2025, 2, 28, 18, 30)));
        save(bill(QStringLiteral("this_month"), 3, local(2025, 3, 1)));
        save(bill(QStringLiteral("before"), 4, local(2025, 1, 31, 23, 59)));
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::lastMonth));
        QVERIFY(result.success);
        QCOMPARE(result.recordCount, 2);
        const QStringList lines = readText(*result.filePath).split(QStringLiteral("\r\n"));
        QVERIFY(lines[1].startsWith(QStringLiteral("2,2025-02-28,18:30,")));
        QVERIFY(lines[2].startsWith(QStringLiteral("1,2025-02-01,00:00,")));
    }

    // Each bill covers its own part of the format, and the rows come out in reverse order of
    // saving because the newest is first. The whole file is compared, including the line ends.
    void csvContent()
    {
        // Two items share one cell, joined by "; ", each with its quantity after an x.
        save(bill(QStringLiteral("b1"), 1001, local(2025, 3, 15, 9, 5), {item(QStringLiteral("Rice (1kg)"), 2), item(QStringLiteral("Sugar (1kg)"), 1)},
                  211));
        // The comma in the name forces quotes around the cell, and 90.5 is written with two
        // decimals as 90.50.
        save(bill(QStringLiteral("b2"), 1002, local(2025, 3, 15, 10, 0), {item(QStringLiteral("Tea"), 3)}, 90.5,
                  QStringLiteral("Sharma, R."), 100, PaymentMethod::upi));
        // Quotes inside a name are doubled. Without items or a received amount the cells stay
        // empty, and the total of -5.00 gets no apostrophe because it is a number and not text.
        save(bill(QStringLiteral("b3"), 1003, local(2025, 3, 15, 11, 0), {}, -5, QStringLiteral("Ravi \"Bhai\""), std::nullopt,
                  PaymentMethod::udhar));
        // The apostrophe is put in front of the text first and the quoting comes after, so it ends
        // up inside the quotes.
        save(bill(QStringLiteral("b4"), 1004, local(2025, 3, 15, 12, 0), {item(QStringLiteral("=HYPERLINK(\"x\")"), 1)}, 10,
                  QStringLiteral("@admin"), std::nullopt, PaymentMethod::unknown));
        // A minus sign at the start is guarded in the customer's name but left alone in the
        // received amount of -20.00.
        save(bill(QStringLiteral("b5"), 1005, local(2025, 3, 15, 13, 0), {item(QStringLiteral("Soap"), 1)}, 20,
                  QStringLiteral("-Minus"), -20.0));

        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        QVERIFY2(result.success, qPrintable(result.errorMessage.value_or(QString())));
        QCOMPARE(result.recordCount, 5);
        QCOMPARE(result.format, std::optional<ExportFormat>(ExportFormat::csv));
        QCOMPARE(readText(*result.filePath),
                 QStringLiteral("Bill Number,Date,Time,Items,Total,Payment Method,Customer,Received Amount\r\n"
                                "1005,2025-03-15,13:00,Soap x1,20.00,cash,'-Minus,-20.00\r\n"
                                "1004,2025-03-15,12:00,\"'=HYPERLINK(\"\"x\"\") x1\",10.00,unknown,'@admin,\r\n"
                                "1003,2025-03-15,11:00,,-5.00,udhar,\"Ravi \"\"Bhai\"\"\",\r\n"
                                "1002,2025-03-15,10:00,Tea x3,90.50,upi,\"Sharma, R.\",100.00\r\n"
                                "1001,2025-03-15,09:05,Rice (1kg) x2; Sugar (1kg) x1,211.00,cash,,\r\n"));
    }

    // The bills file has the products file's formula guard: a name that a spreadsheet would run,
    // however it hides the sign, is written after an apostrophe.
    void csvGuardsEveryFormulaStart()
    {
        // Covers a sign behind a tab or a space, the full-width forms of = + - @, and a plain @.
        const QStringList names{QStringLiteral("\t=cmd|' /C calc'!A0"), QStringLiteral(" =1+1"), QStringLiteral("＝1"),
                                QStringLiteral("＋1"), QStringLiteral("－1"), QStringLiteral("＠x"), QStringLiteral("@SUM(A1)")};
        // Numbers from 100 on give each name a row that can be found again, and the name serves as
        // both item and customer to test both columns.
        for (int i = 0; i < names.size(); ++i)
            save(bill(QStringLiteral("b%1").arg(i), 100 + i, local(2025, 3, 15, 9, i), {item(names[i], 1)}, 10, names[i]));
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        QVERIFY(result.success);
        const QStringList lines = readText(*result.filePath).split(QStringLiteral("\r\n"));
        for (int i = 0; i < names.size(); ++i) {
            // value(0) yields an empty string when no row matches, so the check below fails with a
            // message instead of reading past the end.
            const QString line = lines.filter(QStringLiteral("%1,2025-03-15,").arg(100 + i)).value(0);
            // The expected cell comes from the products file's own function, which ties the two
            // files to one rule. The commas around it make sure that the entire cell matches.
            QVERIFY2(line.contains(QLatin1Char(',') + ProductCsvService::textCell(names[i] + QStringLiteral(" x1")) + QLatin1Char(','))
                         && line.contains(QLatin1Char(',') + ProductCsvService::textCell(names[i]) + QLatin1Char(',')),
                     qPrintable(line));
            // Without this line both files could leave a name unguarded in the same way and still
            // agree.
            QVERIFY(ProductCsvService::textCell(names[i]).startsWith(QLatin1Char('\'')));
        }
    }

    void csvFileNameFolderAndPermissions()
    {
        save(bill(QStringLiteral("b1"), 1, local(2024, 6, 1)));
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::allTime));
        QVERIFY(result.success);
        // The name is made of the range's label, with the space in "All time" as an underscore,
        // and the fixed clock's milliseconds.
        const QString expected = m_store->env().documentsDir() + QStringLiteral("/Tolvex_Exports/bills_All_time_%1.csv").arg(kExportNow.millis());
        QCOMPARE(*result.filePath, expected);
        const QFileDevice::Permissions permissions = QFileInfo(expected).permissions();
        // Only the owner's bits are compared, since Qt may also report separate bits for the
        // current user.
        QCOMPARE(permissions & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The mask covers read, write and execute for the group (0x0070) and for others (0x0007).
        QCOMPARE(int(permissions & 0x0077), 0); // nothing for the group or others
    }

    void exportsNeverReplaceEachOther()
    {
        save(bill(QStringLiteral("b1"), 1, local(2025, 3, 15, 9)));
        const ExportResult first = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        // Read before the second export, so that the check below can tell whether the first file
        // was touched.
        const QString firstText = readText(*first.filePath);
        save(bill(QStringLiteral("b2"), 2, local(2025, 3, 15, 10)));
        // Same millisecond: the frozen clock makes the same name.
        const ExportResult second = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        QVERIFY(second.success);
        // chopped(4) drops ".csv", so bills_Today_<ms>.csv is followed by bills_Today_<ms>_2.csv.
        QCOMPARE(*second.filePath, first.filePath->chopped(4) + QStringLiteral("_2.csv"));
        QCOMPARE(readText(*first.filePath), firstText);
        QCOMPARE(second.recordCount, 2);
    }

    void lastExportTimeOnlyForCsv()
    {
        save(bill(QStringLiteral("b1"), 1, local(2025, 3, 15, 9)));
        Prefs &prefs = *OfflineStorageService::prefs();
        // The JSON export has to come first: once a CSV export has set the key, its absence could
        // no longer be shown.
        QVERIFY(async::runSync(DataExportService().exportBillsToJSON(ExportRange::today)).success);
        QVERIFY(!prefs.containsKey(QStringLiteral("last_export_time")));
        QVERIFY(async::runSync(DataExportService().exportBillsToCSV(ExportRange::today)).success);
        QCOMPARE(prefs.getString(QStringLiteral("last_export_time")), std::optional<QString>(kExportNow.toIso8601Local()));
        // The same time must also reach the user's settings document in the database, not just the
        // local preferences.
        const auto settings = async::runSync(m_db->doc(QStringLiteral("users/u1/settings/user_settings")).get());
        QCOMPARE(settings.data().value(QStringLiteral("last_export_time")), docdb::Value(kExportNow.toIso8601Local()));
    }

    void jsonContent()
    {
        // 123,000 microseconds are 123 milliseconds, which appear as ".123" in createdAt; the
        // other bill has none and gets ".000".
        save(bill(QStringLiteral("b1"), 1001, local(2025, 3, 15, 9, 5).addMicros(123'000), {item(QStringLiteral("Tea"), 2, 5)}, 10));
        save(bill(QStringLiteral("b2"), 1002, local(2025, 3, 15, 10, 0), {}, 99.5, QStringLiteral("Asha"), 100));
        const ExportResult result = async::runSync(DataExportService().exportBillsToJSON(ExportRange::today));
        QVERIFY(result.success);
        QCOMPARE(result.format, std::optional<ExportFormat>(ExportFormat::json));
        QCOMPARE(QFileInfo(*result.filePath).fileName(), QStringLiteral("bills_backup_%1.json").arg(kExportNow.millis()));
        // Compared as text, so key order and indentation count too. Whole amounts keep their ".0"
        // while numbers and quantities are plain integers, missing values are written as null, and
        // no line break follows the last bracket.
        QCOMPARE(readText(*result.filePath),
                 QStringLiteral("[\n"
                                "  {\n"
                                "    \"id\": \"b2\",\n"
                                "    \"billNumber\": 1002,\n"
                                "    \"items\": [],\n"
                                "    \"total\": 99.5,\n"
                                "    \"paymentMethod\": \"cash\",\n"
                                "    \"customerId\": \"c1\",\n"
                                "    \"customerName\": \"Asha\",\n"
                                "    \"receivedAmount\": 100.0,\n"
                                "    \"createdAt\": \"2025-03-15T10:00:00.000\",\n"
                                "    \"date\": \"2025-03-15\"\n"
                                "  },\n"
                                "  {\n"
                                "    \"id\": \"b1\",\n"
                                "    \"billNumber\": 1001,\n"
                                "    \"items\": [\n"
                                "      {\n"
                                "        \"productId\": \"p\",\n"
                                "        \"name\": \"Tea\",\n"
                                "        \"price\": 5.0,\n"
                                "        \"quantity\": 2,\n"
                                "        \"unit\": \"kg\"\n"
                                "      }\n"
                                "    ],\n"
                                "    \"total\": 10.0,\n"
                                "    \"paymentMethod\": \"cash\",\n"
                                "    \"customerId\": null,\n"
                                "    \"customerName\": null,\n"
                                "    \"receivedAmount\": null,\n"
                                "    \"createdAt\": \"2025-03-15T09:05:00.123\",\n"
                                "    \"date\": \"2025-03-15\"\n"
                                "  }\n"
                                "]"));
    }

    void nothingToExport()
    {
        // Dated the day before the fixed clock, so the store is not empty but today's range is.
        save(bill(QStringLiteral("old"), 1, local(2025, 3, 14, 9)));
        const ExportResult empty = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        QVERIFY(!empty.success);
        QCOMPARE(empty.errorMessage, std::optional<QString>(kNoBills));
        QCOMPARE(empty.recordCount, 0);
        QVERIFY(!empty.filePath);
        // Signed out, even a range that covers the stored bill ends in the same message as an
        // empty one.
        test::signOutForRules(*m_db);
        QCOMPARE(async::runSync(DataExportService().exportBillsToJSON(ExportRange::allTime)).errorMessage,
                 std::optional<QString>(kNoBills));
        // An export without bills leaves no file behind, whether or not the folder has been
        // created.
        QVERIFY(!QDir(DataExportService::exportsFolder()).exists() || QDir(DataExportService::exportsFolder()).isEmpty());
    }

    void readFailureIsAnError()
    {
        save(bill(QStringLiteral("good"), 1, local(2025, 3, 15, 9)));
        // Written as a raw map because a BillModel could not hold a text as its total. The time
        // lies within today, so the export has to read this document.
        async::runSync(m_db->doc(kExportBills + QStringLiteral("/bad"))
                           .set(Map{{QStringLiteral("createdAt"), local(2025, 3, 15, 10)}, {QStringLiteral("total"), "lots"}}));
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        // One unreadable bill fails the whole export, although a good one lies next to it; a file
        // that left bills out would look complete.
        QVERIFY(!result.success);
        QVERIFY(result.errorMessage);
        QVERIFY(*result.errorMessage != kNoBills);
        // The message names the field that could not be read.
        QVERIFY2(result.errorMessage->contains(QStringLiteral("total")), qPrintable(*result.errorMessage));
    }

    void everyBillOfTheRange()
    {
        docdb::WriteBatch batch = m_db->batch();
        for (int i = 0; i < 1500; ++i) {
            // One minute apart, bill 1499 falls on 2 March at 00:59, so all of them lie within the
            // month. The padded ids sort in the same order as the times.
            const BillModel b = bill(QStringLiteral("b%1").arg(i, 4, 10, QLatin1Char('0')), i, local(2025, 3, 1).addSecs(i * 60));
            batch.set(m_db->doc(kExportBills + QLatin1Char('/') + b.id()), b.toFirestore());
            // Commits after each 500 writes and goes on with a new batch. 1500 is three full
            // batches, so nothing is left over after the loop; a count that is no multiple of 500
            // would need one more commit there.
            if (batch.size() == 500) {
                async::runSync(batch.commit());
                batch = m_db->batch();
            }
        }
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::thisMonth));
        QVERIFY(result.success);
        QCOMPARE(result.recordCount, 1500);
        const QStringList lines = readText(*result.filePath).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The header and 1500 rows; the empty piece after the last line end has been skipped.
        QCOMPARE(lines.size(), 1501);
        QVERIFY(lines[1].startsWith(QStringLiteral("1499,")));
        QVERIFY(lines.last().startsWith(QStringLiteral("0,")));
    }

    void unwritableFolderIsReported()
    {
        save(bill(QStringLiteral("b1"), 1, local(2025, 3, 15, 9)));
        // A file where the exports folder should be.
        QFile blocker(DataExportService::exportsFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ExportResult result = async::runSync(DataExportService().exportBillsToCSV(ExportRange::today));
        QVERIFY(!result.success);
        QVERIFY(result.errorMessage && result.errorMessage->contains(QStringLiteral("Tolvex_Exports")));
        QVERIFY2(!result.errorMessage->contains(QLatin1Char('/')), qPrintable(*result.errorMessage)); // the folder's path is for the log
        // The export time is kept only for an export that succeeded.
        QVERIFY(!OfflineStorageService::prefs()->containsKey(QStringLiteral("last_export_time")));
    }

private:
    // Writes past the app's own services, straight to the collection, and waits, so the bill is
    // stored before the export starts.
    void save(const BillModel &b) { async::runSync(m_db->doc(kExportBills + QLatin1Char('/') + b.id()).set(b.toFirestore())); }

    std::unique_ptr<test::StoreFixture> m_store;
    // Belongs to m_store and is valid only between init() and cleanup().
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestDataExportService)
#include "tst_data_export_service.moc"

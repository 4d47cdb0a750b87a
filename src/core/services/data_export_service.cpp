/*
 * Turns the stored bills of a chosen date range into a new CSV or JSON file in a folder under
 * Documents, and reports the outcome as an ExportResult. Both public export methods go through
 * exportBills, which works out the period, awaits the bills, then hands them to a worker that
 * builds the text and writes the file. The helpers underneath throw; writeOnWorker and exportBills
 * catch standard exceptions and turn them into messages. No state is kept between exports here
 * beyond the time of the last CSV export, saved as a setting once the file is written.
 */
#include "core/services/data_export_service.h"

#include "core/services/csv_service.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/formatters.h"
#include "core/utils/json_value.h"
#include "core/utils/plain_failure.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace tolvex {

namespace {
const QString kNoBills = QStringLiteral("No bills found in the selected date range");
constexpr std::int64_t kExportDaySeconds = 86400;
// Ends the search for a free file name, so a folder full of taken names gives an error rather than
// an endless loop.
constexpr int kMaxNameAttempts = 1000;

// Carries a QString message through std::runtime_error as UTF-8, so the std::exception handlers in
// writeOnWorker and exportBills catch it.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit ExportError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

ExportResult exportFailed(QString message)
{
    ExportResult result;
    result.errorMessage = std::move(message);
    return result;
}

// ---- Reading ----

// Every bill of the range, newest first. An empty list means there are none (or nobody is signed
// in); a failed read throws.
QCoro::Task<std::vector<BillModel>> billsInRange(DateTimeRange range)
{
    std::vector<BillModel> bills = co_await OfflineStorageService::readBillsInRange(range.start, range.end);
    // Stable, so bills created at the same moment keep the order in which they were read.
    std::stable_sort(bills.begin(), bills.end(),
                     [](const BillModel &a, const BillModel &b) { return a.createdAt() > b.createdAt(); });
    co_return bills;
}

// ---- CSV ----

// Text that a spreadsheet would run as a formula is written with a leading apostrophe, as in the
// products file.
QString asText(const QString &cell) { return ProductCsvService::formulaSafe(cell); }

// Quotes a field only when a comma, a quote or a line end would break the record. Quotes inside
// are doubled: 5" pipe becomes "5"" pipe". It must run after asText, so that the apostrophe lands
// inside the quotes as part of the cell's text.
QString quoted(const QString &field)
{
    const bool needsQuotes = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!needsQuotes)
        return field;
    QString inner = field;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The cells must stay in the order of the header in csvText, as nothing else ties a value to its
// column. A missing customer or received amount gives an empty cell, which keeps the later columns
// in place.
QStringList csvRow(const BillModel &bill)
{
    QStringList items;
    // Two lines of a bill end up in one cell, such as "Soap x2; Rice x1". The formula guard is
    // applied to the joined text, since a spreadsheet looks at the start of the cell.
    for (const CartItem &item : bill.items())
        items << item.name() + QStringLiteral(" x") + QString::number(item.quantity());
    return {
        QString::number(bill.billNumber()),
        asText(bill.date()),
        bill.createdAt().localTime().toString(QStringLiteral("HH:mm")),
        asText(items.join(QStringLiteral("; "))),
        Formatters::decimalRupees(bill.total()),
        asText(bill.paymentMethod().name()),
        asText(bill.customerName().value_or(QString())),
        bill.receivedAmount() ? Formatters::decimalRupees(*bill.receivedAmount()) : QString(),
    };
}

QByteArray csvText(const std::vector<BillModel> &bills)
{
    static const QStringList header{
        QStringLiteral("Bill Number"), QStringLiteral("Date"),           QStringLiteral("Time"),
        QStringLiteral("Items"),       QStringLiteral("Total"),          QStringLiteral("Payment Method"),
        QStringLiteral("Customer"),    QStringLiteral("Received Amount"),
    };
    QString text;
    const auto addRow = [&text](const QStringList &fields) {
        QStringList cells;
        for (const QString &field : fields)
            cells << quoted(field);
        // The last record ends with CR LF too, so the text always closes with a line end.
        text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    addRow(header);
    for (const BillModel &bill : bills)
        addRow(csvRow(bill));
    return text.toUtf8();
}

// ---- JSON ----

QByteArray exportJsonText(const std::vector<BillModel> &bills)
{
    docdb::Array array;
    array.reserve(bills.size());
    for (const BillModel &bill : bills)
        array.emplace_back(bill.toMap());
    return jsonValue::toJsonText(docdb::Value(std::move(array)), /*indented=*/true).toUtf8();
}

// ---- Files ----

// Creates a new file readable by its owner only, never replacing one: a taken name gets "_2",
// "_3" ... before the extension. Answers the path written.
QString writeNewFile(const QString &folder, const QString &fileName, const QString &extension, const QByteArray &content)
{
    // The first attempt uses the plain name and the second adds "_2", up to "_1000". A name that
    // is taken moves on to the next; any other failure to open throws at once, as another name
    // would not help.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("_%1").arg(attempt);
        const QString path = folder + QLatin1Char('/') + fileName + suffix + QLatin1Char('.') + extension;
        QFile file(path);
        if (file.exists())
            continue;
        // NewOnly makes the open itself fail when the file exists, which covers a file that
        // appears after the check above. The permissions are given at creation, so the file is not
        // readable by others even briefly.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (file.exists())
                continue; // made by someone else a moment ago
            throw ExportError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
        }
        // A short write counts as a failure, and the flush brings out errors, such as a full disk,
        // that buffering would otherwise hide until the close.
        const bool written = file.write(content) == content.size() && file.flush();
        // Taken before close(), which resets the error text.
        const QString problem = file.errorString();
        file.close();
        if (!written) {
            // Removes the partial file, so that a failed export does not leave something that
            // looks complete.
            QFile::remove(path);
            throw ExportError(QStringLiteral("Cannot write %1: %2").arg(path, problem));
        }
        return path;
    }
    throw ExportError(QStringLiteral("Cannot find a free name for %1 in %2").arg(fileName, folder));
}

QString saveFile(const QString &fileName, const QString &extension, const QByteArray &content)
{
    // Checked first because exportsFolder() only appends to this path: with an empty one it would
    // give "/Tolvex_Exports", at the root of the file system.
    if (os::Folders::documentsDir().isEmpty())
        throw ExportError(QStringLiteral("The Documents folder is not available"));
    const QString folder = DataExportService::exportsFolder();
    os::makePrivateFolder(folder);
    return writeNewFile(folder, fileName, extension, content);
}

// The text is built and written on a worker; a failure comes back as its message.
struct Written {
    // Empty when the export failed; exportBills tells the two outcomes apart by whether the error
    // is empty.
    QString path;
    QString error;
};

QCoro::Task<Written> writeOnWorker(std::vector<BillModel> bills, ExportFormat format, QString fileName)
{
    // The closure owns the bills and its own copies of the format and name, so the worker shares
    // no data with the coroutine that waits for it.
    auto future = QtConcurrent::run([bills = std::move(bills), format, fileName]() -> Written {
        try {
            const QByteArray content = DataExportService::fileContent(bills, format);
            return Written{saveFile(fileName, format.extension(), content), QString()};
        } catch (const std::exception &error) {
            // The file's place and the system's words are for the log; the owner reads the folder
            // by its name, and why.
            return Written{QString(), QStringLiteral("The export could not be saved in the Tolvex_Exports folder in Documents. ")
                                          + plainFailureText(error, QStringLiteral("Writing the bills export"))};
        }
    });
    co_return co_await future;
}

QCoro::Task<ExportResult> exportBills(ExportRange range, ExportFormat format)
{
    try {
        const DateTimeRange period = range.dateRange();
        std::vector<BillModel> bills = co_await billsInRange(period);
        if (bills.empty())
            co_return exportFailed(kNoBills);
        // Counted before the bills are moved to the worker, after which the vector can no longer
        // be relied on.
        const int count = int(bills.size());
        const QString stamp = QString::number(Clock::now().millis());
        // The range label becomes part of the CSV name, with underscores for spaces: "Last 7 days"
        // gives bills_Last_7_days_ and then the milliseconds. A label must therefore hold no
        // character that a file name cannot, such as a slash.
        QString fileName = format == ExportFormat::csv
            ? QStringLiteral("bills_") + range.displayName().replace(QLatin1Char(' '), QLatin1Char('_')) + QLatin1Char('_') + stamp
            : QStringLiteral("bills_backup_") + stamp;
        const Written written = co_await writeOnWorker(std::move(bills), format, std::move(fileName));
        if (!written.error.isEmpty())
            co_return exportFailed(written.error);
        // Only a CSV export moves this time, and only after its file has been written; a JSON
        // backup leaves it as it was.
        if (format == ExportFormat::csv) {
            QString key = QStringLiteral("last_export_time");
            docdb::Value when(Clock::now().toIso8601Local());
            co_await OfflineStorageService::saveSetting(std::move(key), std::move(when));
        }
        ExportResult result;
        result.success = true;
        result.filePath = written.path;
        result.recordCount = count;
        result.format = format;
        co_return result;
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("Error getting bills: ") + async::errorText(error));
        co_return exportFailed(QStringLiteral("Could not read the bills: ") + plainFailureText(error));
    }
}
} // namespace

// ---- ExportFormat ----

const std::array<ExportFormat, 2> &ExportFormat::values()
{
    static const std::array<ExportFormat, 2> all{csv, json};
    return all;
}

QString ExportFormat::displayName() const { return m_kind == csv ? QStringLiteral("CSV") : QStringLiteral("JSON"); }
QString ExportFormat::extension() const { return m_kind == csv ? QStringLiteral("csv") : QStringLiteral("json"); }
QString ExportFormat::description() const
{
    return m_kind == csv ? QStringLiteral("Spreadsheet format for Excel/Sheets") : QStringLiteral("Raw data backup");
}

// ---- ExportRange ----

const std::array<ExportRange, 7> &ExportRange::values()
{
    static const std::array<ExportRange, 7> all{today, last7Days, last30Days, last90Days, thisMonth, lastMonth, allTime};
    return all;
}

QString ExportRange::displayName() const
{
    // There is no default label, so a compiler can warn when a new kind has no text here.
    switch (m_kind) {
    case today: return QStringLiteral("Today");
    case last7Days: return QStringLiteral("Last 7 days");
    case last30Days: return QStringLiteral("Last 30 days");
    case last90Days: return QStringLiteral("Last 90 days");
    case thisMonth: return QStringLiteral("This month");
    case lastMonth: return QStringLiteral("Last month");
    case allTime: return QStringLiteral("All time");
    }
    return {};
}

DateTimeRange ExportRange::dateRange() const
{
    // The clock is read once, so the bounds of a range agree even when midnight passes during the
    // call.
    const Timestamp now = Clock::now();
    const QDate day = now.localDate();
    const Timestamp midnight = Timestamp::fromLocalDate(day);
    const Timestamp firstOfMonth = Timestamp::fromLocalDate(QDate(day.year(), day.month(), 1));
    switch (m_kind) {
    case today: return {midnight, now};
    // Counts back from today's midnight, so today comes on top of the seven days: on 10 March at
    // 15:00 the range runs from 3 March 00:00 to 15:00 today.
    case last7Days: return {midnight.addSecs(-7 * kExportDaySeconds), now};
    case last30Days: return {midnight.addSecs(-30 * kExportDaySeconds), now};
    case last90Days: return {midnight.addSecs(-90 * kExportDaySeconds), now};
    case thisMonth: return {firstOfMonth, now};
    case lastMonth: {
        // Going back from the first of the month avoids days that the earlier month lacks, and
        // crosses the year: on 15 January 2025 the range starts on 1 December 2024.
        const QDate previous = QDate(day.year(), day.month(), 1).addMonths(-1);
        // The whole of the last day counts: up to the microsecond before this month begins.
        return {Timestamp::fromLocalDate(previous), firstOfMonth.addMicros(-1)};
    }
    case allTime: return {Timestamp::fromLocalDate(QDate(2020, 1, 1)), now};
    }
    return {midnight, now};
}

// ---- DataExportService ----

QString DataExportService::exportsFolder() { return os::Folders::documentsDir() + QStringLiteral("/Tolvex_Exports"); }

// Works from its arguments alone, which lets writeOnWorker call it off the calling thread.
QByteArray DataExportService::fileContent(const std::vector<BillModel> &bills, ExportFormat format)
{
    return format == ExportFormat::csv ? csvText(bills) : exportJsonText(bills);
}

QCoro::Task<ExportResult> DataExportService::exportBillsToCSV(ExportRange range) const { return exportBills(range, ExportFormat::csv); }

QCoro::Task<ExportResult> DataExportService::exportBillsToJSON(ExportRange range) const
{
    return exportBills(range, ExportFormat::json);
}

} // namespace tolvex

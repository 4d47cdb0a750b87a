#include "core/services/csv_service.h"

#include "core/utils/validators.h"
#include "platform/async/background_pool.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/thread_priority.h"
#include "platform/state/app_scope.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent>

#include <charconv>
#include <cmath>
#include <memory>

namespace tolvex {

namespace {

struct CsvPickers {
    ProductCsvService::OpenPicker open;
    ProductCsvService::SavePicker save;
};

CsvPickers *csvPickers()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<CsvPickers>() : nullptr;
}

const QString kCsvFilter = QStringLiteral("CSV files (*.csv)");

std::optional<QString> systemOpenPicker()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), kCsvFilter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> systemSavePicker(const QString &suggestedName)
{
    const QString start = QDir(os::Folders::documentsDir()).filePath(suggestedName);
    const QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save Products CSV"), start, kCsvFilter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

// Whether a spreadsheet would take the text for a formula: = + - @ (or their full-width forms)
// first, also after blanks, or a tab or line break first. Leading apostrophes (the guard itself)
// are looked past, so that a guarded text reads back exactly.
bool startsFormula(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('\''))
        ++i;
    if (i >= text.size())
        return false;
    const QChar first = text[i];
    if (first == QLatin1Char('\t') || first == QLatin1Char('\r') || first == QLatin1Char('\n'))
        return true;
    while (i < text.size() && text[i].isSpace())
        ++i;
    static const QString formulaStarts = QStringLiteral("=+-@\uFF1D\uFF0B\uFF0D\uFF20");
    return i < text.size() && formulaStarts.contains(text[i]);
}

// The cell at `column` of the record, trimmed; empty beyond the record's end or without a column.
QString cellAt(const QStringList &record, int column)
{
    if (column < 0 || column >= record.size())
        return {};
    return record[column].trimmed();
}

// Plain numbers only: "1,200" is no number here (a comma separates cells).
QLocale plainNumbers()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    return c;
}

// An amount cell, to the nearest paisa.
std::optional<Money> amountOf(const QString &text)
{
    bool ok = false;
    const double value = plainNumbers().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Money::fromRupees(value);
}

// Why an amount cell that reads as a number cannot be a product's price; empty when it can. A
// negative price would lower every bill it is sold on, and one past the largest amount would
// be cut to it without a word.
QString refusedAmount(const QString &label, const QString &text)
{
    bool ok = false;
    const double value = plainNumbers().toDouble(text, &ok);
    if (!ok)
        return {};
    const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
    if (value < 0)
        return QStringLiteral("Negative ") + label + QLatin1Char(' ') + quoted;
    if (value > double(Money::kMaxPaise / 100))
        return label.left(1).toUpper() + label.mid(1) + QLatin1Char(' ') + quoted + QStringLiteral(" is above the largest amount, ")
               + QString::number(Money::kMaxPaise / 100);
    return {};
}

// What a product's text cells may hold in all: the rest of the product fits in what is left of
// a stored document.
constexpr qsizetype kMaxProductTextBytes = docdb::mutation::kMaxDocumentBytes - 16 * 1024;

std::optional<int> wholeOf(const QString &text)
{
    bool ok = false;
    const int value = plainNumbers().toInt(text, &ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// A whole number too big for a count: it would be imported as 0 without a word.
bool beyondCounts(const QString &text)
{
    bool ok = false;
    const qlonglong value = plainNumbers().toLongLong(text, &ok);
    return ok && (value > Validators::kMaxCount || value < -Validators::kMaxCount);
}

QString quotedIfNeeded(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

struct CsvColumns {
    int name = -1, price = -1, purchasePrice = -1, stock = -1, unit = -1, barcode = -1, lowStockAlert = -1;
};

CsvColumns locateColumns(const QStringList &header)
{
    QStringList names;
    for (const QString &cell : header)
        names << cell.toLower().trimmed();
    auto find = [&names](const char *name) { return int(names.indexOf(QLatin1String(name))); };
    return CsvColumns{find("name"), find("price"), find("purchaseprice"), find("stock"), find("unit"), find("barcode"),
                      find("lowstockalert")};
}

const QString kSplitAdvice = QStringLiteral(" Split it into smaller files and import them one by one.");

// The products of records taken one at a time, the header first: a file's records are never all
// held at once.
class ProductRows {
public:
    explicit ProductRows(Timestamp now) : m_now(now) {}

    void take(const QStringList &record);
    // The last record, whose quote was never closed: everything from it to the end of the file
    // is in one cell, so nothing of it is taken.
    void takeUnclosed(const QStringList &record);
    // A row past the column bound: refused by its number, the rows after it go on.
    void takeOverWide();
    CsvImportResult finish();

private:
    void takeRow(const QStringList &record, std::size_t n);

    Timestamp m_now;
    std::size_t m_records = 0;
    std::optional<CsvColumns> m_columns; // none until the header, and after a header without them
    CsvImportResult m_result;
};

// The file is read only up to its bound, and its records only up to theirs: a file of a million
// commas is refused with a message, never held whole.
CsvImportResult importFile(const QString &path, Timestamp now)
{
    const auto tooLarge = [] {
        return std::runtime_error((QStringLiteral("The file is larger than ")
                                   + QString::number(ProductCsvService::kMaxImportBytes / (1024 * 1024)) + QStringLiteral(" MB.")
                                   + kSplitAdvice)
                                      .toStdString());
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()).toStdString());
    if (!file.isSequential() && file.size() > ProductCsvService::kMaxImportBytes)
        throw tooLarge();
    // A device or a pipe has no size: it is read no further than the bound either.
    const QByteArray bytes = file.read(ProductCsvService::kMaxImportBytes + 1);
    if (bytes.size() > ProductCsvService::kMaxImportBytes)
        throw tooLarge();
    ProductRows rows(now);
    ProductCsvService::readRecords(ProductCsvService::decode(bytes), [&rows](const QStringList &record) { rows.take(record); },
                                   ProductCsvService::Bounds{ProductCsvService::kMaxImportRows + 1, ProductCsvService::kMaxImportColumns},
                                   [&rows](const QStringList &record) { rows.takeUnclosed(record); }, [&rows] { rows.takeOverWide(); });
    return rows.finish();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()).toStdString());
}

} // namespace

const QStringList &ProductCsvService::exportColumns()
{
    static const QStringList columns{QStringLiteral("name"),  QStringLiteral("price"),   QStringLiteral("purchasePrice"),
                                     QStringLiteral("stock"), QStringLiteral("unit"),    QStringLiteral("barcode"),
                                     QStringLiteral("lowStockAlert")};
    return columns;
}

void ProductCsvService::setOpenPicker(OpenPicker picker)
{
    if (auto *pickers = csvPickers())
        pickers->open = std::move(picker);
}

void ProductCsvService::setSavePicker(SavePicker picker)
{
    if (auto *pickers = csvPickers())
        pickers->save = std::move(picker);
}

QString ProductCsvService::decode(const QByteArray &bytes)
{
    // Spreadsheets save "Unicode text" as UTF-16, always behind its byte-order mark.
    const auto utf16 = [&bytes](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return QString(decoder(QByteArrayView(bytes).sliced(2)));
    };
    if (bytes.startsWith("\xFF\xFE"))
        return utf16(QStringConverter::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16(QStringConverter::Utf16BE);
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::vector<QStringList> ProductCsvService::readRecords(const QString &text)
{
    std::vector<QStringList> records;
    readRecords(text, [&records](const QStringList &record) { records.push_back(record); });
    return records;
}

void ProductCsvService::readRecords(const QString &text, const std::function<void(const QStringList &)> &take,
                                   std::optional<Bounds> bounds, const std::function<void(const QStringList &)> &unclosed,
                                   const std::function<void()> &overWide)
{
    const auto tooMany = [](const QString &what) { throw std::runtime_error((what + kSplitAdvice).toStdString()); };
    std::size_t count = 0;
    QStringList record;
    QString field;
    bool inQuotes = false;
    bool fieldStarted = false;  // something of the current field has been read
    bool recordStarted = false; // something of the current record has been read
    bool wide = false;          // the current record went past the bound: its further fields are dropped
    // A field ends: kept, unless the record is past its bound.
    const auto endField = [&] {
        if (!wide)
            record << field;
        field.clear();
        if (!bounds || wide || record.size() <= bounds->fields)
            return;
        if (count == 0 || !overWide)
            tooMany((count == 0 ? QStringLiteral("The header") : QStringLiteral("Row ") + QString::number(count))
                    + QStringLiteral(" has more than ") + QString::number(bounds->fields) + QStringLiteral(" columns."));
        wide = true;
        record.clear();
    };
    const auto checkRecords = [&](std::size_t n) {
        if (bounds && n > std::size_t(bounds->records))
            tooMany(QStringLiteral("The file has more than ") + QString::number(bounds->records - 1) + QStringLiteral(" rows."));
    };
    // A record ends: handed on as it is, or as past its bound.
    const auto endRecord = [&](const std::function<void(const QStringList &)> &to) {
        endField();
        checkRecords(++count);
        if (wide)
            overWide();
        else
            to(record);
        record.clear();
        wide = false;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        recordStarted = true;
        if (c == QLatin1Char('"') && !fieldStarted) {
            inQuotes = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
            fieldStarted = false;
        } else if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (i + 1 == size || text[i + 1] != QLatin1Char('\n')))) {
            // A carriage return alone ends a record too (old Mac files); before a line feed it
            // stays in the field, and trimming takes it off.
            endRecord(take);
            fieldStarted = false;
            recordStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (recordStarted || inQuotes)
        endRecord(inQuotes && unclosed ? unclosed : take);
}

QString ProductCsvService::unguard(const QString &cell)
{
    if (cell.startsWith(QLatin1Char('\'')) && startsFormula(cell))
        return cell.mid(1);
    return cell;
}

CsvImportResult ProductCsvService::parseCsv(const QString &text, Timestamp now)
{
    ProductRows rows(now);
    readRecords(text, [&rows](const QStringList &record) { rows.take(record); }, std::nullopt,
                [&rows](const QStringList &record) { rows.takeUnclosed(record); });
    return rows.finish();
}

void ProductRows::take(const QStringList &record)
{
    const std::size_t n = m_records++;
    if (n == 0) {
        const CsvColumns columns = locateColumns(record);
        if (columns.name < 0 || columns.price < 0)
            m_result.errors << QStringLiteral("CSV must have \"name\" and \"price\" columns");
        else
            m_columns = columns;
        return;
    }
    if (!m_columns)
        return;
    try {
        takeRow(record, n);
    } catch (const std::exception &error) {
        ++m_result.skippedCount;
        m_result.errors << QStringLiteral("Row %1: %2").arg(QString::number(n), QString::fromUtf8(error.what()));
    }
}

void ProductRows::takeUnclosed(const QStringList &)
{
    const std::size_t n = m_records++;
    const QString where = n == 0 ? QStringLiteral("The header") : QStringLiteral("Row ") + QString::number(n);
    if (n > 0 && !m_columns)
        return; // the header already failed
    if (n > 0)
        ++m_result.skippedCount;
    m_result.errors << where + QStringLiteral(": a quote is opened and never closed, so the rest of the file is one cell");
}

void ProductRows::takeOverWide()
{
    const std::size_t n = m_records++;
    if (!m_columns)
        return; // the header already failed
    ++m_result.skippedCount;
    m_result.errors << QStringLiteral("Row ") + QString::number(n) + QStringLiteral(": More than ")
            + QString::number(ProductCsvService::kMaxImportColumns) + QStringLiteral(" columns");
}

void ProductRows::takeRow(const QStringList &record, std::size_t n)
{
    const CsvColumns &columns = *m_columns;
    const QString name = ProductCsvService::unguard(cellAt(record, columns.name));
    const QString priceText = cellAt(record, columns.price);
    if (record.isEmpty() || name.isEmpty() || priceText.isEmpty()) {
        ++m_result.skippedCount;
        return;
    }
    const std::optional<Money> price = amountOf(priceText);
    if (!price) {
        ++m_result.skippedCount;
        m_result.errors << QStringLiteral("Row %1: Invalid price \"%2\"").arg(QString::number(n), priceText);
        return;
    }
    const QString purchase = cellAt(record, columns.purchasePrice);
    std::optional<QString> barcode;
    if (columns.barcode >= 0)
        barcode = ProductCsvService::unguard(cellAt(record, columns.barcode));
    QString refusal = refusedAmount(QStringLiteral("price"), priceText);
    if (refusal.isEmpty())
        refusal = refusedAmount(QStringLiteral("cost price"), purchase);
    if (refusal.isEmpty() && docdb::paths::utf8Length(name) + docdb::paths::utf8Length(barcode.value_or(QString())) > kMaxProductTextBytes)
        refusal = QStringLiteral("The name is longer than a product can hold (")
                  + QString::number(kMaxProductTextBytes / 1024) + QStringLiteral(" KB)");
    if (!refusal.isEmpty()) {
        ++m_result.skippedCount;
        m_result.errors << QStringLiteral("Row ") + QString::number(n) + QStringLiteral(": ") + refusal;
        return;
    }
    const QString lowStock = cellAt(record, columns.lowStockAlert);
    const QString stock = cellAt(record, columns.stock);
    if (beyondCounts(stock) || beyondCounts(lowStock)) {
        ++m_result.skippedCount;
        m_result.errors << QStringLiteral("Row ") + QString::number(n) + QStringLiteral(": Counts above ")
                + QString::number(Validators::kMaxCount) + QStringLiteral(" are not taken");
        return;
    }
    m_result.products.emplace_back(ProductModel::Fields{
        .name = name,
        .price = *price,
        .purchasePrice = purchase.isEmpty() ? std::nullopt : amountOf(purchase),
        .stock = wholeOf(stock).value_or(0),
        .unit = columns.unit < 0 ? ProductUnit(ProductUnit::piece) : ProductUnit::fromString(cellAt(record, columns.unit)),
        .lowStockAlert = lowStock.isEmpty() ? std::nullopt : wholeOf(lowStock),
        .barcode = barcode,
        .createdAt = m_now,
    });
}

CsvImportResult ProductRows::finish()
{
    if (m_records == 0) {
        m_result.errors << QStringLiteral("Empty CSV file");
        return std::move(m_result);
    }
    if (m_columns)
        debugLog::success(QString(), QStringLiteral("Parsed %1 products, skipped %2").arg(m_result.products.size()).arg(m_result.skippedCount));
    return std::move(m_result);
}

QString ProductCsvService::numberText(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString ProductCsvService::formulaSafe(const QString &text) { return startsFormula(text) ? QLatin1Char('\'') + text : text; }

QString ProductCsvService::textCell(const QString &text) { return quotedIfNeeded(formulaSafe(text)); }

QString ProductCsvService::productsToCsv(const std::vector<ProductModel> &products)
{
    QString csv = exportColumns().join(QLatin1Char(','));
    csv.reserve(qsizetype(products.size()) * 64 + csv.size());
    const QString separator = QStringLiteral("\r\n");
    for (const ProductModel &p : products) {
        csv += separator;
        csv += textCell(p.name());
        csv += QLatin1Char(',');
        csv += numberText(p.price().toRupees());
        csv += QLatin1Char(',');
        if (p.purchasePrice())
            csv += numberText(p.purchasePrice()->toRupees());
        csv += QLatin1Char(',');
        csv += QString::number(p.stock());
        csv += QLatin1Char(',');
        csv += textCell(p.unit().name());
        csv += QLatin1Char(',');
        if (p.barcode())
            csv += textCell(*p.barcode());
        csv += QLatin1Char(',');
        if (p.lowStockAlert())
            csv += QString::number(*p.lowStockAlert());
    }
    return csv;
}

QCoro::Task<CsvImportResult> ProductCsvService::importProducts()
{
    try {
        CsvPickers *pickers = csvPickers();
        const std::optional<QString> path = pickers && pickers->open ? pickers->open() : systemOpenPicker();
        if (!path)
            co_return CsvImportResult{};
        const Timestamp now = Clock::now();
        const QString file = *path;
        // Failures come back as text: an exception does not cross the worker's future intact.
        // The outcome comes back as one shared piece and its products are moved out of it: a
        // future hands its result out by copy, and a copy of every parsed product on the
        // window's thread held it up for a quarter of a second on a large file.
        using Outcome = std::pair<CsvImportResult, QString>;
        auto parsed = QtConcurrent::run(&async::backgroundPool(), [file, now]() -> std::shared_ptr<Outcome> {
            os::giveWayToTheWindow();
            try {
                return std::make_shared<Outcome>(importFile(file, now), QString());
            } catch (const std::exception &error) {
                return std::make_shared<Outcome>(CsvImportResult{}, QString::fromUtf8(error.what()));
            }
        });
        const std::shared_ptr<Outcome> outcome = co_await parsed;
        if (!outcome->second.isEmpty())
            throw std::runtime_error(outcome->second.toStdString());
        co_return std::move(outcome->first);
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        debugLog::line(QStringLiteral("❌"), QString(), QStringLiteral("CSV import error: ") + message);
        CsvImportResult failed;
        failed.errors << QStringLiteral("Import failed: ") + message;
        co_return failed;
    }
}

QCoro::Task<std::optional<QString>> ProductCsvService::exportToDownloads(std::vector<ProductModel> products)
{
    try {
        const QString suggested = QStringLiteral("products_%1.csv").arg(Clock::now().millis());
        CsvPickers *pickers = csvPickers();
        const std::optional<QString> path = pickers && pickers->save ? pickers->save(suggested) : systemSavePicker(suggested);
        if (!path)
            co_return std::nullopt;
        const QString target = *path;
        auto written = QtConcurrent::run([target, products = std::move(products)]() -> QString {
            try {
                writeFile(target, productsToCsv(products).toUtf8());
                return {};
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
        });
        const QString failure = co_await written;
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        debugLog::success(QString(), QStringLiteral("Saved CSV to: ") + target);
        co_return target;
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("CSV save error: ") + QString::fromUtf8(error.what()));
        throw;
    }
}

} // namespace tolvex

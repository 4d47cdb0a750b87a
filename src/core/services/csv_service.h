#pragma once

// The product CSV format: the reader behind the import (every cell is text, so barcodes keep
// their leading zeros), the parse of records into products with its skipped rows and error
// texts, the writer behind the export, and the open and save flows around them. Text cells
// that a spreadsheet would run as a formula (=, +, - or @ first, also in their full-width forms
// or after blanks, or a tab or line break first) are written after an apostrophe, which the
// import removes again. An import reads at most kMaxImportBytes and kMaxImportRows rows, and a
// header of at most kMaxImportColumns columns: a bigger file is refused, with a message, before
// it is read whole. A row of more columns is refused alone, by its number.
// A row with a negative price or cost price, a price past the largest amount, or a name longer
// than a stored product can hold is refused with its reason; the other rows import.

#include "models/product_model.h"
#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tolvex {

struct CsvImportResult {
    // Each with an empty id and the parse time as creation time.
    std::vector<ProductModel> products;
    int skippedCount = 0;
    QStringList errors;

    bool hasErrors() const { return !errors.isEmpty(); }
};

class ProductCsvService {
public:
    // The columns of the export, in order; the import matches header cells against their
    // lower-cased forms.
    static const QStringList &exportColumns();

    // Opens the open-file dialog, reads and parses the chosen file on a worker. Never throws:
    // a cancelled dialog answers an empty result, a failure a result whose one error says why.
    static QCoro::Task<CsvImportResult> importProducts();
    // Asks where to save "products_<ms>.csv" and writes the products there on a worker;
    // answers the path, or none when the dialog was cancelled. A failed write throws.
    static QCoro::Task<std::optional<QString>> exportToDownloads(std::vector<ProductModel> products);

    static constexpr qint64 kMaxImportBytes = 10 * 1024 * 1024;
    static constexpr int kMaxImportRows = 100000;
    static constexpr int kMaxImportColumns = 50;

    // At most this many records (the header included), each of at most this many fields.
    struct Bounds {
        int records;
        int fields;
    };

    // The records of a CSV text: fields split at commas, quoted fields with doubled quotes and
    // line ends inside, records ending at a line feed. Malformed quoting is read as it stands.
    static std::vector<QStringList> readRecords(const QString &text);
    // The same records handed to `take` one at a time, none kept. Past its bounds the reading
    // stops with an error that names them. A last record whose quote is never closed goes to
    // `unclosed` instead, when there is one. A row (not the header) with more fields than the
    // bound goes to `overWide` instead, without its fields (none past the bound are kept), when
    // there is one. A carriage return alone ends a record as a line feed does.
    static void readRecords(const QString &text, const std::function<void(const QStringList &)> &take,
                            std::optional<Bounds> bounds = std::nullopt,
                            const std::function<void(const QStringList &)> &unclosed = {},
                            const std::function<void()> &overWide = {});
    // The bytes of a file as text: UTF-16 behind its byte-order mark, else UTF-8 (invalid
    // sequences become U+FFFD), a leading byte-order mark removed.
    static QString decode(const QByteArray &bytes);
    static CsvImportResult parseCsv(const QString &text, Timestamp now);
    // The export text: the header and one record per product, CR LF between records.
    static QString productsToCsv(const std::vector<ProductModel> &products);

    // The shortest text that reads back as the same number, always with a fraction or an
    // exponent (45 is "45.0").
    static QString numberText(double value);
    // A text cell as written: guarded against formulas, quoted when it must be.
    static QString textCell(const QString &text);
    // The text after an apostrophe when a spreadsheet would take it for a formula (for every CSV
    // file the program writes).
    static QString formulaSafe(const QString &text);
    // The text of a read cell with the export's formula guard taken off.
    static QString unguard(const QString &cell);

    // The dialogs; tests install their own in the current application scope. The open picker
    // answers the chosen file's path, the save picker the path to write (none: cancelled).
    using OpenPicker = std::function<std::optional<QString>()>;
    using SavePicker = std::function<std::optional<QString>(const QString &suggestedName)>;
    static void setOpenPicker(OpenPicker picker);
    static void setSavePicker(SavePicker picker);
};

} // namespace tolvex

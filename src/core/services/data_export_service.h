#pragma once

// The bills of a chosen period written to a file in the exports folder under the user's Documents
// folder: CSV for a spreadsheet, or JSON as a raw backup. Files are readable by their owner only
// and never replace an earlier export.

#include "models/bill_model.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tolvex {

class ExportFormat {
public:
    enum Kind { csv, json };

    constexpr ExportFormat(Kind kind = csv) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ExportFormat, 2> &values();
    QString displayName() const;
    QString extension() const;
    QString description() const;

private:
    Kind m_kind;
};

// Local date-times, both included.
struct DateTimeRange {
    Timestamp start;
    Timestamp end;
    bool operator==(const DateTimeRange &) const = default;
};

class ExportRange {
public:
    enum Kind { today, last7Days, last30Days, last90Days, thisMonth, lastMonth, allTime };

    constexpr ExportRange(Kind kind = today) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ExportRange, 7> &values();
    QString displayName() const;
    // From the clock at the moment of the call. Most ranges end now; "Last month" ends with the
    // last microsecond of that month's last day.
    DateTimeRange dateRange() const;

private:
    Kind m_kind;
};

struct ExportResult {
    bool success = false;
    std::optional<QString> filePath;
    int recordCount = 0;
    std::optional<ExportFormat> format;
    std::optional<QString> errorMessage;
};

class DataExportService {
public:
    // The folder under the Documents folder that exports go to.
    static QString exportsFolder();

    // Neither throws: every failure comes back with success false and the reason.
    QCoro::Task<ExportResult> exportBillsToCSV(ExportRange range) const;
    QCoro::Task<ExportResult> exportBillsToJSON(ExportRange range) const;

    // What an export of `bills` writes, in their order (the exports put the newest first). Any
    // thread.
    static QByteArray fileContent(const std::vector<BillModel> &bills, ExportFormat format);
};

} // namespace tolvex

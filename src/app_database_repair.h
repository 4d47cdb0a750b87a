#pragma once

// What the start offers when the shop's document file is damaged, or has gone while the data
// folder shows that the shop had records: the words that say what happened, and the rebuild,
// which runs on a worker.

#include "core/services/data_export_service.h"
#include "platform/docdb/salvage.h"

#include <QCoroTask>
#include <QString>

#include <stdexcept>

namespace tolvex::databaseRepair {

// The start stopped before setting anything up: see shopDataMissing().
class ShopDataMissing : public std::runtime_error {
public:
    explicit ShopDataMissing(const QString &filePath)
        : std::runtime_error(("The shop's data file " + filePath + " is missing or empty").toStdString()), m_filePath(filePath)
    {
    }
    const QString &filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

// "The shop's data file ... is damaged ...": what happened, that nothing was changed, and what
// a rebuild does. `detail` is SQLite's finding.
QString damagedText(const QString &filePath, const QString &detail, bool hosted);
// The rebuild's outcome: records saved, records that could not be read, where the old file is.
QString rebuiltText(const docdb::SalvageReport &report, bool hosted);
QString missingText(const QString &filePath, bool hosted);

// Copies what can be read into a new file and keeps the damaged one beside it (see
// docdb::rebuildDamagedFile), on a worker; throws what the rebuild threw.
QCoro::Task<docdb::SalvageReport> rebuild(QString filePath);

// What "Export what can be read" wrote.
struct ReadableExport {
    int bills = 0;
    // Documents of the file that could not be read (bills or not), and bill documents that were
    // read but are not bills the program understands.
    std::int64_t unreadable = 0;
    int notBills = 0;
    QString path;
};

// Writes every bill that can still be read of the damaged document file at `filePath` (every
// shop's in it) to `target`, in the bills export's form, newest first, on a worker; the damaged
// file is not changed. Throws what failed.
QCoro::Task<ReadableExport> exportReadableBills(QString filePath, QString target, ExportFormat format);
QString exportedText(const ReadableExport &written);

// Whether the document file at `filePath` is missing or empty while the data folder shows that
// the shop had records: the embedded database's ledger holds batches it delivered.
bool shopDataMissing(const QString &filePath);

} // namespace tolvex::databaseRepair

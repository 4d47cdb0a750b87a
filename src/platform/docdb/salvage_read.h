#pragma once

// What the rebuild and the export share: the records of a readable copy of a damaged file,
// read and judged (see salvage.h), ready to be written into a new file or passed on.

#include "platform/docdb/salvage.h"
#include "platform/docdb/document_database.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

struct sqlite3;

namespace tolvex::docdb::salvageRead {

// A readable copy of a damaged file, open for reading.
struct Damaged {
    sqlite3 *db = nullptr;
    QString copy;
    int pageSize = 0;
    std::int64_t fileBytes = 0;
    std::stop_token stop;
};

struct SoundDocument {
    QString collection;
    QString id;
    QByteArray data;
    Map decoded;
};

// The last queued write of a document: who wrote it, and when.
struct QueuedWriter {
    std::int64_t seq = 0;
    AuthContext auth;
    Timestamp localTime;
};

struct Records {
    // The report's counts, saved paths and documents set apart (nothing completed or kept yet).
    SalvageReport report;
    std::vector<SoundDocument> documents;
    std::vector<std::pair<std::int64_t, QByteArray>> queued;                 // (seq, payload), in order
    std::map<QString, QueuedWriter> queuedWriters;                            // by document path
    std::vector<std::pair<QString, std::optional<QByteArray>>> baseDocuments; // (path, data or none)
    QString clientId;
    // The highest batch number the file gave (see lastBatchNumber in salvage_read.cpp).
    std::int64_t lastBatch = 0;
};

// Reads and judges every record `file` still holds. `checks` may be null. Throws SalvageStopped
// on a stop request.
Records readRecords(const Damaged &file, RecordChecks *checks);

} // namespace tolvex::docdb::salvageRead

#pragma once

// What a damaged document file holds below what SQLite's own walk reaches, read straight from
// its pages in SQLite's file format: the header restored from what this program writes, and the
// rows of the documents, of the indexes that name them and of the outbound queue found on every leaf page
// that still parses, whichever tree still reaches it (a file cut short keeps leaf pages whose
// interior pages are gone). Only the shapes of those three are looked for; nothing else of the
// format is needed.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvex::docdb::salvagePages {

constexpr int kHeaderBytes = 100;

// The header to read a file with, when its own (`damaged`, its first 100 bytes) is not whole:
// `fresh` (the header of a new file of this program) with the page count of `fileSize` bytes.
// None when the damaged header is whole. A header is whole when every byte that this program's
// files always hold alike (the format's name, sizes, versions, schema format, text encoding,
// reserved space, the unused area) is as they hold it.
std::optional<QByteArray> restoredHeader(const QByteArray &damaged, const QByteArray &fresh, std::int64_t fileSize);

// The page size a header names; 0 when it names none that SQLite allows.
int pageSizeOf(const QByteArray &header);

struct Document {
    std::int64_t rowid = 0;
    std::int64_t collection = 0;
    QString id;
    QByteArray data;
};

struct Key {
    std::int64_t collection = 0;
    QString id;
};

struct QueuedWrite {
    std::int64_t seq = 0;
    QByteArray payload;
};

struct Scan {
    std::vector<Document> documents; // rows of documents(collection, id, data)
    std::vector<Key> named;          // documents named by the key index or the fields' index
    std::vector<QueuedWrite> outbound;
};

// Every row of those shapes on the leaf pages of the file at `filePath` read with pages of
// `pageSize` bytes (page 1 left out: it holds the schema). A page or a row that does not parse
// is passed over.
Scan scanLeafPages(const QString &filePath, int pageSize);

} // namespace tolvex::docdb::salvagePages

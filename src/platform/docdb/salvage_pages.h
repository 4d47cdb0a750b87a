#pragma once

// What a damaged document file holds below what SQLite's own walk reaches, read straight from
// its pages in SQLite's file format: the header restored from what this program writes, and the
// rows of the documents, of the indexes that name them and of the outbound queue found on every
// leaf page that still parses, whichever tree still reaches it (a file cut short keeps leaf pages
// whose interior pages are gone). Each leaf page is checked as a whole (its cells, free blocks
// and free bytes must fill it exactly, its row ids rise), so that rows of a page that does not
// hold together are known as such; pages on the file's free list hold only stale rows and are
// passed over. Only the shapes of those tables are looked for; nothing else of the format is
// needed. Every loop is bounded by the file's size.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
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

// A row of documents(collection, id, data), and the leaf page it lies on.
struct Document {
    std::int64_t rowid = 0;
    std::int64_t collection = 0;
    QString id;
    QByteArray data;
    std::int64_t page = 0;
};

// A document named by an index: the documents' key index names its row too (rowid), the fields'
// index does not (rowid 0).
struct Key {
    std::int64_t collection = 0;
    QString id;
    std::int64_t rowid = 0;
    std::int64_t page = 0;
};

// A row of a table of names by row id (the collections', the fields').
struct Name {
    std::int64_t rowid = 0;
    QString text;
    std::int64_t page = 0;
};

struct QueuedWrite {
    std::int64_t seq = 0;
    QByteArray payload;
    std::int64_t page = 0;
};

struct Scan {
    std::vector<Document> documents; // rows of documents(collection, id, data)
    std::vector<Key> indexed;        // entries of the documents' key index
    std::vector<Key> named;          // documents named by the fields' indexes
    std::vector<QueuedWrite> outbound;
    std::vector<Name> names;
    // Leaf pages that do not hold together, or hold a cell that does not parse: their rows may
    // be wrong.
    std::set<std::int64_t> damagedPages;
    // Pages the file's free list names (when it holds together: as many as the header counts);
    // their rows are stale and not read.
    std::set<std::int64_t> freePages;
};

// Every row of those shapes on the leaf pages of the file at `filePath` read with pages of
// `pageSize` bytes (page 1 left out: it holds the schema), passing over pages on its free list.
// A cell that does not parse is passed over, and its page counted as damaged. Ends early, with
// what it read so far, when `stop` is requested.
Scan scanLeafPages(const QString &filePath, int pageSize, const std::stop_token &stop = {});

} // namespace tolvex::docdb::salvagePages

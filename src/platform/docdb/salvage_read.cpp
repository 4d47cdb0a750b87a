#include "platform/docdb/salvage_read.h"

#include "platform/docdb/outbound_record.h"
#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/salvage_walk.h"
#include "platform/docdb/value_codec.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <sqlite3.h>

namespace tolvex::docdb::salvageRead {

namespace {

using salvageWalk::Budget;
using salvageWalk::Statement;

// (collection id, document id): a document as the file's key index names it.
using Key = std::pair<std::int64_t, QString>;

// Bytes that order (collection, id) as SQLite's key index orders them.
QByteArray keyOrder(std::int64_t collection, const QByteArray &id)
{
    QByteArray key(8, '\0');
    const std::uint64_t biased = std::uint64_t(collection) ^ (std::uint64_t(1) << 63);
    for (int i = 0; i < 8; ++i)
        key[i] = char(biased >> (56 - 8 * i));
    return key + id;
}

// A row of the documents table that was read, by SQLite's walk or from its page.
struct Row {
    std::int64_t rowid = 0;
    std::int64_t collection = 0;
    QString id;
    QByteArray data;
    std::int64_t page = 0; // the leaf page it lies on; 0: none that parses
    bool walked = false;
};

// The map that `data` holds (none when it does not decode), and whether it stores back to the
// same bytes: bytes that do not are damaged, even where they still decode.
std::optional<Map> decoded(const QByteArray &data, bool &exact)
{
    try {
        Map map = codec::decodeMap(data);
        exact = codec::encodeMap(map) == data;
        return map;
    } catch (const DamagedDocumentError &) {
        return std::nullopt;
    }
}

// What the file's key index says, from its leaf pages that hold together: the key of each row
// it names, and the newest row of each key.
struct IndexWitness {
    std::unordered_map<std::int64_t, Key> keyOfRow;
    std::map<Key, std::int64_t> rowOfKey;

    explicit IndexWitness(const salvagePages::Scan &scan)
    {
        std::set<std::int64_t> ambiguous;
        for (const salvagePages::Key &entry : scan.indexed) {
            if (scan.damagedPages.count(entry.page))
                continue;
            const Key key{entry.collection, entry.id};
            const auto [at, added] = keyOfRow.emplace(entry.rowid, key);
            if (!added && at->second != key)
                ambiguous.insert(entry.rowid);
            std::int64_t &row = rowOfKey.try_emplace(key, entry.rowid).first->second;
            row = std::max(row, entry.rowid);
        }
        for (const std::int64_t rowid : ambiguous)
            keyOfRow.erase(rowid);
    }
};

class DocumentReader {
public:
    DocumentReader(const Damaged &file, const salvagePages::Scan &scan, RecordChecks &checks, Records &out)
        : m_file(file), m_scan(scan), m_checks(checks), m_out(out), m_witness(scan)
    {
    }

    void read()
    {
        readCollections();
        walkDocuments();
        walkKeyIndex();
        addRowsOnPages();
        judge();
        countLost();
        applyContradictions();
    }

private:
    // The collections' paths by id; a path not found on a leaf page that holds together may be
    // damaged, and so is where its documents belong.
    void readCollections()
    {
        Budget budget(m_file.fileBytes, m_file.stop);
        salvageWalk::readRowidTable(
            m_file.db, "collections", "SELECT rowid, path FROM collections WHERE rowid >= ?1 ORDER BY rowid",
            [&](const Statement &row) {
                m_collections.emplace(row.int64(0), row.text(1));
                m_collectionIds.emplace(row.text(1), row.int64(0));
            },
            [](std::int64_t) {}, budget);
        std::set<std::pair<std::int64_t, QString>> sound;
        for (const salvagePages::Name &each : m_scan.names)
            if (!m_scan.damagedPages.count(each.page))
                sound.emplace(each.rowid, each.text);
        for (const auto &[id, path] : m_collections) {
            if (!sound.count({id, path}))
                m_doubtfulCollections.emplace(id, QStringLiteral("the name of its collection may be damaged"));
            else if (QString why = m_checks.collectionMisfit(path); !why.isEmpty())
                m_doubtfulCollections.emplace(id, why);
        }
    }

    void walkDocuments()
    {
        Budget budget(m_file.fileBytes, m_file.stop);
        const salvageWalk::RowidWalk walk = salvageWalk::readRowidTable(
            m_file.db, "documents", "SELECT rowid, collection, id, data FROM documents WHERE rowid >= ?1 ORDER BY rowid",
            [&](const Statement &row) {
                if (row.type(1) != SQLITE_INTEGER || row.type(2) != SQLITE_TEXT || row.type(3) != SQLITE_BLOB) {
                    m_unread.insert(row.int64(0)); // a row of the wrong shape: its bytes are damaged
                    return;
                }
                m_rows.push_back({row.int64(0), row.int64(1), row.text(2), row.blob(3), 0, true});
                m_walked.insert(row.int64(0));
            },
            [&](std::int64_t rowid) { m_unread.insert(rowid); }, budget);
        m_out.report.rowsOutOfOrder += walk.outOfOrder;
        // Each row read is found on its page, where the page can be checked.
        std::unordered_multimap<std::int64_t, const salvagePages::Document *> onPages;
        for (const salvagePages::Document &each : m_scan.documents)
            onPages.emplace(each.rowid, &each);
        for (Row &row : m_rows) {
            for (auto [at, end] = onPages.equal_range(row.rowid); at != end; ++at) {
                const salvagePages::Document &found = *at->second;
                if (found.collection == row.collection && found.id == row.id && found.data == row.data) {
                    row.page = found.page;
                    m_matched.insert(&found);
                    break;
                }
            }
        }
    }

    // The documents the indexes name, from their leaf pages that hold together (an entry of a
    // damaged page may name a document that never was). The names are whole when SQLite walks
    // the whole key index and no page is damaged.
    void walkKeyIndex()
    {
        Budget budget(m_file.fileBytes, m_file.stop);
        m_indexWhole = salvageWalk::readKeyedTable(
                           m_file.db, "SELECT collection, id FROM documents INDEXED BY sqlite_autoindex_documents_1 ORDER BY collection, id",
                           [](const Statement &row) { return keyOrder(row.int64(0), row.blob(1)); }, [](const Statement &) {}, budget)
                       && m_scan.damagedPages.empty();
        for (const std::vector<salvagePages::Key> *entries : {&m_scan.indexed, &m_scan.named})
            for (const salvagePages::Key &each : *entries)
                if (!m_scan.damagedPages.count(each.page))
                    (entries == &m_scan.named ? m_fieldNamed : m_named).emplace(each.collection, each.id);
        m_named.insert(m_fieldNamed.begin(), m_fieldNamed.end());
    }

    // Rows on leaf pages that the walk did not read (a row it read under the same row id but
    // from elsewhere does not stand for them).
    void addRowsOnPages()
    {
        for (const salvagePages::Document &each : m_scan.documents)
            if (!m_matched.count(&each))
                m_rows.push_back({each.rowid, each.collection, each.id, each.data, each.page, false});
    }

    // The copies of one key to judge, in the order to judge them, the copy to save (where sound)
    // last: the copy the file's key index names (from its pages that hold together), or else the
    // newest sound one, since a document written again gets a row id above every other. Copies
    // newer than the one the index names, and copies the index names under another id, come
    // first: they may be damage, and are set apart beside it, never in its place. Older copies of
    // the one the index names are stale, and passed over. Of copies of one row id, the one the walk
    // read comes first.
    std::vector<const Row *> copiesToJudge(std::vector<const Row *> rows, const Key &key) const
    {
        std::sort(rows.begin(), rows.end(), [](const Row *a, const Row *b) {
            return std::make_pair(a->rowid, a->walked) > std::make_pair(b->rowid, b->walked);
        });
        const auto indexed = m_witness.rowOfKey.find(key);
        const auto named = indexed == m_witness.rowOfKey.end()
                               ? rows.end()
                               : std::find_if(rows.begin(), rows.end(), [&](const Row *row) { return row->rowid == indexed->second; });
        if (named == rows.end())
            return rows;
        std::vector<const Row *> ordered;
        for (auto each = rows.begin(); each != rows.end(); ++each) {
            if (each == named)
                continue;
            const auto otherKey = m_witness.keyOfRow.find((*each)->rowid);
            const bool elsewhere = otherKey != m_witness.keyOfRow.end() && otherKey->second != key;
            if ((*each)->rowid > (*named)->rowid || elsewhere)
                ordered.push_back(*each);
        }
        ordered.push_back(*named);
        return ordered;
    }

    // Why the row may be wrong, on what was read alone (empty: nothing against it). `spread` is
    // set where the row's own bytes are found damaged, which casts doubt on its whole page.
    QString doubt(const Row &row, const Key &key, const QString &collection, const Map &data, bool exact, bool &spread)
    {
        // A page that does not hold together is named first: what else is wrong follows from it.
        QString why;
        if (row.page == 0)
            why = QStringLiteral("its page could not be read whole");
        else if (m_scan.damagedPages.count(row.page))
            why = QStringLiteral("its page is damaged");
        if (!exact) {
            spread = true;
            if (why.isEmpty())
                why = QStringLiteral("its stored bytes are damaged");
        }
        if (const auto collection = m_doubtfulCollections.find(row.collection); collection != m_doubtfulCollections.end() && why.isEmpty())
            why = collection->second;
        // The key index names the row otherwise: the row's id is damaged, or the index entry
        // is. The fields' index tells which, where it names one of the two and not the other.
        if (const auto named = m_witness.keyOfRow.find(row.rowid); named != m_witness.keyOfRow.end() && named->second != key) {
            const bool idNamed = m_fieldNamed.count(key) > 0;
            const bool otherNamed = m_fieldNamed.count(named->second) > 0;
            if (!idNamed || otherNamed) {
                spread = spread || otherNamed;
                if (why.isEmpty())
                    why = QStringLiteral("the file's index names its row under another id");
            }
        }
        // A row the walk did not reach, below the one the index names, where no row of that id
        // was read (which would show the index entry damaged): a copy older than one lost.
        if (const auto named = m_witness.rowOfKey.find(key); named != m_witness.rowOfKey.end() && named->second > row.rowid
            && !row.walked && !m_rowids.count(named->second) && why.isEmpty())
            why = QStringLiteral("an older copy: the newest could not be read");
        if (!row.walked && !m_walked.count(row.rowid) && m_indexWhole && !m_named.count(key) && why.isEmpty())
            why = QStringLiteral("the file's index does not name it");
        // Asked of every document read, so that its page is judged by every record on it.
        const QString misfit = m_checks.misfit(collection, row.id, data);
        if (!misfit.isEmpty()) {
            spread = true;
            if (why.isEmpty())
                why = misfit;
        }
        return why;
    }

    struct Judged {
        const Row *row;
        QString collection;
        Map data;
        QString doubt;
    };

    void judge()
    {
        std::map<Key, std::vector<const Row *>> byKey;
        for (const Row &row : m_rows) {
            byKey[{row.collection, row.id}].push_back(&row);
            m_rowids.insert(row.rowid);
        }
        std::set<std::int64_t> doubtfulPages(m_scan.damagedPages.begin(), m_scan.damagedPages.end());
        std::vector<Judged> judged;
        for (const auto &[key, rows] : byKey) {
            salvageWalk::throwIfStopped(m_file.stop);
            const std::vector<const Row *> copies = copiesToJudge(rows, key);
            const auto indexed = m_witness.rowOfKey.find(key);
            const bool indexNamesOne = indexed != m_witness.rowOfKey.end() && copies.back()->rowid == indexed->second;
            // Judged in order until a copy is sound: the last one is the one the index names,
            // where it does.
            bool undecodable = false;
            bool any = false;
            for (const Row *row : copies) {
                m_chosen.insert(row->rowid);
                const auto collection = m_collections.find(row->collection);
                bool exact = false;
                std::optional<Map> data = decoded(row->data, exact);
                if (collection == m_collections.end() || !data) {
                    undecodable = true;
                    if (row->page)
                        doubtfulPages.insert(row->page);
                    continue;
                }
                bool spread = false;
                QString why = doubt(*row, key, collection->second, *data, exact, spread);
                if (spread)
                    doubtfulPages.insert(row->page);
                // A sound copy the index does not name, beside the one it names.
                if (why.isEmpty() && row != copies.back() && indexNamesOne)
                    why = QStringLiteral("the file's index names another copy of it");
                const bool sound = why.isEmpty();
                judged.push_back({row, collection->second, std::move(*data), std::move(why)});
                any = true;
                if (sound)
                    break;
            }
            if (undecodable && !any)
                ++m_lostRows;
        }
        for (Judged &each : judged) {
            if (each.doubt.isEmpty() && doubtfulPages.count(each.row->page))
                each.doubt = QStringLiteral("another record on its page is damaged");
            const Key key{each.row->collection, each.row->id};
            if (!each.doubt.isEmpty()) {
                m_accounted.insert(key);
                if (const auto named = m_witness.keyOfRow.find(each.row->rowid); named != m_witness.keyOfRow.end())
                    m_accounted.insert(named->second);
                m_out.report.setApart.push_back({each.collection, each.row->id, std::move(each.data), std::move(each.doubt)});
                continue;
            }
            m_accounted.insert(key);
            m_out.report.savedPaths.push_back(each.collection + QLatin1Char('/') + each.row->id);
            m_out.documents.push_back({each.collection, each.row->id, each.row->data, std::move(each.data)});
        }
    }

    // Lost are the documents the key index names (as walked, and as the leaf pages of the
    // indexes name them) that were neither saved nor set apart, and the rows reached but not
    // read: the figure is exact when the whole key index was read.
    void countLost()
    {
        for (const std::int64_t rowid : m_unread)
            if (!m_chosen.count(rowid))
                ++m_lostRows;
        const auto unaccounted = std::count_if(m_named.begin(), m_named.end(), [&](const Key &key) { return !m_accounted.count(key); });
        m_out.report.documentsLost = std::max(m_lostRows, std::int64_t(unaccounted));
        m_out.report.lostIsExact = m_indexWhole;
    }

    void applyContradictions()
    {
        const auto named = [this](const QString &path) {
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            const auto collection = m_collectionIds.find(path.left(slash));
            return slash > 0 && collection != m_collectionIds.end() && m_named.count({collection->second, path.mid(slash + 1)}) > 0;
        };
        std::map<QString, QString> contradicted;
        for (auto &[path, why] : m_checks.contradicted(m_out.report, named))
            contradicted.emplace(std::move(path), std::move(why));
        if (contradicted.empty())
            return;
        std::vector<SoundDocument> kept;
        std::vector<QString> keptPaths;
        for (std::size_t i = 0; i < m_out.documents.size(); ++i) {
            SoundDocument &each = m_out.documents[i];
            const auto found = contradicted.find(m_out.report.savedPaths[i]);
            if (found == contradicted.end()) {
                keptPaths.push_back(std::move(m_out.report.savedPaths[i]));
                kept.push_back(std::move(each));
            } else {
                m_out.report.setApart.push_back({each.collection, each.id, std::move(each.decoded), found->second});
            }
        }
        m_out.documents = std::move(kept);
        m_out.report.savedPaths = std::move(keptPaths);
    }

    const Damaged &m_file;
    const salvagePages::Scan &m_scan;
    RecordChecks &m_checks;
    Records &m_out;
    const IndexWitness m_witness;
    std::unordered_map<std::int64_t, QString> m_collections;
    std::unordered_map<QString, std::int64_t> m_collectionIds;
    std::vector<Row> m_rows;
    std::set<std::int64_t> m_walked;
    std::set<std::int64_t> m_rowids; // of every row read
    std::set<const salvagePages::Document *> m_matched; // rows on pages that the walk read
    std::set<std::int64_t> m_unread; // rows reached but not read
    std::set<std::int64_t> m_chosen; // rows judged (saved, set apart or found undecodable)
    std::set<Key> m_named;           // documents the indexes name
    std::set<Key> m_fieldNamed;      // documents the fields' index names
    std::map<std::int64_t, QString> m_doubtfulCollections; // by id, with why
    std::set<Key> m_accounted;       // saved or set apart
    bool m_indexWhole = true;
    std::int64_t m_lostRows = 0;
};

// No queue ever numbers a batch this high: a number past it is damage (and one taken as the
// queue's counter would leave it no room to go on).
constexpr std::int64_t kBeyondAnyQueue = std::int64_t(1) << 48;

// The highest batch number the file gave: a delivered batch leaves the queue but keeps its
// number upstream, where a batch named again is answered as the first was and not applied. The
// queue's own counter tells it, never below a queued write found (`highestFound`); where the
// counter cannot be read, a number well past every one found stands for it.
std::int64_t lastBatchNumber(const Damaged &file, std::int64_t highestFound)
{
    constexpr std::int64_t kFarPast = 1'000'000;
    Statement counter(file.db, "SELECT seq FROM sqlite_sequence WHERE name='outbound'");
    const int rc = counter ? sqlite3_step(counter.stmt) : SQLITE_ERROR;
    if (rc == SQLITE_DONE)
        return highestFound; // nothing was ever queued
    if (rc == SQLITE_ROW && counter.type(0) == SQLITE_INTEGER && counter.int64(0) >= 0 && counter.int64(0) < kBeyondAnyQueue)
        return std::max(counter.int64(0), highestFound);
    return highestFound + kFarPast;
}

// The queued writes: those on pages that hold together and that decode are kept, in order; the
// rest are left out (never sent on as they are) and counted as lost.
void readQueue(const Damaged &file, const salvagePages::Scan &scan, RecordChecks &checks, Records &out)
{
    std::map<std::int64_t, QByteArray> queued;
    std::set<std::int64_t> unread;
    std::vector<std::pair<std::int64_t, QByteArray>> walkedRows;
    Budget budget(file.fileBytes, file.stop);
    const salvageWalk::RowidWalk walk = salvageWalk::readRowidTable(
        file.db, "outbound", "SELECT seq, payload FROM outbound WHERE seq >= ?1 ORDER BY seq",
        [&](const Statement &row) { walkedRows.emplace_back(row.int64(0), row.blob(1)); }, [&](std::int64_t seq) { unread.insert(seq); },
        budget);
    out.report.rowsOutOfOrder += walk.outOfOrder;
    std::int64_t leftOut = 0;
    std::set<std::int64_t> seen;
    // A write the walk read counts as lost where it is left out; one found only on a page may be
    // no write at all.
    const auto take = [&](std::int64_t seq, const QByteArray &payload, std::int64_t page, bool walked) {
        if (!seen.insert(seq).second)
            return;
        if (page == 0 || scan.damagedPages.count(page)) {
            leftOut += walked ? 1 : 0;
            return;
        }
        OutboundBatch batch;
        try {
            std::vector<QString> created;
            batch = outboundRecord::decode(payload, created);
        } catch (const DocDbError &) {
            leftOut += walked ? 1 : 0;
            return;
        }
        queued.emplace(seq, payload);
        unread.erase(seq);
        for (const WriteBatch::Write &write : batch.writes) {
            if (write.kind != WriteBatch::Write::Kind::Delete)
                checks.queued(write.path, write.data);
            QueuedWriter &writer = out.queuedWriters[write.path];
            if (seq > writer.seq)
                writer = {seq, batch.auth, batch.localTime};
        }
    };
    std::unordered_multimap<std::int64_t, const salvagePages::QueuedWrite *> onPages;
    for (const salvagePages::QueuedWrite &each : scan.outbound)
        onPages.emplace(each.seq, &each);
    for (const auto &[seq, payload] : walkedRows) {
        std::int64_t page = 0;
        for (auto [at, end] = onPages.equal_range(seq); at != end && !page; ++at)
            if (at->second->payload == payload)
                page = at->second->page;
        take(seq, payload, page, true);
    }
    if (!walk.whole) {
        // Queued writes on leaf pages the walk no longer reaches.
        for (const salvagePages::QueuedWrite &each : scan.outbound)
            take(each.seq, each.payload, each.page, false);
        out.report.lostIsExact = false; // writes before the first and after the last read are not known
    }
    std::int64_t highestFound = 0;
    const auto found = [&highestFound](std::int64_t seq) {
        if (seq < kBeyondAnyQueue)
            highestFound = std::max(highestFound, seq);
    };
    for (const std::int64_t seq : unread)
        found(seq);
    for (const auto &[seq, payload] : walkedRows)
        found(seq);
    for (const salvagePages::QueuedWrite &each : scan.outbound)
        found(each.seq);
    out.lastBatch = lastBatchNumber(file, highestFound);
    for (auto &[seq, payload] : queued)
        out.queued.emplace_back(seq, std::move(payload));
    const std::int64_t saved = std::int64_t(queued.size());
    out.report.queuedWritesSaved = saved;
    out.report.queuedWritesLost = std::int64_t(unread.size()) + leftOut;
    // The queue is numbered without gaps: a missing number between two saved ones was lost.
    if (saved > 0)
        out.report.queuedWritesLost = std::max(out.report.queuedWritesLost, out.queued.back().first - out.queued.front().first + 1 - saved);
}

void readBaseDocuments(const Damaged &file, Records &out)
{
    Budget budget(file.fileBytes, file.stop);
    salvageWalk::readKeyedTable(
        file.db, "SELECT path, data FROM base_documents ORDER BY path", [](const Statement &row) { return row.blob(0); },
        [&](const Statement &row) {
            out.baseDocuments.emplace_back(row.text(0), row.isNull(1) ? std::nullopt : std::optional<QByteArray>(row.blob(1)));
        },
        budget);
}

} // namespace

Records readRecords(const Damaged &file, RecordChecks *checks)
{
    RecordChecks none;
    RecordChecks &judge = checks ? *checks : none;
    Records records;
    try {
        {
            Statement meta(file.db, "SELECT value FROM meta WHERE key='client_id'");
            if (meta && sqlite3_step(meta.stmt) == SQLITE_ROW)
                records.clientId = meta.text(0);
        }
        const salvagePages::Scan scan =
            file.pageSize ? salvagePages::scanLeafPages(file.copy, file.pageSize, file.stop) : salvagePages::Scan{};
        salvageWalk::throwIfStopped(file.stop);
        DocumentReader(file, scan, judge, records).read();
        records.report.documentsSaved = std::int64_t(records.documents.size());
        readBaseDocuments(file, records);
        readQueue(file, scan, judge, records);
    } catch (const salvageWalk::Stopped &) {
        throw SalvageStopped();
    }
    return records;
}

} // namespace tolvex::docdb::salvageRead

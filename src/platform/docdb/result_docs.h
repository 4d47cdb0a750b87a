#pragma once

// A listener's result in query order, kept in short chunks that the snapshots it delivers share.
// A change copies the one chunk it touches while a delivered snapshot still holds that chunk,
// never the whole result; a snapshot makes one flat list of it only when asked for one.
// Which documents have pending writes is kept in a mask beside each chunk, not in the stored
// documents (stored as if nothing were pending): their acknowledgement changes a bit, not a
// chunk the window still holds.

#include "platform/docdb/document_database.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvex::docdb {

class ResultDocs {
public:
    ResultDocs() = default;
    explicit ResultDocs(std::vector<DocumentSnapshot> docs);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The document as stored: its metadata never says pending (see pendingAt, snapshotAt).
    const DocumentSnapshot &at(std::size_t index) const;
    const DocumentSnapshot &back() const { return m_chunks.back()->back(); }
    bool pendingAt(std::size_t index) const;
    // The document with its metadata as delivered.
    DocumentSnapshot snapshotAt(std::size_t index) const;

    // A copy for a delivered snapshot: the chunks (shared), their places and pending marks; not
    // the keys, which only the searches of the listener's own result read.
    ResultDocs forSnapshot() const;

    // The first index at which `comesBefore` answers false: the documents before it all come
    // before what is looked for (the result is in order, so that is where it stands). With
    // `from`, the documents before that index are known to come before it: the search gallops
    // forward from there, so places looked for in order cost a few steps each.
    template<typename ComesBefore>
    std::size_t partitionPoint(ComesBefore comesBefore, std::size_t from = 0) const
    {
        return partitionPoint([](const Value &) { return 0; }, comesBefore, from);
    }
    // The same, first asking `byKey` about a chunk's last document through its key (see
    // keyBy): negative when that document comes before, positive when not, zero when its key
    // cannot tell (then `comesBefore` decides). Among the chunks the search then reads the
    // keys side by side instead of following each chunk to its last document's data.
    template<typename ByKey, typename ComesBefore>
    std::size_t partitionPoint(ByKey byKey, ComesBefore comesBefore, std::size_t from = 0) const
    {
        if (from >= m_size)
            return m_size;
        auto lastComesBefore = [&](std::size_t chunk) {
            if (!m_lastKeys.empty()) {
                if (const int c = byKey(m_lastKeys[chunk]); c != 0)
                    return c < 0;
            }
            return comesBefore(m_chunks[chunk]->back());
        };
        const std::size_t fromChunk = from == 0 ? 0 : locate(from).first;
        // The chunk holding it: the first whose last document does not come before it.
        std::size_t low = fromChunk;
        std::size_t high = m_chunks.size();
        for (std::size_t step = 1, probe = fromChunk; from > 0 && probe < high; step *= 2) {
            if (!lastComesBefore(probe)) {
                high = probe;
                break;
            }
            low = probe + 1;
            probe = low + step;
        }
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            if (lastComesBefore(mid))
                low = mid + 1;
            else
                high = mid;
        }
        if (low == m_chunks.size())
            return m_size;
        const Chunk &chunk = *m_chunks[low];
        std::size_t first = low == fromChunk ? from - m_starts[low] : 0;
        std::size_t last = chunk.size();
        while (first < last) {
            const std::size_t mid = (first + last) / 2;
            if (comesBefore(chunk[mid]))
                first = mid + 1;
            else
                last = mid;
        }
        return m_starts[low] + first;
    }

    // Keeps, beside each chunk, its last document's value of the field at `segments` (null when
    // absent): the key that the searches among chunks compare first. Every change of the result
    // keeps the keys right; a result built anew keeps none until asked again. Asked again with
    // the same field, it does nothing.
    void keyBy(const QStringList &segments);

    void insert(std::size_t index, DocumentSnapshot doc);
    // Many documents at once, each paired with its place in the result as it stands (before the
    // document now there; the size for the end), in ascending order of those places; equal
    // places keep the order given. One pass: each chunk it touches is built anew once.
    void insertAll(std::vector<std::pair<std::size_t, DocumentSnapshot>> entering);
    void erase(std::size_t index);
    void replace(std::size_t index, DocumentSnapshot doc);
    // Only whether the document has pending writes changes: no chunk is copied.
    void setPending(std::size_t index, bool pending);

    // Each document in order, as stored, with whether it has pending writes.
    template<typename Visit>
    void forEachStored(Visit visit) const
    {
        for (std::size_t c = 0; c < m_chunks.size(); ++c) {
            const Chunk &chunk = *m_chunks[c];
            const std::uint64_t pending = m_pending[c];
            for (std::size_t i = 0; i < chunk.size(); ++i)
                visit(chunk[i], ((pending >> i) & 1) != 0);
        }
    }
    // Each document in order with its metadata as delivered. A pending one is a copy made for
    // the call: keep no reference to what `visit` is given.
    template<typename Visit>
    void forEach(Visit visit) const
    {
        forEachStored([&visit](const DocumentSnapshot &doc, bool pending) {
            if (pending)
                visit(withPending(doc, true));
            else
                visit(doc);
        });
    }
    std::vector<DocumentSnapshot> flatten() const;

private:
    using Chunk = std::vector<DocumentSnapshot>;
    static DocumentSnapshot withPending(const DocumentSnapshot &doc, bool pending);
    // The stored form of a document handed in (not pending), and whether it was pending.
    static bool store(DocumentSnapshot &doc);
    // The chunk holding `index` and the place in it.
    std::pair<std::size_t, std::size_t> locate(std::size_t index) const;
    // The chunk, copied first while a delivered snapshot still holds it.
    Chunk &writable(std::size_t chunk);
    void recount(std::size_t fromChunk);
    // The key of a chunk's last document, when keys are kept.
    Value lastKeyOf(const Chunk &chunk) const;
    void rekey(std::size_t chunk);

    std::vector<std::shared_ptr<Chunk>> m_chunks; // none empty
    std::vector<std::size_t> m_starts;            // index of each chunk's first document
    std::vector<std::uint64_t> m_pending;         // per chunk: bit i set while its document i is pending
    std::size_t m_size = 0;
    bool m_keyed = false;
    QStringList m_keySegments;
    std::vector<Value> m_lastKeys; // per chunk while keyed, otherwise none
};

} // namespace tolvex::docdb

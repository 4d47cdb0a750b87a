/*
 * Keeps an ordered document list as short shared chunks plus vectors that run parallel to them:
 * each chunk's first index, its pending bits and, while keyed, its last document's key. Reads go
 * through locate, which turns an index into a chunk and an offset. Single edits get a chunk of
 * their own from writable, change documents and bits together, then refresh the key and the starts
 * that follow. insertAll instead rebuilds the parallel vectors in one pass. Documents pass through
 * store on the way in, which moves their pending flag into the bits.
 */
#include "platform/docdb/result_docs.h"

#include "platform/docdb/paths.h"

#include <algorithm>
#include <iterator>

namespace tolvex::docdb {

namespace {
// Short, because a change copies every chunk it touches that a delivered snapshot still holds:
// a batch of a few hundred new documents spread over a long result touches that many chunks.
// Finding a place stays a binary search over the chunks, then within one.
constexpr std::size_t kChunkDocs = 32;
// A chunk splits once it reaches 2 * kChunkDocs documents: its pending marks fit in one word
// even at that moment.
static_assert(2 * kChunkDocs <= 64, "a chunk's pending marks are one 64-bit word");

// The lowest `count` bits set, so lowBits(3) is 0b111. A full word is handled apart because
// shifting a 64-bit value by 64 is undefined.
std::uint64_t lowBits(std::size_t count)
{
    return count >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
}

// The marks with `bit` put in at `at`, the ones from there on moved up one.
std::uint64_t withBitInserted(std::uint64_t marks, std::size_t at, bool bit)
{
    // For marks 0b101, a set bit put in at 1 keeps 0b001 below, adds 0b010 and moves 0b100 up to
    // 0b1000, giving 0b1011. A mark in bit 63 would be shifted out, so the chunk must hold fewer
    // than 64 documents before the insert.
    const std::uint64_t above = at + 1 >= 64 ? 0 : (marks & ~lowBits(at)) << 1;
    return (marks & lowBits(at)) | (std::uint64_t(bit) << at) | above;
}

// The marks without the one at `at`, the ones above it moved down one.
std::uint64_t withBitErased(std::uint64_t marks, std::size_t at)
{
    // For marks 0b1011 with place 1 erased, the part above is 0b10, put back one place up as
    // 0b100; with the low 0b001 that gives 0b101. At place 63 nothing lies above, and the shift by
    // 64 would be undefined.
    const std::uint64_t above = at + 1 >= 64 ? 0 : marks >> (at + 1);
    return (marks & lowBits(at)) | (above << at);
}

// The marks of `count` documents from `from` on, one flag each.
std::uint64_t marksOf(const std::vector<char> &flags, std::size_t from, std::size_t count)
{
    // `flags` may cover a merged list longer than one word; `from` picks the piece, whose first
    // document becomes bit 0. `count` must not exceed 64.
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < count; ++i)
        marks |= std::uint64_t(flags[from + i] != 0) << i;
    return marks;
}
} // namespace

ResultDocs::ResultDocs(std::vector<DocumentSnapshot> docs) : m_size(docs.size())
{
    // Rounded up: 70 documents make chunks of 32, 32 and 6.
    m_chunks.reserve((docs.size() + kChunkDocs - 1) / kChunkDocs);
    m_pending.reserve(m_chunks.capacity());
    for (std::size_t start = 0; start < docs.size(); start += kChunkDocs) {
        const std::size_t end = std::min(start + kChunkDocs, docs.size());
        std::uint64_t marks = 0;
        // The flags must be read before the documents are moved into the chunk below, since store
        // also rewrites each one to its non-pending form.
        for (std::size_t i = start; i < end; ++i)
            marks |= std::uint64_t(store(docs[i])) << (i - start);
        m_chunks.push_back(std::make_shared<Chunk>(std::make_move_iterator(docs.begin() + std::ptrdiff_t(start)),
                                                   std::make_move_iterator(docs.begin() + std::ptrdiff_t(end))));
        m_pending.push_back(marks);
    }
    recount(0);
}

DocumentSnapshot ResultDocs::withPending(const DocumentSnapshot &doc, bool pending)
{
    SnapshotMetadata metadata = doc.metadata();
    metadata.hasPendingWrites = pending;
    return DocumentSnapshot(doc.reference(), doc.sharedData(), metadata);
}

bool ResultDocs::store(DocumentSnapshot &doc)
{
    // The returned flag is the only trace of the pending state once the document is rewritten, so
    // a caller has to put it into the chunk's marks.
    if (!doc.metadata().hasPendingWrites)
        return false;
    doc = withPending(doc, false);
    return true;
}

ResultDocs ResultDocs::forSnapshot() const
{
    // Copying the pointers raises each chunk's use count, which is what makes writable copy a
    // chunk before a later edit. The copy is not keyed, so searches on it compare documents only.
    ResultDocs copy;
    copy.m_chunks = m_chunks;
    copy.m_starts = m_starts;
    copy.m_pending = m_pending;
    copy.m_size = m_size;
    return copy;
}

const DocumentSnapshot &ResultDocs::at(std::size_t index) const
{
    // The reference points into the chunk, so it should not be kept across a change of the result.
    const auto [chunk, offset] = locate(index);
    return (*m_chunks[chunk])[offset];
}

bool ResultDocs::pendingAt(std::size_t index) const
{
    const auto [chunk, offset] = locate(index);
    return ((m_pending[chunk] >> offset) & 1) != 0;
}

DocumentSnapshot ResultDocs::snapshotAt(std::size_t index) const
{
    const auto [chunk, offset] = locate(index);
    const DocumentSnapshot &doc = (*m_chunks[chunk])[offset];
    return ((m_pending[chunk] >> offset) & 1) != 0 ? withPending(doc, true) : doc;
}

void ResultDocs::setPending(std::size_t index, bool pending)
{
    // The marks belong to this object alone; a copy from forSnapshot has its own vector and keeps
    // the state it was delivered with.
    const auto [chunk, offset] = locate(index);
    const std::uint64_t bit = std::uint64_t(1) << offset;
    m_pending[chunk] = pending ? m_pending[chunk] | bit : m_pending[chunk] & ~bit;
}

std::pair<std::size_t, std::size_t> ResultDocs::locate(std::size_t index) const
{
    // The last chunk starting at or before `index`: with starts 0, 32 and 64, index 40 finds 64 as
    // the first start beyond it, steps back to chunk 1 and gives offset 8. At least one chunk must
    // exist, or the step back would wrap below zero.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), index);
    const auto chunk = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    return {chunk, index - m_starts[chunk]};
}

ResultDocs::Chunk &ResultDocs::writable(std::size_t chunk)
{
    std::shared_ptr<Chunk> &slot = m_chunks[chunk];
    // Another holder keeps the old chunk, while this slot gets the copy. The documents live behind
    // the pointer, so the returned reference stays good when m_chunks itself grows or shifts.
    if (slot.use_count() > 1) {
        // With room for the insert that usually follows, which would otherwise move it again.
        auto copy = std::make_shared<Chunk>();
        copy->reserve(slot->size() + kChunkDocs / 4);
        copy->insert(copy->end(), slot->begin(), slot->end());
        slot = std::move(copy);
    }
    return *slot;
}

void ResultDocs::keyBy(const QStringList &segments)
{
    // The flag is tested too, because an unkeyed result has an empty segment list that an empty
    // argument would match.
    if (m_keyed && m_keySegments == segments)
        return;
    m_keyed = true;
    m_keySegments = segments;
    m_lastKeys.clear();
    m_lastKeys.reserve(m_chunks.size());
    for (const auto &chunk : m_chunks)
        m_lastKeys.push_back(lastKeyOf(*chunk));
}

Value ResultDocs::lastKeyOf(const Chunk &chunk) const
{
    // Needs a chunk with at least one document, which is why erase drops an emptied chunk instead
    // of asking for its key.
    const Value *value = paths::lookup(chunk.back().data(), m_keySegments);
    return value ? *value : Value();
}

void ResultDocs::rekey(std::size_t chunk)
{
    if (m_keyed)
        m_lastKeys[chunk] = lastKeyOf(*m_chunks[chunk]);
}

void ResultDocs::recount(std::size_t fromChunk)
{
    m_starts.resize(m_chunks.size());
    // The starts before `fromChunk` must already be right. After an insert into the second of
    // chunks sized 32, 32 and 6, recount(1) keeps 0, sets 32 again and moves the third start from
    // 64 to 65.
    std::size_t start = fromChunk == 0 ? 0 : m_starts[fromChunk - 1] + m_chunks[fromChunk - 1]->size();
    for (std::size_t c = fromChunk; c < m_chunks.size(); ++c) {
        m_starts[c] = start;
        start += m_chunks[c]->size();
    }
}

void ResultDocs::insert(std::size_t index, DocumentSnapshot doc)
{
    const bool pending = store(doc);
    // With no chunk there is nothing for locate to find, so the first document makes its own
    // chunk, whatever `index` says.
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_shared<Chunk>());
        m_chunks.back()->push_back(std::move(doc));
        m_pending.assign(1, std::uint64_t(pending));
        m_size = 1;
        recount(0);
        if (m_keyed)
            m_lastKeys.assign(1, lastKeyOf(*m_chunks.back()));
        return;
    }
    // At the end of the chunk before it rather than the front of the next one.
    auto [chunk, offset] = index == m_size ? std::pair(m_chunks.size() - 1, m_chunks.back()->size()) : locate(index);
    if (offset == 0 && chunk > 0) {
        --chunk;
        offset = m_chunks[chunk]->size();
    }
    Chunk &docs = writable(chunk);
    docs.insert(docs.begin() + std::ptrdiff_t(offset), std::move(doc));
    m_pending[chunk] = withBitInserted(m_pending[chunk], offset, pending);
    ++m_size;
    // At 64 documents the chunk becomes two of 32. The upper marks are shifted out before the
    // lower ones are trimmed, so bit 40 ends as bit 8 of the new chunk.
    if (docs.size() >= 2 * kChunkDocs) {
        auto upper = std::make_shared<Chunk>(std::make_move_iterator(docs.begin() + std::ptrdiff_t(kChunkDocs)),
                                             std::make_move_iterator(docs.end()));
        docs.resize(kChunkDocs);
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(chunk + 1), std::move(upper));
        m_pending.insert(m_pending.begin() + std::ptrdiff_t(chunk + 1), m_pending[chunk] >> kChunkDocs);
        m_pending[chunk] &= lowBits(kChunkDocs);
        if (m_keyed)
            m_lastKeys.insert(m_lastKeys.begin() + std::ptrdiff_t(chunk + 1), lastKeyOf(*m_chunks[chunk + 1]));
    }
    // Done after any split, since either the insert at the end or the split can give this chunk a
    // new last document.
    rekey(chunk);
    recount(chunk);
}

void ResultDocs::insertAll(std::vector<std::pair<std::size_t, DocumentSnapshot>> entering)
{
    if (entering.empty())
        return;
    if (m_chunks.empty()) {
        std::vector<DocumentSnapshot> docs;
        docs.reserve(entering.size());
        for (auto &entry : entering)
            docs.push_back(std::move(entry.second));
        // The assignment below replaces the whole object, keying included, so the field is saved
        // first and the keys are built again.
        const bool keyed = m_keyed;
        const QStringList segments = m_keySegments;
        *this = ResultDocs(std::move(docs));
        if (keyed)
            keyBy(segments);
        return;
    }
    std::vector<std::shared_ptr<Chunk>> chunks;
    chunks.reserve(m_chunks.size() + entering.size() / kChunkDocs + 1);
    std::vector<Value> keys; // of the chunks above, while keyed
    keys.reserve(m_keyed ? chunks.capacity() : 0);
    std::vector<std::uint64_t> pending;
    pending.reserve(chunks.capacity());
    std::vector<char> mergedPending; // of a merged chunk's documents, one flag each
    std::size_t next = 0;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        // Places in `entering` refer to the result before the call; m_starts is left alone until
        // the final recount, so they stay comparable throughout the loop.
        const std::size_t start = m_starts[c];
        const std::size_t end = start + m_chunks[c]->size();
        const bool last = c + 1 == m_chunks.size();
        std::size_t upTo = next;
        // A place equal to `end` goes to the front of the next chunk, while insert would put it at
        // the end of this one. The last chunk takes all that remain, including those placed at the
        // size.
        while (upTo < entering.size() && (last || entering[upTo].first < end))
            ++upTo;
        if (upTo == next) {
            chunks.push_back(std::move(m_chunks[c])); // untouched: still shared with the snapshots
            pending.push_back(m_pending[c]);
            if (m_keyed)
                keys.push_back(std::move(m_lastKeys[c]));
            continue;
        }
        // A chunk no snapshot holds any more gives its documents up; copying one touches
        // every document's shared data, cold by now.
        Chunk &old = *m_chunks[c];
        const bool alone = m_chunks[c].use_count() == 1;
        auto take = [alone](DocumentSnapshot &doc) { return alone ? std::move(doc) : doc; };
        const std::uint64_t oldPending = m_pending[c];
        Chunk merged;
        merged.reserve(old.size() + (upTo - next));
        mergedPending.clear();
        auto takeOld = [&](std::size_t i) {
            merged.push_back(take(old[i]));
            mergedPending.push_back(char((oldPending >> i) & 1));
        };
        std::size_t i = 0;
        for (; next < upTo; ++next) {
            // Old documents before the place go first. For two entries both at the chunk's second
            // place, the first entry is preceded by old document 0 and the second by nothing more,
            // so equal places keep their given order.
            for (const std::size_t before = std::min(entering[next].first - start, old.size()); i < before; ++i)
                takeOld(i);
            mergedPending.push_back(char(store(entering[next].second)));
            merged.push_back(std::move(entering[next].second));
        }
        const bool endsAsBefore = i < old.size(); // its last document, and so its key, stay
        for (; i < old.size(); ++i)
            takeOld(i);
        auto keyOf = [&](const Chunk &piece, bool endsTheChunk) {
            // Only the final piece can end with the old last document; its key is then moved over
            // instead of being looked up again.
            return endsTheChunk && endsAsBefore ? std::move(m_lastKeys[c]) : lastKeyOf(piece); // the old keys go after
        };
        // Moving documents out of `old` leaves its element count unchanged, so the difference is
        // the number that entered.
        m_size += merged.size() - old.size();
        if (merged.size() < 2 * kChunkDocs) {
            pending.push_back(marksOf(mergedPending, 0, merged.size()));
            chunks.push_back(std::make_shared<Chunk>(std::move(merged)));
            if (m_keyed)
                keys.push_back(keyOf(*chunks.back(), true));
            continue;
        }
        // Pieces of kChunkDocs, the last one taking what is left.
        for (std::size_t from = 0; from < merged.size();) {
            // 100 merged documents become pieces of 32, 32 and 36. A final piece has 32 to 63
            // documents, so its marks fit in one word.
            const std::size_t to = merged.size() - from < 2 * kChunkDocs ? merged.size() : from + kChunkDocs;
            pending.push_back(marksOf(mergedPending, from, to - from));
            chunks.push_back(std::make_shared<Chunk>(std::make_move_iterator(merged.begin() + std::ptrdiff_t(from)),
                                                     std::make_move_iterator(merged.begin() + std::ptrdiff_t(to))));
            if (m_keyed)
                keys.push_back(keyOf(*chunks.back(), to == merged.size()));
            from = to;
        }
    }
    m_chunks = std::move(chunks);
    m_pending = std::move(pending);
    // Empty when the result is not keyed, which is how partitionPoint knows to compare documents
    // instead.
    m_lastKeys = std::move(keys);
    recount(0);
}

void ResultDocs::erase(std::size_t index)
{
    const auto [chunk, offset] = locate(index);
    Chunk &docs = writable(chunk);
    docs.erase(docs.begin() + std::ptrdiff_t(offset));
    m_pending[chunk] = withBitErased(m_pending[chunk], offset);
    --m_size;
    // No empty chunk may stay, because searches and lastKeyOf read each chunk's back(). Its
    // entries leave all the parallel vectors together. A chunk that is merely short is not joined
    // with a neighbour.
    if (docs.empty()) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(chunk));
        m_pending.erase(m_pending.begin() + std::ptrdiff_t(chunk));
        if (m_keyed)
            m_lastKeys.erase(m_lastKeys.begin() + std::ptrdiff_t(chunk));
    } else if (offset == docs.size()) {
        // `offset` equals the size after the removal only when the last document was the one
        // erased.
        rekey(chunk);
    }
    // One chunk back is an existing chunk even if the last one was just dropped; for an emptied
    // result, recount(0) clears the starts.
    recount(chunk == 0 ? 0 : chunk - 1);
}

void ResultDocs::replace(std::size_t index, DocumentSnapshot doc)
{
    const bool pending = store(doc);
    // The document keeps its index, so sizes and starts stand; the caller must make sure it still
    // belongs at that place in the order.
    const auto [chunk, offset] = locate(index);
    Chunk &docs = writable(chunk);
    docs[offset] = std::move(doc);
    const std::uint64_t bit = std::uint64_t(1) << offset;
    m_pending[chunk] = pending ? m_pending[chunk] | bit : m_pending[chunk] & ~bit;
    if (offset + 1 == docs.size())
        rekey(chunk);
}

std::vector<DocumentSnapshot> ResultDocs::flatten() const
{
    std::vector<DocumentSnapshot> docs;
    docs.reserve(m_size);
    // Pending documents arrive as temporaries, so push_back has to store its own copy; the list
    // carries the metadata as delivered.
    forEach([&docs](const DocumentSnapshot &doc) { docs.push_back(doc); });
    return docs;
}

} // namespace tolvex::docdb

#include "features/products/models/product_catalogue.h"

#include "platform/async/background_pool.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringMatcher>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>

namespace tolvex {

namespace {
// A whole list is cut into blocks of this many. Small, because a change copies each block it
// touches and frees the one it replaced once the previous snapshot goes: an import's commit puts
// its 490 new names all over the list, and at 512 a block that touched almost every block of a
// large catalogue. The look-ups by id and barcode find their block through the key shards below.
constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kLargestBlock = 2 * kBlockSize; // a block that grows past this is split
const QChar kCatalogueKeySeparator(0x1F);
constexpr int kKeyFields = 3; // name, barcode, category
std::atomic<std::uint64_t> g_nextSerial{1};
std::atomic<std::uint64_t> g_nextBlockKey{1};

// Which blocks hold a product with a given id (or barcode): for every product, its key's hash and
// the key of the block that holds it, in shards by the hash. Shards are shared between snapshots
// as blocks are; an edit copies only those whose products came, went or moved to a new block. A
// block keeps its key when an editor copies it, so a change within a block touches no shard.
constexpr std::size_t kKeyShards = 4096;
// 12 bytes: a catalogue keeps two for every product. The hash is folded to 32 bits (its high half
// too: the low bits pick the shard, so they are the same for every entry of one); a block that it
// names compares the whole key anyway.
#pragma pack(push, 4)
struct KeyEntry {
    std::uint32_t hash;
    std::uint64_t blockKey;
    bool operator==(const KeyEntry &) const = default;
};
#pragma pack(pop)
static_assert(sizeof(KeyEntry) == 12);
std::uint32_t entryHash(std::size_t hash) { return std::uint32_t((std::uint64_t(hash) >> 32) ^ std::uint64_t(hash)); }
using KeyShard = std::vector<KeyEntry>;
using KeyShards = std::vector<std::shared_ptr<KeyShard>>; // a null shard is an empty one

// A block's index of one text field: the text's hash and the product's place, in order of
// hash and then place. A look-up hashes the text once for every block it asks.
using KeyIndex = std::vector<std::pair<std::size_t, int>>;

std::size_t keyHash(const QString &key) { return qHash(key, std::size_t(0)); }

template<typename Key>
KeyIndex indexOf(const std::vector<ProductModel> &products, Key key)
{
    KeyIndex index;
    index.reserve(products.size());
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (const QString *k = key(products[i]))
            index.emplace_back(keyHash(*k), int(i));
    }
    std::sort(index.begin(), index.end());
    return index;
}

// The first product in the block whose key is `key`.
template<typename Key>
const ProductModel *findIn(const KeyIndex &index, const std::vector<ProductModel> &products, std::size_t hash,
                           const QString &key, Key keyOf)
{
    for (auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::size_t, int>(hash, 0));
         it != index.end() && it->first == hash; ++it) {
        const ProductModel &product = products[std::size_t(it->second)];
        if (*keyOf(product) == key)
            return &product;
    }
    return nullptr;
}

const QString *idOf(const ProductModel &p) { return &p.id(); }
const QString *barcodeOf(const ProductModel &p) { return p.barcode() && !p.barcode()->isEmpty() ? &*p.barcode() : nullptr; }

// Key shards as a snapshot is made: a shard shared with the snapshot before is copied on its
// first change.
class ShardEditor {
public:
    explicit ShardEditor(KeyShards &shards) : m_shards(shards), m_owned(kKeyShards, false) {}

    void add(const QString *key, std::uint64_t blockKey)
    {
        if (!key)
            return;
        const std::size_t hash = keyHash(*key);
        own(hash).push_back({entryHash(hash), blockKey});
    }

    void remove(const QString *key, std::uint64_t blockKey)
    {
        if (!key)
            return;
        const std::size_t hash = keyHash(*key);
        KeyShard &shard = own(hash);
        const auto it = std::find(shard.begin(), shard.end(), KeyEntry{entryHash(hash), blockKey});
        if (it != shard.end()) {
            *it = shard.back();
            shard.pop_back();
        }
    }

    // The shards this editor changed, without the room their growth left: a catalogue keeps
    // them for the session, 16 bytes a product each when full, up to twice that when not.
    void fit()
    {
        for (std::size_t at = 0; at < kKeyShards; ++at) {
            if (m_owned[at] && m_shards[at])
                m_shards[at]->shrink_to_fit();
        }
    }

private:
    KeyShard &own(std::size_t hash)
    {
        const std::size_t at = hash % kKeyShards;
        auto &shard = m_shards[at];
        if (!m_owned[at]) {
            shard = shard ? std::make_shared<KeyShard>(*shard) : std::make_shared<KeyShard>();
            m_owned[at] = true;
        }
        return *shard;
    }

    KeyShards &m_shards;
    std::vector<bool> m_owned;
};
} // namespace

// The id and barcode shards of the snapshot an editor makes.
struct ProductCatalogue::KeyEdits {
    explicit KeyEdits(Data &data);
    void add(const ProductModel &product, std::uint64_t blockKey)
    {
        ids.add(idOf(product), blockKey);
        barcodes.add(barcodeOf(product), blockKey);
    }
    void remove(const ProductModel &product, std::uint64_t blockKey)
    {
        ids.remove(idOf(product), blockKey);
        barcodes.remove(barcodeOf(product), blockKey);
    }
    void fit()
    {
        ids.fit();
        barcodes.fit();
    }
    ShardEditor ids;
    ShardEditor barcodes;
};

// A run of neighbouring products. Once a snapshot holds it, it never changes, so snapshots share
// it; its look-ups are built on first use, so a block that nobody searches costs nothing more.
struct ProductCatalogue::Block {
    explicit Block(std::vector<ProductModel> list, std::uint64_t sameAs = 0)
        : products(std::move(list)), key(sameAs ? sameAs : g_nextBlockKey++)
    {
    }

    const ProductModel *byId(std::size_t hash, const QString &id)
    {
        std::call_once(idsBuilt, [this] { ids = indexOf(products, idOf); });
        return findIn(ids, products, hash, id, idOf);
    }

    const ProductModel *byBarcode(std::size_t hash, const QString &barcode)
    {
        std::call_once(barcodesBuilt, [this] { barcodes = indexOf(products, barcodeOf); });
        return findIn(barcodes, products, hash, barcode, barcodeOf);
    }

    // Name, barcode and category of every product, lower-cased, in one text: one scan finds every
    // match. Fields are separated by a character that no search holds, so no match spans two.
    void buildKeys()
    {
        std::call_once(keysBuilt, [this] {
            fieldStarts.reserve(products.size() * kKeyFields + 1);
            for (const ProductModel &p : products) {
                fieldStarts.push_back(searchText.size());
                searchText += p.name().toLower();
                searchText += kCatalogueKeySeparator;
                fieldStarts.push_back(searchText.size());
                if (p.barcode())
                    searchText += p.barcode()->toLower();
                searchText += kCatalogueKeySeparator;
                fieldStarts.push_back(searchText.size());
                if (p.category())
                    searchText += p.category()->toLower();
                searchText += kCatalogueKeySeparator;
            }
            fieldStarts.push_back(searchText.size());
        });
    }

    int lowStockCount()
    {
        std::call_once(lowStockCounted, [this] {
            lowStock = int(std::count_if(products.begin(), products.end(), [](const ProductModel &p) {
                return p.lowStockAlert() && p.stock() <= *p.lowStockAlert();
            }));
        });
        return lowStock;
    }

    std::vector<ProductModel> products; // never empty while a snapshot holds it
    const std::uint64_t key; // the same in every copy an editor makes

    std::once_flag idsBuilt;
    KeyIndex ids;
    std::once_flag barcodesBuilt;
    KeyIndex barcodes;
    std::once_flag keysBuilt;
    QString searchText;
    std::vector<qsizetype> fieldStarts; // where each product's fields begin, then the end
    std::once_flag lowStockCounted;
    int lowStock = 0;
};

struct ProductCatalogue::Data {
    std::vector<std::shared_ptr<Block>> blocks;
    std::vector<std::size_t> starts{0}; // the position of each block's first product, then the size
    std::uint64_t serial = g_nextSerial++;
    std::uint64_t parentSerial = 0; // the snapshot an editor made this one from
    bool complete = true;
    Changes changes;
    KeyShards idShards = KeyShards(kKeyShards);
    KeyShards barcodeShards = KeyShards(kKeyShards);

    std::size_t blockAt(std::size_t position) const
    {
        return std::size_t(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
    }

    // The place of the block with this key, or past the end; the table is made on first use.
    std::size_t blockWithKey(std::uint64_t key) const
    {
        std::call_once(keysPlaced, [this] {
            blockKeys.reserve(blocks.size());
            for (std::size_t b = 0; b < blocks.size(); ++b)
                blockKeys.emplace_back(blocks[b]->key, b);
            std::sort(blockKeys.begin(), blockKeys.end());
        });
        const auto it = std::lower_bound(blockKeys.begin(), blockKeys.end(), std::pair<std::uint64_t, std::size_t>(key, 0));
        return it != blockKeys.end() && it->first == key ? it->second : blocks.size();
    }

    // The first product, in list order, whose key is `key`.
    template<typename Find>
    const ProductModel *findFirst(const KeyShards &shards, const QString &key, Find find) const
    {
        const std::size_t hash = keyHash(key);
        const auto &shard = shards[hash % kKeyShards];
        if (!shard)
            return nullptr;
        const ProductModel *first = nullptr;
        std::size_t firstBlock = blocks.size();
        const std::uint32_t folded = entryHash(hash);
        for (const KeyEntry &entry : *shard) {
            if (entry.hash != folded)
                continue;
            const std::size_t b = blockWithKey(entry.blockKey);
            if (b < firstBlock) {
                if (const ProductModel *found = find(*blocks[b], hash, key)) {
                    first = found;
                    firstBlock = b;
                }
            }
        }
        return first;
    }

    mutable std::once_flag keysPlaced;
    mutable std::vector<std::pair<std::uint64_t, std::size_t>> blockKeys;
};

namespace {
// A list of at least this many blocks that nobody holds any more is freed on a background thread.
constexpr std::size_t kFreedApartBlocks = 256;
} // namespace

// The blocks only the list let go of held (an import's commit replaces hundreds, a sign-out the
// whole catalogue), their products and their look-ups take milliseconds to free: on the window's
// thread that was a good part of each commit's turn. A small list is freed at once.
std::shared_ptr<ProductCatalogue::Data> ProductCatalogue::newData()
{
    return std::shared_ptr<Data>(new Data, [](Data *data) {
        if (data->blocks.size() >= kFreedApartBlocks && QCoreApplication::instance()) {
            async::backgroundPool().start([data] { delete data; });
            return;
        }
        delete data;
    });
}

ProductCatalogue::ProductCatalogue() : ProductCatalogue(std::vector<ProductModel>{}) {}

ProductCatalogue::ProductCatalogue(std::vector<ProductModel> products) : m_data(newData())
{
    Data &d = *m_data;
    d.blocks.reserve((products.size() + kBlockSize - 1) / kBlockSize);
    for (std::size_t from = 0; from < products.size(); from += kBlockSize) {
        const auto first = products.begin() + std::ptrdiff_t(from);
        const auto last = products.begin() + std::ptrdiff_t(std::min(products.size(), from + kBlockSize));
        d.blocks.push_back(std::make_shared<Block>(std::vector<ProductModel>(std::make_move_iterator(first),
                                                                             std::make_move_iterator(last))));
        d.starts.push_back(d.starts.back() + d.blocks.back()->products.size());
    }
    KeyEdits keys(d);
    for (const auto &block : d.blocks) {
        for (const ProductModel &product : block->products)
            keys.add(product, block->key);
    }
    keys.fit();
}

ProductCatalogue ProductCatalogue::firstPart(std::vector<ProductModel> products)
{
    ProductCatalogue part(std::move(products));
    part.m_data->complete = false;
    return part;
}

bool ProductCatalogue::isComplete() const { return m_data->complete; }

std::size_t ProductCatalogue::size() const { return m_data->starts.back(); }

const ProductModel &ProductCatalogue::at(std::size_t index) const
{
    const Data &d = *m_data;
    const std::size_t block = d.blockAt(index);
    return d.blocks[block]->products[index - d.starts[block]];
}

std::vector<ProductModel> ProductCatalogue::toVector() const
{
    std::vector<ProductModel> products;
    products.reserve(size());
    for (const auto &block : m_data->blocks)
        products.insert(products.end(), block->products.begin(), block->products.end());
    return products;
}

const ProductModel &ProductCatalogue::const_iterator::operator*() const
{
    return m_data->blocks[m_block]->products[m_offset];
}

ProductCatalogue::const_iterator &ProductCatalogue::const_iterator::operator++()
{
    if (++m_offset == m_data->blocks[m_block]->products.size()) {
        ++m_block;
        m_offset = 0;
    }
    return *this;
}

ProductCatalogue::const_iterator ProductCatalogue::begin() const { return const_iterator(m_data.get(), 0); }

ProductCatalogue::const_iterator ProductCatalogue::end() const
{
    return const_iterator(m_data.get(), m_data->blocks.size());
}

const ProductModel *ProductCatalogue::findById(const QString &id) const
{
    return m_data->findFirst(m_data->idShards, id,
                             [](Block &block, std::size_t hash, const QString &key) { return block.byId(hash, key); });
}

const ProductModel *ProductCatalogue::findByBarcode(const QString &barcode) const
{
    if (barcode.isEmpty())
        return nullptr;
    return m_data->findFirst(m_data->barcodeShards, barcode,
                             [](Block &block, std::size_t hash, const QString &key) { return block.byBarcode(hash, key); });
}

std::vector<int> ProductCatalogue::filter(const QString &lowerQuery, SearchIn fields) const
{
    const Data &d = *m_data;
    std::vector<int> matches;
    if (lowerQuery.isEmpty()) {
        matches.resize(size());
        std::iota(matches.begin(), matches.end(), 0);
        return matches;
    }
    if (lowerQuery.contains(kCatalogueKeySeparator))
        return matches;
    const QStringMatcher matcher(lowerQuery);
    for (std::size_t b = 0; b < d.blocks.size(); ++b) {
        Block &block = *d.blocks[b];
        block.buildKeys();
        const auto &starts = block.fieldStarts;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = matcher.indexIn(block.searchText, from);
            if (at < 0)
                break;
            // The field that holds the match; the search goes on at the next product.
            const std::size_t field = std::size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
            const std::size_t product = field / kKeyFields;
            from = starts[(product + 1) * kKeyFields];
            if (fields == SearchIn::nameBarcode && field % kKeyFields == 2)
                continue;
            matches.push_back(int(d.starts[b] + product));
        }
    }
    return matches;
}

int ProductCatalogue::lowStockCount() const
{
    int count = 0;
    for (const auto &block : m_data->blocks)
        count += block->lowStockCount();
    return count;
}

const ProductCatalogue::Changes *ProductCatalogue::changesSince(const ProductCatalogue &previous) const
{
    return m_data->parentSerial == previous.m_data->serial ? &m_data->changes : nullptr;
}

ProductCatalogue ProductCatalogue::joined(ProductCatalogue later, const ProductCatalogue &between)
{
    Data &d = *later.m_data;
    const Data &step = *between.m_data;
    if (later.m_data.use_count() != 1 || d.parentSerial != step.serial || step.parentSerial == 0)
        return later;
    Changes &changes = d.changes;
    changes.inPlace = changes.inPlace && step.changes.inPlace;
    changes.first = std::min(changes.first, step.changes.first);
    if (changes.inPlace) {
        std::vector<std::size_t> replaced;
        std::set_union(step.changes.replaced.begin(), step.changes.replaced.end(), changes.replaced.begin(),
                       changes.replaced.end(), std::back_inserter(replaced));
        changes.replaced = std::move(replaced);
    } else {
        changes.replaced.clear();
    }
    d.parentSerial = step.parentSerial;
    return later;
}

// ---------------------------------------------------------------------------- editor

ProductCatalogue::KeyEdits::KeyEdits(Data &data) : ids(data.idShards), barcodes(data.barcodeShards) {}

ProductCatalogue::Editor::Editor(const ProductCatalogue &base) : m_next(newData())
{
    m_next->blocks = base.m_data->blocks;
    m_next->starts = base.m_data->starts;
    m_next->idShards = base.m_data->idShards;
    m_next->barcodeShards = base.m_data->barcodeShards;
    m_keys = std::make_unique<KeyEdits>(*m_next);
    m_next->parentSerial = base.m_data->serial;
    m_next->complete = base.m_data->complete;
    m_next->changes.first = std::numeric_limits<std::size_t>::max();
    m_owned.assign(m_next->blocks.size(), false);
    m_counted = m_next->blocks.size();
    m_size = m_next->starts.back();
}

ProductCatalogue::Editor::~Editor() = default;

std::size_t ProductCatalogue::Editor::size() const { return m_size; }

const ProductModel &ProductCatalogue::Editor::at(std::size_t position)
{
    Q_ASSERT(position < size());
    const std::size_t b = blockOf(position);
    return m_next->blocks[b]->products[position - m_next->starts[b]];
}

// The block, copied first if the base shares it.
ProductCatalogue::Block &ProductCatalogue::Editor::ownBlock(std::size_t block)
{
    auto &held = m_next->blocks[block];
    if (!m_owned[block]) {
        // A little room to grow: a few inserts then do not move its products again, and a
        // block that is kept does not hold much unused room.
        std::vector<ProductModel> products;
        products.reserve(held->products.size() + kBlockSize / 8);
        products.insert(products.end(), held->products.begin(), held->products.end());
        held = std::make_shared<Block>(std::move(products), held->key);
        m_owned[block] = true;
    }
    return *held;
}

// The block that holds `position` (a position before the end).
std::size_t ProductCatalogue::Editor::blockOf(std::size_t position)
{
    Data &d = *m_next;
    while (m_counted < d.blocks.size() && d.starts[m_counted] <= position) {
        d.starts[m_counted + 1] = d.starts[m_counted] + d.blocks[m_counted]->products.size();
        ++m_counted;
    }
    const auto counted = d.starts.begin() + std::ptrdiff_t(m_counted) + 1;
    return std::size_t(std::upper_bound(d.starts.begin(), counted, position) - d.starts.begin()) - 1;
}

// Blocks from `block` on changed size, or came or went: their starts are counted again when a
// look-up reaches them.
void ProductCatalogue::Editor::changedFrom(std::size_t block)
{
    m_next->starts.resize(m_next->blocks.size() + 1);
    m_counted = std::min(m_counted, block);
}

void ProductCatalogue::Editor::touched(std::size_t position)
{
    m_next->changes.first = std::min(m_next->changes.first, position);
}

void ProductCatalogue::Editor::erase(std::size_t position)
{
    Data &d = *m_next;
    Q_ASSERT(position < size());
    if (m_pendingErase)
        d.changes.inPlace = false; // the erase before this one was a removal
    m_pendingErase = true;
    m_erasedAt = position;
    touched(position);

    const std::size_t b = blockOf(position);
    Block &block = ownBlock(b);
    const auto erased = block.products.begin() + std::ptrdiff_t(position - d.starts[b]);
    m_keys->remove(*erased, block.key);
    block.products.erase(erased);
    --m_size;
    if (block.products.empty()) {
        d.blocks.erase(d.blocks.begin() + std::ptrdiff_t(b));
        m_owned.erase(m_owned.begin() + std::ptrdiff_t(b));
    }
    changedFrom(b);
}

void ProductCatalogue::Editor::insert(std::size_t position, ProductModel product)
{
    Data &d = *m_next;
    Q_ASSERT(position <= size());
    if (m_pendingErase && position == m_erasedAt)
        d.changes.replaced.push_back(position);
    else
        d.changes.inPlace = false;
    m_pendingErase = false;
    touched(position);

    if (d.blocks.empty()) {
        d.blocks.push_back(std::make_shared<Block>(std::vector<ProductModel>{}));
        m_owned.push_back(true);
        changedFrom(0);
    }
    std::size_t b = d.blocks.size() - 1;
    if (position < size())
        b = blockOf(position);
    else
        blockOf(position > 0 ? position - 1 : 0); // at the end: counts the last block's start
    Block &block = ownBlock(b);
    m_keys->add(product, block.key);
    block.products.insert(block.products.begin() + std::ptrdiff_t(position - d.starts[b]), std::move(product));
    ++m_size;
    if (block.products.size() > kLargestBlock) {
        const auto half = block.products.begin() + std::ptrdiff_t(block.products.size() / 2);
        auto second = std::make_shared<Block>(
            std::vector<ProductModel>(std::make_move_iterator(half), std::make_move_iterator(block.products.end())));
        block.products.erase(half, block.products.end());
        for (const ProductModel &moved : second->products) {
            m_keys->remove(moved, block.key);
            m_keys->add(moved, second->key);
        }
        d.blocks.insert(d.blocks.begin() + std::ptrdiff_t(b + 1), std::move(second));
        m_owned.insert(m_owned.begin() + std::ptrdiff_t(b + 1), true);
    }
    changedFrom(b);
}

void ProductCatalogue::Editor::countAll()
{
    Data &d = *m_next;
    d.starts.resize(d.blocks.size() + 1);
    for (std::size_t b = m_counted; b < d.blocks.size(); ++b)
        d.starts[b + 1] = d.starts[b] + d.blocks[b]->products.size();
    m_counted = d.blocks.size();
}

void ProductCatalogue::Editor::insertInOrder(std::vector<ProductModel> products, const Less &less)
{
    if (products.empty())
        return;
    Data &d = *m_next;
    countAll();
    d.changes.inPlace = false;
    m_pendingErase = false;
    const std::size_t count = products.size();
    std::vector<std::shared_ptr<Block>> blocks;
    blocks.reserve(d.blocks.size() + count / kBlockSize + 1);
    std::vector<bool> owned;
    owned.reserve(blocks.capacity());
    std::size_t next = 0; // the first product of the batch not placed yet
    // A block with its share of the batch: the old block's products with the new ones merged in
    // (`added` holds where, ascending), kept under the old block's key so that its products' key
    // entries stay as they are, and cut into pieces of about a block's size when it grew past
    // the largest (the pieces after the first get keys of their own).
    std::vector<ProductModel> merged;
    std::vector<std::size_t> added;
    const auto takeInto = [&](const Block *old) {
        const std::size_t size = merged.size();
        const std::size_t pieces = size > kLargestBlock ? (size + kBlockSize - 1) / kBlockSize : 1;
        auto newAt = added.begin();
        for (std::size_t piece = 0, from = 0; piece < pieces; ++piece) {
            const std::size_t to = size * (piece + 1) / pieces;
            const bool keepsKey = old && piece == 0;
            std::shared_ptr<Block> block;
            if (pieces == 1)
                block = std::make_shared<Block>(std::move(merged), keepsKey ? old->key : 0);
            else
                block = std::make_shared<Block>(std::vector<ProductModel>(std::make_move_iterator(merged.begin() + std::ptrdiff_t(from)),
                                                                          std::make_move_iterator(merged.begin() + std::ptrdiff_t(to))),
                                                keepsKey ? old->key : 0);
            for (std::size_t i = from; i < to; ++i) {
                const bool isNew = newAt != added.end() && *newAt == i;
                if (isNew)
                    ++newAt;
                else if (keepsKey)
                    continue; // its entries name this key already
                else
                    m_keys->remove(block->products[i - from], old->key);
                m_keys->add(block->products[i - from], block->key);
            }
            blocks.push_back(std::move(block));
            owned.push_back(true);
            from = to;
        }
        merged = {};
        added.clear();
    };
    if (d.blocks.empty()) {
        merged = std::move(products);
        added.resize(count);
        std::iota(added.begin(), added.end(), std::size_t(0));
        touched(0);
        takeInto(nullptr);
    }
    for (std::size_t b = 0; b < d.blocks.size(); ++b) {
        const std::shared_ptr<Block> &block = d.blocks[b];
        const std::vector<ProductModel> &old = block->products;
        const bool lastBlock = b + 1 == d.blocks.size();
        // This block's share: the products that do not come after its last one (the last block
        // takes the rest).
        std::size_t end = next;
        while (end < count && (lastBlock || !less(old.back(), products[end])))
            ++end;
        if (end == next) {
            blocks.push_back(block);
            owned.push_back(m_owned[b]);
            continue;
        }
        merged.reserve(old.size() + (end - next));
        auto kept = old.begin();
        for (std::size_t p = next; p < end; ++p) {
            const auto place = std::lower_bound(kept, old.end(), products[p], less);
            if (p == 0) // the batch's first: nothing of it comes before
                touched(d.starts[b] + std::size_t(place - old.begin()));
            merged.insert(merged.end(), kept, place);
            added.push_back(merged.size());
            merged.push_back(std::move(products[p]));
            kept = place;
        }
        merged.insert(merged.end(), kept, old.end());
        next = end;
        takeInto(block.get());
    }
    d.blocks = std::move(blocks);
    m_owned = std::move(owned);
    m_size += count;
    m_counted = 0;
    countAll();
}

ProductCatalogue ProductCatalogue::Editor::finish()
{
    Data &d = *m_next;
    countAll();
    Changes &changes = d.changes;
    if (m_pendingErase)
        changes.inPlace = false;
    if (changes.inPlace) {
        std::sort(changes.replaced.begin(), changes.replaced.end());
        changes.replaced.erase(std::unique(changes.replaced.begin(), changes.replaced.end()), changes.replaced.end());
    } else {
        changes.replaced.clear();
    }
    changes.first = std::min(changes.first, size());
    m_keys->fit();
    return ProductCatalogue(std::move(m_next));
}

} // namespace tolvex

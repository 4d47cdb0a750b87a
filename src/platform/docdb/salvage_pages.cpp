#include "platform/docdb/salvage_pages.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace tolvex::docdb::salvagePages {

namespace {

// The byte ranges of the header that every file of this program holds alike: the format's name,
// the versions, reserved space and payload fractions, the schema format, cache size, vacuum
// root and text encoding, the incremental vacuum flag, application id and the unused area.
constexpr std::pair<int, int> kConstantHeaderRanges[] = {{0, 16}, {18, 24}, {44, 60}, {64, 92}};

std::uint32_t bigEndian32(const char *at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(at);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

void putBigEndian32(QByteArray &bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

int bigEndian16(const QByteArray &bytes, int at)
{
    return int(static_cast<unsigned char>(bytes[at])) << 8 | int(static_cast<unsigned char>(bytes[at + 1]));
}

// A page of the file, read on demand. Overflow pages read for cells are counted: a sound file
// has each on one chain, so more than twice the file's pages is damage (chains that cross).
class PageReader {
public:
    PageReader(const QString &path, int pageSize) : m_file(path), m_pageSize(pageSize)
    {
        if (m_file.open(QIODevice::ReadOnly))
            m_pages = m_file.size() / pageSize;
    }
    std::int64_t pages() const { return m_pages; }
    int usable() const { return m_pageSize; } // this program's files keep no reserved space
    QByteArray page(std::int64_t number)
    {
        if (number < 1 || number > m_pages || !m_file.seek((number - 1) * m_pageSize))
            return {};
        QByteArray bytes = m_file.read(m_pageSize);
        return bytes.size() == m_pageSize ? bytes : QByteArray();
    }
    // An overflow page, while the file's share of them lasts.
    QByteArray overflowPage(std::int64_t number)
    {
        if (++m_overflowRead > 2 * m_pages + 64)
            return {};
        return page(number);
    }

private:
    QFile m_file;
    int m_pageSize;
    std::int64_t m_pages = 0;
    std::int64_t m_overflowRead = 0;
};

// SQLite's variable-length integer at `at`; advances `at`. None past `end`.
std::optional<std::int64_t> varint(const QByteArray &bytes, int &at, int end)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end)
            return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        if (i == 8)
            return std::int64_t(value << 8 | byte);
        value = value << 7 | (byte & 0x7f);
        if (!(byte & 0x80))
            return std::int64_t(value);
    }
    return std::nullopt;
}

// The whole payload of the cell at `at` on a leaf `page`: its part on the page and the rest from
// its overflow pages; `onPage` gets the bytes the cell takes on the page. None when any of it
// cannot be read, or it claims more than the file holds.
std::optional<QByteArray> cellPayload(PageReader &reader, const QByteArray &page, int at, bool table, std::int64_t *rowid, int *onPage)
{
    const int usable = reader.usable();
    const int start = at;
    const auto size = varint(page, at, usable);
    if (!size || *size < 0 || *size > reader.pages() * usable)
        return std::nullopt;
    if (table) {
        const auto id = varint(page, at, usable);
        if (!id)
            return std::nullopt;
        *rowid = *id;
    }
    const std::int64_t most = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::int64_t least = (usable - 12) * 32 / 255 - 23;
    std::int64_t local = *size;
    if (*size > most) {
        const std::int64_t k = least + (*size - least) % (usable - 4);
        local = k <= most ? k : least;
    }
    if (at + local + (local < *size ? 4 : 0) > usable)
        return std::nullopt;
    *onPage = int(at + local + (local < *size ? 4 : 0) - start);
    QByteArray payload = page.mid(at, int(local));
    if (local == *size)
        return payload;
    std::int64_t next = bigEndian32(page.constData() + at + local);
    while (payload.size() < *size) {
        // A chain cannot hold more pages than its size needs (checked above against the file).
        const QByteArray overflow = reader.overflowPage(next);
        if (overflow.isEmpty())
            return std::nullopt;
        payload += overflow.mid(4, int(std::min<std::int64_t>(*size - payload.size(), usable - 4)));
        next = bigEndian32(overflow.constData());
    }
    return payload;
}

struct Field {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    std::int64_t integer = 0;
    QByteArray bytes;
};

// The fields of a record, when it parses exactly to its end.
std::optional<std::vector<Field>> recordFields(const QByteArray &payload)
{
    int at = 0;
    const auto headerSize = varint(payload, at, int(payload.size()));
    if (!headerSize || *headerSize < at || *headerSize > payload.size())
        return std::nullopt;
    std::vector<std::int64_t> types;
    while (at < *headerSize) {
        const auto type = varint(payload, at, int(*headerSize));
        if (!type || *type == 10 || *type == 11 || *type < 0)
            return std::nullopt;
        types.push_back(*type);
    }
    std::vector<Field> fields;
    std::int64_t body = *headerSize;
    for (const std::int64_t type : types) {
        Field field;
        static constexpr int kIntegerBytes[] = {0, 1, 2, 3, 4, 6, 8};
        std::int64_t length = 0;
        if (type == 0) {
            field.kind = Field::Null;
        } else if (type <= 6) {
            field.kind = Field::Integer;
            length = kIntegerBytes[type];
        } else if (type == 7) {
            field.kind = Field::Real;
            length = 8;
        } else if (type == 8 || type == 9) {
            field.kind = Field::Integer;
            field.integer = type - 8;
        } else {
            field.kind = type % 2 == 0 ? Field::Blob : Field::Text;
            length = (type - 12 - (type % 2)) / 2;
        }
        if (body + length > payload.size())
            return std::nullopt;
        if (field.kind == Field::Integer && length > 0) {
            std::uint64_t value = 0;
            for (std::int64_t i = 0; i < length; ++i)
                value = value << 8 | static_cast<unsigned char>(payload[int(body + i)]);
            if (length < 8 && (value >> (8 * length - 1)) & 1)
                value |= ~std::uint64_t(0) << (8 * length); // negative: its sign carried up
            field.integer = std::int64_t(value);
        } else if (field.kind == Field::Text || field.kind == Field::Blob) {
            field.bytes = payload.mid(int(body), int(length));
        }
        body += length;
        fields.push_back(std::move(field));
    }
    if (body != payload.size())
        return std::nullopt;
    return fields;
}

bool shaped(const std::vector<Field> &fields, std::initializer_list<Field::Kind> kinds)
{
    if (fields.size() != kinds.size())
        return false;
    std::size_t i = 0;
    for (const Field::Kind kind : kinds)
        if (fields[i++].kind != kind)
            return false;
    return true;
}

constexpr char kTableLeaf = 0x0d;
constexpr char kIndexLeaf = 0x0a;

// The pages that the interior pages off the free list lead to.
std::set<std::int64_t> childPages(PageReader &reader, const std::set<std::int64_t> &free, const std::stop_token &stop)
{
    constexpr char kTableInterior = 0x05;
    constexpr char kIndexInterior = 0x02;
    std::set<std::int64_t> children;
    for (std::int64_t number = 2; number <= reader.pages() && !stop.stop_requested(); ++number) {
        if (free.count(number))
            continue;
        const QByteArray page = reader.page(number);
        if (page.isEmpty() || (page[0] != kTableInterior && page[0] != kIndexInterior))
            continue;
        const int cells = bigEndian16(page, 3);
        if (12 + 2 * cells > reader.usable())
            continue;
        children.insert(bigEndian32(page.constData() + 8));
        for (int cell = 0; cell < cells; ++cell) {
            const int at = bigEndian16(page, 12 + 2 * cell);
            if (at >= 12 + 2 * cells && at + 4 <= reader.usable())
                children.insert(bigEndian32(page.constData() + at));
        }
    }
    return children;
}

// The pages on the file's free list, when the list holds together: its trunk pages chain
// without a loop, each lists no more pages than it can, every page number lies in the file, the
// count is the header's, and no interior page off the list leads to a page on it. None
// otherwise: the rows of pages it may hold are then read, and stale copies among them are told
// apart by the key index and their row ids.
std::set<std::int64_t> freeList(PageReader &reader, const std::stop_token &stop)
{
    const QByteArray first = reader.page(1);
    if (first.size() < kHeaderBytes)
        return {};
    const std::int64_t counted = bigEndian32(first.constData() + 36);
    std::set<std::int64_t> pages;
    const auto inFile = [&](std::int64_t page) { return page >= 2 && page <= reader.pages(); };
    for (std::int64_t trunk = bigEndian32(first.constData() + 32); trunk != 0;) {
        if (!inFile(trunk) || !pages.insert(trunk).second || std::int64_t(pages.size()) > counted)
            return {};
        const QByteArray bytes = reader.page(trunk);
        const std::int64_t listed = bigEndian32(bytes.constData() + 4);
        if (listed > reader.usable() / 4 - 2)
            return {};
        for (std::int64_t i = 0; i < listed; ++i) {
            const std::int64_t page = bigEndian32(bytes.constData() + 8 + 4 * i);
            if (!inFile(page) || !pages.insert(page).second)
                return {};
        }
        trunk = bigEndian32(bytes.constData());
    }
    if (std::int64_t(pages.size()) != counted)
        return {};
    const std::set<std::int64_t> reached = childPages(reader, pages, stop);
    if (std::any_of(pages.begin(), pages.end(), [&](std::int64_t page) { return reached.count(page) > 0; }))
        return {};
    return pages;
}

// Reads the rows of one leaf page into `scan`, and checks that the page holds together: its
// cells and free blocks lie past its cell pointers without overlapping, and with the fragment
// bytes it counts they fill its content area exactly; a table's row ids rise from cell to cell.
void readLeafPage(PageReader &reader, std::int64_t number, const QByteArray &page, Scan &scan)
{
    const int usable = reader.usable();
    const bool table = page[0] == kTableLeaf;
    const int cells = bigEndian16(page, 3);
    const int pointersEnd = 8 + 2 * cells;
    const int contentStart = bigEndian16(page, 5) == 0 ? 65536 : bigEndian16(page, 5);
    bool sound = pointersEnd <= contentStart && contentStart <= usable;
    if (pointersEnd > usable) {
        scan.damagedPages.insert(number);
        return;
    }
    // [begin, end) of each free block and cell.
    std::vector<std::pair<int, int>> taken;
    for (int at = bigEndian16(page, 1), blocks = 0; at != 0 && sound; ++blocks) {
        if (at < pointersEnd || at + 4 > usable || blocks > usable / 4) {
            sound = false;
            break;
        }
        const int next = bigEndian16(page, at);
        const int size = bigEndian16(page, at + 2);
        // (One that ends past the page is found with the cells below.)
        if (size < 4 || (next != 0 && next < at + size)) {
            sound = false;
            break;
        }
        taken.emplace_back(at, at + size);
        at = next;
    }
    std::optional<std::int64_t> lastRowid;
    for (int cell = 0; cell < cells; ++cell) {
        const int at = bigEndian16(page, 8 + 2 * cell);
        std::int64_t rowid = 0;
        int onPage = 0;
        const auto payload = at >= pointersEnd && at < usable ? cellPayload(reader, page, at, table, &rowid, &onPage) : std::nullopt;
        const auto fields = payload ? recordFields(*payload) : std::nullopt;
        if (!fields) {
            sound = false;
            continue;
        }
        taken.emplace_back(at, at + std::max(onPage, 4));
        if (table && lastRowid && rowid <= *lastRowid)
            sound = false;
        lastRowid = rowid;
        if (table && shaped(*fields, {Field::Integer, Field::Text, Field::Blob}))
            scan.documents.push_back({rowid, (*fields)[0].integer, QString::fromUtf8((*fields)[1].bytes), (*fields)[2].bytes, number});
        else if (table && shaped(*fields, {Field::Null, Field::Blob}))
            scan.outbound.push_back({rowid, (*fields)[1].bytes, number});
        else if (table && shaped(*fields, {Field::Null, Field::Text}))
            scan.names.push_back({rowid, QString::fromUtf8((*fields)[1].bytes), number});
        else if (!table && shaped(*fields, {Field::Integer, Field::Text, Field::Integer}))
            scan.indexed.push_back({(*fields)[0].integer, QString::fromUtf8((*fields)[1].bytes), (*fields)[2].integer, number});
        else if (!table && fields->size() == 4 && (*fields)[0].kind == Field::Integer && (*fields)[1].kind == Field::Integer
                 && (*fields)[3].kind == Field::Text)
            scan.named.push_back({(*fields)[0].integer, QString::fromUtf8((*fields)[3].bytes), 0, number}); // a field's index entry
    }
    std::sort(taken.begin(), taken.end());
    int filled = 0;
    int end = contentStart;
    for (const auto &[begin, stop] : taken) {
        sound = sound && begin >= end;
        end = stop;
        filled += stop - begin;
    }
    sound = sound && end <= usable && filled + static_cast<unsigned char>(page[7]) == usable - contentStart;
    if (!sound)
        scan.damagedPages.insert(number);
}

} // namespace

int pageSizeOf(const QByteArray &header)
{
    if (header.size() < kHeaderBytes)
        return 0;
    const int size = bigEndian16(header, 16);
    if (size == 1)
        return 65536;
    return size >= 512 && size <= 32768 && (size & (size - 1)) == 0 ? size : 0;
}

std::optional<QByteArray> restoredHeader(const QByteArray &damaged, const QByteArray &fresh, std::int64_t fileSize)
{
    bool whole = damaged.size() >= kHeaderBytes && fresh.size() >= kHeaderBytes && pageSizeOf(damaged) != 0;
    for (const auto &[from, to] : kConstantHeaderRanges)
        whole = whole && damaged.mid(from, to - from) == fresh.mid(from, to - from);
    if (whole)
        return std::nullopt;
    QByteArray header = fresh.left(kHeaderBytes);
    const int pageSize = pageSizeOf(damaged) ? pageSizeOf(damaged) : pageSizeOf(fresh);
    header[16] = char(pageSize == 65536 ? 1 : pageSize >> 8);
    header[17] = char(pageSize == 65536 ? 0 : pageSize & 0xff);
    // The page count is taken as valid while the change counter matches the number after it.
    putBigEndian32(header, 28, std::uint32_t(fileSize / pageSize));
    putBigEndian32(header, 92, bigEndian32(header.constData() + 24));
    return header;
}

Scan scanLeafPages(const QString &filePath, int pageSize, const std::stop_token &stop)
{
    Scan scan;
    PageReader reader(filePath, pageSize);
    scan.freePages = freeList(reader, stop);
    for (std::int64_t number = 2; number <= reader.pages() && !stop.stop_requested(); ++number) {
        if (scan.freePages.count(number))
            continue;
        const QByteArray page = reader.page(number);
        if (!page.isEmpty() && (page[0] == kTableLeaf || page[0] == kIndexLeaf))
            readLeafPage(reader, number, page, scan);
    }
    return scan;
}

} // namespace tolvex::docdb::salvagePages

#include "platform/docdb/query_runner.h"

#include "platform/docdb/decode_runs.h"
#include "platform/docdb/docdb_error.h"
#include "platform/docdb/exact_sum.h"
#include "platform/docdb/index_entries.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tolvex::docdb {

namespace {

using Scan = SqliteStore::IndexScan;

QByteArray rankStart(const Value &value) { return codec::orderKey(value).left(1); }

// An array-contains of null or NaN: the index holds rows of such elements, but they match
// nothing (equality alone finds null and NaN).
bool matchesNoElement(const PlannedFilter &filter)
{
    return filter.op == FilterOp::ArrayContains && (filter.value.isNull() || filter.value.isNaN());
}

QByteArray rankEnd(const Value &value)
{
    QByteArray start = rankStart(value);
    start[0] = static_cast<char>(start[0] + 1);
    return start;
}

// Where a range below a value starts: NaN keys sort before every other number, and no range
// holds NaN.
QByteArray rangeStart(const Value &value)
{
    QByteArray start = rankStart(value);
    if (value.isNumber())
        start.append('\1');
    return start;
}

void raiseLower(Scan &scan, const QByteArray &key, bool inclusive)
{
    if (!scan.lower || key > *scan.lower) {
        scan.lower = key;
        scan.lowerInclusive = inclusive;
    } else if (key == *scan.lower) {
        scan.lowerInclusive = scan.lowerInclusive && inclusive;
    }
}

void lowerUpper(Scan &scan, const QByteArray &key, bool inclusive)
{
    if (!scan.upper || key < *scan.upper) {
        scan.upper = key;
        scan.upperInclusive = inclusive;
    } else if (key == *scan.upper) {
        scan.upperInclusive = scan.upperInclusive && inclusive;
    }
}

// The key a walk over the field index compares with: the index keeps long values by the first
// bytes of their keys, so a long value is looked for by those bytes; `cut` tells that rows equal
// to it may hold other values (the documents are checked then).
QByteArray walkKey(const Value &value, bool *cut) { return indexKey(value, cut); }

// Narrows the walk over the filter's own field; answers whether the filter is then exact. With
// `cutKeys` the walk is over the field index (long values by their first bytes), otherwise over
// whole keys (a composite index).
bool narrow(Scan &scan, const PlannedFilter &filter, bool cutKeys = true)
{
    bool cut = false;
    const QByteArray key = cutKeys ? walkKey(filter.value, &cut) : codec::orderKey(filter.value);
    switch (filter.op) {
    case FilterOp::Equal:
        raiseLower(scan, key, true);
        lowerUpper(scan, key, true);
        return !cut;
    case FilterOp::Less:
        raiseLower(scan, rangeStart(filter.value), true);
        lowerUpper(scan, key, cut);
        return !cut && !filter.value.isNaN();
    case FilterOp::LessOrEqual:
        raiseLower(scan, rangeStart(filter.value), true);
        lowerUpper(scan, key, true);
        return !cut && !filter.value.isNaN();
    case FilterOp::Greater:
        raiseLower(scan, key, cut);
        lowerUpper(scan, rankEnd(filter.value), false);
        return !cut && !filter.value.isNaN();
    case FilterOp::GreaterOrEqual:
        raiseLower(scan, key, true);
        lowerUpper(scan, rankEnd(filter.value), false);
        return !cut && !filter.value.isNaN();
    case FilterOp::In: {
        if (!scan.anyOf.empty())
            return false;
        bool exact = true;
        for (const Value &value : filter.value.toArray()) {
            bool valueCut = false;
            scan.anyOf.push_back(cutKeys ? walkKey(value, &valueCut) : codec::orderKey(value));
            // A null or NaN in the list matches nothing, though its rows are walked.
            exact = exact && !valueCut && !value.isNull() && !value.isNaN();
        }
        return exact;
    }
    case FilterOp::NotEqual:
        // Every present value but this one and null (nulls rank first): SQLite skips those rows
        // on the index itself. Rows with the first bytes of a long value may hold other values
        // too: those stay in.
        raiseLower(scan, rankEnd(Value()), true);
        if (cut)
            return false;
        scan.excluded.push_back(key);
        return true;
    case FilterOp::ArrayContains: return false;
    }
    return false;
}

} // namespace

namespace {

// A walk that leaves out one key (`!=`) as the two ranges either side of it, in walk order, so
// that SQLite never steps over the rows of the excluded value.
std::vector<Scan> notEqualParts(const Scan &scan)
{
    if (scan.excluded.size() != 1 || !scan.anyOf.empty())
        return {scan};
    const QByteArray &key = scan.excluded.front();
    Scan below = scan;
    below.excluded.clear();
    lowerUpper(below, key, false);
    Scan above = scan;
    above.excluded.clear();
    raiseLower(above, key, false);
    if (scan.descending)
        return {above, below};
    return {below, above};
}

bool isRangeOp(FilterOp op)
{
    return op == FilterOp::Equal || op == FilterOp::Less || op == FilterOp::LessOrEqual || op == FilterOp::Greater
        || op == FilterOp::GreaterOrEqual;
}

} // namespace

QueryRunner::QueryRunner(SqliteStore &store, const QueryPlan &plan) : m_store(store), m_plan(plan)
{
    if (!planComposite()) {
        refuseExemptFields();
        planScan();
    }
}

void QueryRunner::refuseExemptFields() const
{
    const std::unordered_set<QString> *exempt = m_store.exemptFields(m_plan.collection());
    if (!exempt)
        return;
    auto check = [&](const QStringList &segments) {
        for (qsizetype n = 1; n <= segments.size(); ++n) {
            const QString field = paths::joinFieldPath(segments.first(n));
            if (exempt->count(field))
                throw DocDbError(DocDbError::Code::FailedPrecondition,
                                 QStringLiteral("The query needs an index on %1, which %2 leaves out of its index")
                                     .arg(field, m_plan.collection()));
        }
    };
    for (const PlannedFilter &filter : m_plan.filters())
        check(filter.segments);
    for (const PlannedOrder &order : m_plan.orders())
        check(order.segments);
}

bool QueryRunner::planComposite()
{
    // Equality on the leading fields of a composite index, ordered by its last field (then by
    // id the same way): the index rows are the result, in order.
    const std::vector<PlannedOrder> &orders = m_plan.orders();
    if (orders.size() != 2 || orders[0].byId() || orders[1].descending != orders[0].descending)
        return false;
    const PlannedOrder &order = orders[0];
    for (const SqliteStore::CompositeIndex *index : m_store.composites(m_plan.collection())) {
        if (index->fields.size() < 2 || index->fields.back() != order.field)
            continue;
        QByteArray prefix;
        std::unordered_set<const PlannedFilter *> used;
        for (qsizetype f = 0; f + 1 < index->fields.size(); ++f) {
            const auto equal = std::find_if(m_plan.filters().begin(), m_plan.filters().end(), [&](const PlannedFilter &filter) {
                return filter.op == FilterOp::Equal && filter.field == index->fields[f];
            });
            if (equal == m_plan.filters().end()) {
                prefix.clear();
                break;
            }
            used.insert(&*equal);
            codec::appendOrderKey(prefix, equal->value);
        }
        if (prefix.isEmpty())
            continue;
        // Ranges on the ordered field narrow the walk further.
        Scan bounds;
        bool exact = !m_plan.start() && !m_plan.end();
        for (const PlannedFilter &filter : m_plan.filters()) {
            if (used.count(&filter))
                continue;
            const bool range = filter.op != FilterOp::In && filter.op != FilterOp::NotEqual && filter.op != FilterOp::ArrayContains;
            if (filter.field == order.field && range)
                exact = narrow(bounds, filter, false) && exact;
            else
                exact = false;
        }
        CompositeWalk walk;
        walk.index = index;
        walk.range.descending = order.descending;
        walk.range.lower = prefix + bounds.lower.value_or(QByteArray());
        walk.range.lowerInclusive = !bounds.lower || bounds.lowerInclusive;
        // Keys continue with a rank byte (at most 0x80), so prefix + 0xFF is past all of them.
        walk.range.upper = prefix + bounds.upper.value_or(QByteArray(1, '\xff'));
        walk.range.upperInclusive = bounds.upper && bounds.upperInclusive;
        walk.exact = exact;
        m_composite = std::move(walk);
        return true;
    }
    return false;
}

bool QueryRunner::planSelectiveFilter()
{
    // A filter on another field than the first order that few documents pass: walking its
    // range and sorting what it offers beats walking the order past every document that fails.
    constexpr int kFewRows = 2000;
    const PlannedOrder &first = m_plan.orders().front();
    for (const PlannedFilter &filter : m_plan.filters()) {
        const bool range = filter.op == FilterOp::Equal || filter.op == FilterOp::Less || filter.op == FilterOp::LessOrEqual
            || filter.op == FilterOp::Greater || filter.op == FilterOp::GreaterOrEqual;
        if (!range || filter.segments.isEmpty() || filter.field == first.field)
            continue;
        Scan scan;
        scan.field = filter.field;
        for (const PlannedFilter &same : m_plan.filters()) {
            if (same.field == filter.field && same.op != FilterOp::ArrayContains && same.op != FilterOp::In)
                narrow(scan, same);
        }
        int rows = 0;
        m_store.scanIndex(m_plan.collection(), scan, [&](const QString &, const QByteArray &) { return ++rows <= kFewRows; });
        if (rows > kFewRows)
            continue;
        m_scan = std::move(scan);
        m_streams = false;
        m_groupsByKey = false;
        m_exact = false;
        return true;
    }
    return false;
}

void QueryRunner::planScan()
{
    const QString &collection = m_plan.collection();
    const std::vector<PlannedOrder> &orders = m_plan.orders();
    const PlannedOrder &first = orders.front();
    if (!first.byId() && planSelectiveFilter())
        return;
    Scan scan;
    bool exact = true;
    const PlannedFilter *driverFilter = nullptr;

    if (!first.byId()) {
        scan.field = first.field;
        scan.descending = first.descending;
    } else {
        // Document-id order: an equality filter (or array-contains, or in) drives the walk.
        for (const FilterOp op : {FilterOp::Equal, FilterOp::ArrayContains, FilterOp::In}) {
            for (const PlannedFilter &filter : m_plan.filters()) {
                if (filter.op == op && !filter.segments.isEmpty() && !driverFilter) {
                    driverFilter = &filter;
                    scan.field = op == FilterOp::ArrayContains ? elementsField(filter.field) : filter.field;
                }
            }
        }
        if (!driverFilter)
            return; // read the collection in id order
        scan.descending = first.descending;
    }
    // Long values of the walked field share keys with others that start alike: rows of one key
    // are sorted by the documents' values then.
    const bool cutRows = m_store.hasOverflow(collection, scan.field);

    for (const PlannedFilter &filter : m_plan.filters()) {
        if (driverFilter) {
            if (&filter == driverFilter) {
                if (filter.op == FilterOp::In) {
                    exact = narrow(scan, filter) && exact;
                } else {
                    bool cut = false;
                    scan.anyOf.push_back(walkKey(filter.value, &cut));
                    exact = exact && !cut && !matchesNoElement(filter);
                }
                continue;
            }
        } else if (!filter.segments.isEmpty() && filter.field == scan.field) {
            exact = narrow(scan, filter) && exact;
            continue;
        }
        const bool single = filter.op == FilterOp::Equal || filter.op == FilterOp::ArrayContains;
        const QString field = filter.op == FilterOp::ArrayContains ? elementsField(filter.field) : filter.field;
        if (single && !filter.segments.isEmpty()) {
            bool cut = false;
            scan.required.emplace_back(field, walkKey(filter.value, &cut));
            exact = exact && !cut && !matchesNoElement(filter);
        } else {
            exact = false;
        }
    }

    // The cursors bound the walk on the first order. A cursor of that one value bounds it
    // exactly (a count then needs only the index); one with more values (a document cursor)
    // leaves the rest to the check of each document.
    auto bound = [&](const std::optional<PlannedBound> &cursor, bool isStart) {
        if (!cursor)
            return;
        if (first.byId() || cursor->values.empty()) {
            exact = false;
            return;
        }
        bool cut = false;
        const QByteArray key = walkKey(cursor->values.front(), &cut);
        const bool alone = cursor->values.size() == 1 && !cut;
        const bool inclusive = !alone || cursor->inclusive;
        (isStart != first.descending) ? raiseLower(scan, key, inclusive) : lowerUpper(scan, key, inclusive);
        exact = exact && alone;
    };
    bound(m_plan.start(), true);
    bound(m_plan.end(), false);

    const bool idTieBreakFollows = orders.size() == 2 && orders[1].descending == first.descending;
    if (driverFilter) {
        // Rows of one key come in document order; several keys (in) need a sort.
        m_streams = scan.anyOf.size() <= 1;
        exact = exact && orders.size() == 1;
    } else {
        m_streams = idTieBreakFollows && !cutRows;
        m_groupsByKey = !m_streams;
        exact = exact && orders.size() == 2;
    }
    m_exact = exact;
    m_scan = std::move(scan);
}

void QueryRunner::countRow()
{
    // Long enough that pausing costs nothing against the rows read, short enough (a few
    // milliseconds) that a read let in does not wait long.
    constexpr int kRowsBetweenPauses = 512;
    // A walk without a limit this long goes on over much of the file (a short one is not
    // worth mapping it). A limited one is a page of a longer read: each page would map the
    // file again and fault in the upper pages of its trees that the page cache keeps.
    constexpr int kRowsBeforeMapping = 256;
    if (!m_plan.limit() && ++m_rowsRead == kRowsBeforeMapping)
        m_mapped.emplace(m_store);
    if (m_pause && ++m_rowsSincePause == kRowsBetweenPauses) {
        m_rowsSincePause = 0;
        m_pause();
    }
}

bool QueryRunner::load(const QString &id, std::vector<FoundDocument> &into)
{
    countRow();
    const std::optional<QByteArray> bytes = m_store.document(m_plan.collection(), id);
    return bytes && accept(id, *bytes, into);
}

std::optional<Map> QueryRunner::decode(const QString &id, const QByteArray &bytes, const SkippableList *skip)
{
    try {
        return codec::decodeMap(bytes, skip);
    } catch (const DamagedDocumentError &error) {
        m_store.noteUnreadable(m_plan.collection() + QLatin1Char('/') + id, error.reason());
        return std::nullopt;
    }
}

bool QueryRunner::accept(const QString &id, const QByteArray &bytes, std::vector<FoundDocument> &into)
{
    std::optional<Map> data = decode(id, bytes, m_skip);
    if (!data || !m_plan.matches(id, *data))
        return false;
    into.push_back({id, std::move(*data)});
    return true;
}

std::vector<FoundDocument> QueryRunner::runFullScan(std::optional<std::size_t> limit)
{
    std::vector<FoundDocument> found;
    const bool idOrder = m_plan.orders().size() == 1 && !m_plan.orders().front().descending;
    m_store.scan(m_plan.collection(), [&](const QString &id, const QByteArray &bytes) {
        countRow();
        std::optional<Map> data = decode(id, bytes, nullptr);
        if (data && m_plan.matches(id, *data))
            found.push_back({id, std::move(*data)});
        return !(idOrder && limit && found.size() >= *limit);
    });
    if (!idOrder) {
        std::stable_sort(found.begin(), found.end(), [&](const FoundDocument &a, const FoundDocument &b) {
            return m_plan.compare(a.id, a.data, b.id, b.data) < 0;
        });
    }
    if (limit && found.size() > *limit)
        found.resize(*limit);
    return found;
}

std::vector<FoundDocument> QueryRunner::runScan(std::optional<std::size_t> limit)
{
    auto byQueryOrder = [&](const FoundDocument &a, const FoundDocument &b) {
        return m_plan.compare(a.id, a.data, b.id, b.data) < 0;
    };
    std::vector<FoundDocument> found;
    std::vector<FoundDocument> group;
    QByteArray groupKey;
    auto flushGroup = [&] {
        std::sort(group.begin(), group.end(), byQueryOrder);
        for (FoundDocument &doc : group)
            found.push_back(std::move(doc));
        group.clear();
    };
    auto full = [&] { return limit && found.size() >= *limit; };
    // A whole result in the walk's order (a listener's first one) is decoded on a few threads
    // while the walk reads on.
    std::optional<DecodeRuns> runs;
    if (m_streams && !m_groupsByKey && !limit && !m_skip)
        runs.emplace(m_plan);
    bool stopped = false;
    for (const Scan &part : notEqualParts(*m_scan)) {
        if (stopped)
            break;
        if (runs) {
            // Each document is read in the walk's own step, not looked up by its id.
            m_store.scanIndexDocuments(m_plan.collection(), part, [&](const QString &id, const QByteArray &bytes) {
                countRow();
                runs->add(id, QByteArray(bytes.constData(), bytes.size()));
                return true;
            });
            continue;
        }
        m_store.scanIndex(m_plan.collection(), part, [&](const QString &id, const QByteArray &key) {
            if (m_groupsByKey && key != groupKey) {
                flushGroup();
                groupKey = key;
                if (full()) {
                    stopped = true;
                    return false;
                }
            }
            load(id, m_groupsByKey || !m_streams ? group : found);
            if (m_streams && full()) {
                stopped = true;
                return false;
            }
            return true;
        });
    }
    flushGroup();
    if (runs) {
        found = runs->finish();
        for (const auto &[id, reason] : runs->unreadable())
            m_store.noteUnreadable(m_plan.collection() + QLatin1Char('/') + id, reason);
    }
    if (!m_streams && !m_groupsByKey)
        std::sort(found.begin(), found.end(), byQueryOrder);
    if (limit && found.size() > *limit)
        found.resize(*limit);
    return found;
}

std::vector<FoundDocument> QueryRunner::runComposite(std::optional<std::size_t> limit)
{
    std::vector<FoundDocument> found;
    std::unordered_set<QString> seen; // a row left by an unreadable copy may repeat a document
    m_store.scanComposite(m_plan.collection(), *m_composite->index, m_composite->range, [&](const QString &id) {
        if (seen.insert(id).second)
            load(id, found);
        return !(limit && found.size() >= *limit);
    });
    return found;
}

std::vector<FoundDocument> QueryRunner::run()
{
    std::optional<std::size_t> limit;
    if (m_plan.limit())
        limit = static_cast<std::size_t>(*m_plan.limit());
    std::vector<FoundDocument> found = m_composite ? runComposite(limit) : m_scan ? runScan(limit) : runFullScan(limit);
    m_mapped.reset(); // the walk is over: its pages need not stay in the program's memory
    return found;
}

void QueryRunner::forEach(const std::function<void(const QString &, const Map &)> &visit, const SkippableList *skip)
{
    const auto uses = [skip](const QStringList &segments) { return !segments.isEmpty() && segments.front() == skip->field; };
    const bool used = skip
        && (std::any_of(m_plan.filters().begin(), m_plan.filters().end(), [&](const PlannedFilter &f) { return uses(f.segments); })
            || std::any_of(m_plan.orders().begin(), m_plan.orders().end(), [&](const PlannedOrder &o) { return uses(o.segments); }));
    m_skip = used ? nullptr : skip;
    const bool walksInOrder = m_composite || (m_scan && m_streams && !m_groupsByKey);
    if (!walksInOrder) {
        for (const FoundDocument &doc : run())
            visit(doc.id, doc.data);
        return;
    }
    std::optional<std::size_t> limit;
    if (m_plan.limit())
        limit = static_cast<std::size_t>(*m_plan.limit());
    std::size_t visited = 0;
    std::vector<FoundDocument> one;
    // Shows and lets go of the document just found, if any; false once the limit is reached.
    const auto show = [&](bool found) {
        if (found) {
            visit(one.back().id, one.back().data);
            one.clear();
            ++visited;
        }
        return !(limit && visited >= *limit);
    };
    if (m_composite) {
        std::unordered_set<QString> seen; // as in runComposite
        m_store.scanComposite(m_plan.collection(), *m_composite->index, m_composite->range,
                              [&](const QString &id) { return !seen.insert(id).second || show(load(id, one)); });
        return;
    }
    // Each document is read in the walk's own step, not looked up by its id.
    bool more = true;
    for (const Scan &part : notEqualParts(*m_scan)) {
        m_store.scanIndexDocuments(m_plan.collection(), part, [&](const QString &id, const QByteArray &bytes) {
            countRow();
            return more = show(accept(id, bytes, one));
        });
        if (!more)
            break;
    }
}

std::int64_t QueryRunner::count()
{
    std::int64_t total = 0;
    if (m_composite && m_composite->exact)
        total = m_store.countComposite(m_plan.collection(), *m_composite->index, m_composite->range);
    else if (m_composite)
        total = static_cast<std::int64_t>(runComposite(std::nullopt).size());
    else if (m_scan && m_exact)
        for (const Scan &part : notEqualParts(*m_scan))
            total += m_store.countIndex(m_plan.collection(), part);
    else
        total = static_cast<std::int64_t>((m_scan ? runScan(std::nullopt) : runFullScan(std::nullopt)).size());
    if (m_plan.limit())
        total = std::min<std::int64_t>(total, *m_plan.limit());
    return total;
}

} // namespace tolvex::docdb

namespace tolvex::docdb {

AggregateQuerySnapshot QueryRunner::aggregate(const std::vector<AggregateField> &fields)
{
    // Beside a sum or an average, only the documents that hold every summed or averaged field
    // take part, in the count too (as the hosted database answers).
    bool countAsked = false;
    QStringList summed;
    for (const AggregateField &field : fields) {
        if (field.kind() == AggregateField::Kind::Count)
            countAsked = true;
        else if (!summed.contains(field.field()))
            summed << field.field();
    }
    if (summed.isEmpty())
        return AggregateQuerySnapshot(countAsked ? std::optional<std::int64_t>(count()) : std::nullopt, {});
    std::vector<std::pair<QString, NumericTotal>> totals;
    std::int64_t holding = 0;
    if (summed.size() == 1) {
        totals.emplace_back(summed.front(), total(summed.front(), &holding));
    } else {
        std::vector<QStringList> segments;
        for (const QString &field : summed)
            segments.push_back(paths::parseFieldPath(field));
        std::vector<ExactSum> sums(summed.size());
        for (const FoundDocument &found : run()) {
            std::vector<const Value *> values;
            for (const QStringList &path : segments) {
                if (const Value *value = paths::lookup(found.data, path))
                    values.push_back(value);
            }
            if (values.size() < segments.size())
                continue;
            ++holding;
            for (std::size_t i = 0; i < values.size(); ++i)
                sums[i].add(*values[i]);
        }
        for (qsizetype i = 0; i < summed.size(); ++i)
            totals.emplace_back(summed[i], sums[static_cast<std::size_t>(i)].result());
    }
    return AggregateQuerySnapshot(countAsked ? std::optional<std::int64_t>(holding) : std::nullopt, std::move(totals));
}

NumericTotal QueryRunner::total(const QString &field, std::int64_t *holding)
{
    const QStringList segments = paths::parseFieldPath(field);
    if (const std::optional<NumericTotal> fromIndex = totalFromIndex(paths::joinFieldPath(segments), holding))
        return *fromIndex;
    ExactSum sum;
    *holding = 0;
    for (const FoundDocument &found : run()) {
        if (const Value *value = paths::lookup(found.data, segments)) {
            ++*holding;
            sum.add(*value);
        }
    }
    return sum.result();
}

std::optional<NumericTotal> QueryRunner::totalFromIndex(const QString &field, std::int64_t *holding)
{
    // A composite index [equality fields..., range field?, summed field] holds one row for each
    // document with all of them, keyed by their values in turn: the rows of the equality values
    // and the range are the documents that have the summed field, and its value ends the key.
    if (m_plan.limit() || m_plan.start() || m_plan.end())
        return std::nullopt;
    for (const SqliteStore::CompositeIndex *index : m_store.composites(m_plan.collection())) {
        const QStringList &fields = index->fields;
        if (fields.size() < 2 || fields.back() != field)
            continue;
        QByteArray prefix;
        std::unordered_set<const PlannedFilter *> used;
        qsizetype equalities = 0;
        for (; equalities + 1 < fields.size(); ++equalities) {
            const auto equal = std::find_if(m_plan.filters().begin(), m_plan.filters().end(), [&](const PlannedFilter &filter) {
                return filter.op == FilterOp::Equal && filter.field == fields[equalities] && !used.count(&filter);
            });
            if (equal == m_plan.filters().end())
                break;
            used.insert(&*equal);
            codec::appendOrderKey(prefix, equal->value);
        }
        if (fields.size() - equalities > 2)
            continue;
        const std::optional<QString> rangeField = fields.size() - equalities == 2 ? std::optional<QString>(fields[equalities]) : std::nullopt;
        // Every other filter is a range on the range field, and that field is asked for (so a
        // document without it is not a match either); ordered fields are all in the index.
        Scan bounds;
        bool covered = true;
        bool rangeAsked = false;
        for (const PlannedFilter &filter : m_plan.filters()) {
            if (used.count(&filter))
                continue;
            if (rangeField && filter.field == *rangeField && isRangeOp(filter.op)) {
                narrow(bounds, filter, false);
                rangeAsked = true;
            } else {
                covered = false;
            }
        }
        for (const PlannedOrder &order : m_plan.orders()) {
            if (order.byId())
                continue;
            covered = covered && fields.contains(order.field);
            rangeAsked = rangeAsked || (rangeField && order.field == *rangeField);
        }
        if (!covered || (rangeField && !rangeAsked))
            continue;
        // The range field's key is followed by the summed field's: past a whole key of the
        // range field means "\xff" (a key's next byte is a rank byte, at most 0x80).
        SqliteStore::KeyRange range;
        range.lower = prefix;
        if (bounds.lower)
            range.lower += *bounds.lower + (bounds.lowerInclusive ? QByteArray() : QByteArray(1, '\xff'));
        range.lowerInclusive = true;
        range.upper = prefix + (bounds.upper ? *bounds.upper + (bounds.upperInclusive ? QByteArray(1, '\xff') : QByteArray())
                                             : QByteArray(1, '\xff'));
        range.upperInclusive = false;
        ExactSum sum;
        *holding = 0;
        m_store.scanCompositeKeys(m_plan.collection(), *index, range, [&](QByteArrayView key) {
            const qsizetype at = rangeField ? codec::orderKeyEnd(key, prefix.size()) : prefix.size();
            std::optional<std::int64_t> whole;
            if (at < 0)
                return;
            ++*holding; // one row for each document that holds the field
            if (const std::optional<double> number = codec::numberFromOrderKey(key, at, &whole))
                sum.add(*number, whole);
        });
        return sum.result();
    }
    return std::nullopt;
}

} // namespace tolvex::docdb

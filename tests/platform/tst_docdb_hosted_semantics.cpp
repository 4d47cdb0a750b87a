// The engine answers as the hosted database does: one table of queries and writes over awkward
// values (NaN, null, infinities, long values, deep nesting, several inequalities), answered by
// the engine (once, and live as the documents are written) and, where the hosted database's
// emulator is installed, by the emulator too. The two agree case by case, but for the deviations
// docs/hosted-services.md names, where the table holds both answers.

#include "platform/async/run_sync.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include "support/docdb_emulator.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace hosted_semantics {

// NaN compares unequal even to itself, so a NaN result has to be detected with std::isnan rather
// than ==. The value also serves hostedAnswer as the figure for an alias that a reply does not
// carry.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Beside the ids, count and sum alone: a count with the sum of "x" ("count N sum M"), a count
// with its average ("count N average M"), the sums of "x" and "y" together ("sum M sum N").
enum class Ask { Ids, Count, Sum, CountAndSum, CountAndAverage, TwoSums, Write };

// The answer "refused": a query or write the database will not take.
const QString kRefused = QStringLiteral("refused");

// The rows of the table fill these members by position, so a new member belongs at the end with a
// default, or every row has to change. The last two have defaults, which lets a query row stop
// after its answer; a write row puts {} for hostedAnswer to reach the map behind it.
struct SemanticsCase {
    const char *name;
    // The ids are plain literals, turned into QString by fromLatin1 where they are used, so they
    // must stay within Latin-1. The documents are written one at a time in this order, which
    // differs from the expected order in several rows, so an answer in insertion order would not
    // pass there.
    std::vector<std::pair<const char *, Map>> docs; // what the collection holds first
    std::vector<Filter> filters;
    std::vector<OrderBy> orders;
    // Picks the branch in both engineAnswer and hostedAnswer. A new kind of question needs a
    // branch in each, with the same wording of the answer, since the two are compared as text.
    Ask ask;
    // The ids in order, "count N", "sum N", "written", or kRefused.
    QString answer;
    // Where the hosted database answers otherwise by a deviation docs/hosted-services.md names: its answer.
    QString hostedAnswer{};
    Map written{}; // for Ask::Write
};

// {"x": value} under `id`.
std::pair<const char *, Map> doc(const char *id, const Value &x) { return {id, Map{{"x", x}}}; }

// Six numbers and a null, the numbers' edge cases among them.
std::vector<std::pair<const char *, Map>> edgeNumbers()
{
    // The rows expect the order NaN, minus infinity, the two zeros, one, infinity. Minus zero and
    // zero are equal as values, so their ids decide between them and "nzero" comes before "zero".
    // That is why "not one" reads "nan ninf nzero zero inf", with the null document left out.
    return {doc("nan", kNaN), doc("ninf", -kInf), doc("nzero", -0.0), doc("zero", 0), doc("one", 1), doc("inf", kInf),
            doc("null", Value())};
}

// {"a": {"a": ... {"a": 1}}} with `maps` maps under the top-level field.
Map nestedMaps(int maps)
{
    // Built from the inside out: the number is the innermost value and each turn of the loop wraps
    // one more map around it. With maps = 2 the result is {"a": {"a": {"a": 1}}}; with 0 it is
    // just {"a": 1}.
    Value inner(std::int64_t(1));
    for (int i = 0; i < maps; ++i)
        inner = Value(Map{{"a", inner}});
    // This outer map is the document itself and does not count towards the depth, so
    // nestedMaps(20) is the deepest one written and nestedMaps(21) is refused. Lists count like
    // maps: a list around nestedMaps(18) has depth 1 for the list, 1 for the map that was a
    // document, and 18 below it, 20 in all.
    return Map{{"a", inner}};
}

// Five such pairs recur in the table. By "a" and then "b" they run d4 (3,0), d1 (3,1), d3 (4,0),
// d2 (5,4), d5 (9,2). Under an explicit descending order on "b" they run d2, d5, d1, and then d3
// before d4: both have b = 0, and the larger "a" comes first there.
Map pair(int a, int b) { return Map{{"a", a}, {"b", b}}; }

// Documents with "x" a number, a text or null, and two without it.
std::vector<std::pair<const char *, Map>> someWithoutX()
{
    // Of these six documents four have "x", and two of those hold a number. Beside a sum or an
    // average the count is therefore 4, while the sum is 1 + 2.5 = 3.5 and the average 3.5 / 2 =
    // 1.75: the text and the null are counted as having the field but add nothing to the figures.
    return {doc("one", 1), doc("half", 2.5), doc("text", "s"), doc("null", Value()), {"y1", Map{{"y", 1}}}, {"y2", Map{{"y", 2}}}};
}

// Lists that hold null, NaN and numbers.
std::vector<std::pair<const char *, Map>> listsWithNullAndNaN()
{
    // The null and the NaN really are in the lists, so the empty answers to array-contains with
    // either value show how the filter treats them, not a lack of data. "n" also holds a 1, which
    // must still be found beside the null.
    return {{"n", Map{{"t", Array{Value(), 1}}}}, {"nan", Map{{"t", Array{kNaN}}}}, {"two", Map{{"t", Array{2}}}}};
}

// Microseconds are counted from 1970, so a time before that year is negative.
Map timeAt(std::int64_t micros) { return Map{{"at", Timestamp::fromMicros(micros)}}; }
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z.
constexpr std::int64_t kFirstTime = -62'135'596'800'000'000;
// Both limits are themselves accepted; one microsecond beyond either is refused. They lie far
// inside the 64-bit range, so the rows can add or subtract without overflow.
constexpr std::int64_t kLastTime = 253'402'300'799'999'999;

// The longest one-byte text a filter takes. The size rows fit a limit of 1,500 where a text costs
// its UTF-8 bytes plus one: 1,499 + 1 passes. Two texts of 749 in a list come to 2 × 750 = 1,500
// and pass, two of 750 come to 1,502 and are refused. Bytes cost just their length, so 1,500 of
// them pass.
const QString kLong = QString(1499, QLatin1Char('t'));
// One letter over: 1,500 + 1 = 1,501. The 750 two-byte letters come to the same size and are
// refused too, so the limit goes by bytes and not by letters. Among "in" values each is measured
// alone, which is why two texts of 800 pass together.
const QString kTooLong = QString(1500, QLatin1Char('t'));

// Returns a reference to the one table, so the references and indexes taken from it stay good for
// the whole run. The engine's data rows carry only an index into it.
const std::vector<SemanticsCase> &semanticsCases()
{
    using Op = FilterOp;
    // Built on the first call and not at start-up, by which time the namespace-level strings it
    // copies exist. An empty hostedAnswer means that both databases answer alike, so a deviation
    // can be recorded only with a text that is not empty. Names become test row names and mark the
    // mismatches, so each should tell its row apart.
    static const std::vector<SemanticsCase> table = {
        {"less than leaves NaN out", edgeNumbers(), {{"x", Op::Less, 1}}, {}, Ask::Ids, "ninf nzero zero"},
        {"at most leaves NaN out", edgeNumbers(), {{"x", Op::LessOrEqual, 1}}, {}, Ask::Ids, "ninf nzero zero one"},
        {"count below leaves NaN out", edgeNumbers(), {{"x", Op::Less, 1}}, {}, Ask::Count, "count 3"},
        {"count at most leaves NaN out", edgeNumbers(), {{"x", Op::LessOrEqual, 1}}, {}, Ask::Count, "count 4"},
        {"above minus infinity leaves NaN out", edgeNumbers(), {{"x", Op::Greater, -kInf}}, {}, Ask::Ids, "nzero zero one inf"},
        {"above NaN is nothing", edgeNumbers(), {{"x", Op::Greater, kNaN}}, {}, Ask::Ids, ""},
        {"count above NaN is nothing", edgeNumbers(), {{"x", Op::GreaterOrEqual, kNaN}}, {}, Ask::Count, "count 0"},
        {"below NaN is nothing", edgeNumbers(), {{"x", Op::Less, kNaN}}, {}, Ask::Ids, ""},
        {"equal to NaN", edgeNumbers(), {{"x", Op::Equal, kNaN}}, {}, Ask::Ids, "nan"},
        {"equal to null", edgeNumbers(), {{"x", Op::Equal, Value()}}, {}, Ask::Ids, "null"},
        {"not NaN", edgeNumbers(), {{"x", Op::NotEqual, kNaN}}, {}, Ask::Ids, "ninf nzero zero one inf"},
        {"not one", edgeNumbers(), {{"x", Op::NotEqual, 1}}, {}, Ask::Ids, "nan ninf nzero zero inf"},
        {"in NaN is nothing", edgeNumbers(), {{"x", Op::In, Array{kNaN}}}, {}, Ask::Ids, ""},
        {"count in NaN is nothing", edgeNumbers(), {{"x", Op::In, Array{kNaN}}}, {}, Ask::Count, "count 0"},
        {"in null and one leaves null out", edgeNumbers(), {{"x", Op::In, Array{Value(), 1}}}, {}, Ask::Ids, "one"},
        {"count in null and one", edgeNumbers(), {{"x", Op::In, Array{Value(), 1}}}, {}, Ask::Count, "count 1"},
        {"in zero takes minus zero", edgeNumbers(), {{"x", Op::In, Array{0}}}, {}, Ask::Ids, "nzero zero"},

        {"two inequalities order by both fields",
         {{"d1", pair(3, 1)}, {"d2", pair(5, 4)}, {"d3", pair(4, 0)}, {"d4", pair(3, 0)}, {"d5", pair(9, 2)}},
         {{"a", Op::Greater, 2}, {"b", Op::Less, 5}}, {}, Ask::Ids, "d4 d1 d3 d2 d5"},
        {"two inequalities order by field name, not filter order",
         {{"d1", pair(3, 1)}, {"d2", pair(5, 4)}, {"d3", pair(4, 0)}, {"d4", pair(3, 0)}, {"d5", pair(9, 2)}},
         {{"b", Op::Less, 5}, {"a", Op::Greater, 2}}, {}, Ask::Ids, "d4 d1 d3 d2 d5"},
        {"an unordered inequality follows the explicit order",
         {{"d1", pair(3, 1)}, {"d2", pair(5, 4)}, {"d3", pair(4, 0)}, {"d4", pair(3, 0)}, {"d5", pair(9, 2)}},
         {{"b", Op::Less, 5}, {"a", Op::Greater, 2}}, {{"b", true}}, Ask::Ids, "d2 d5 d1 d3 d4"},
        {"NaN falls in neither of two ranges",
         {{"n1", Map{{"a", 3}, {"b", kNaN}}}, {"n2", Map{{"a", kNaN}, {"b", 1}}}, {"d1", pair(3, 1)}},
         {{"a", Op::Greater, 2}, {"b", Op::Less, 5}}, {}, Ask::Ids, "d1"},
        {"not-equal orders too",
         {{"d1", pair(3, 1)}, {"d2", pair(5, 4)}, {"d3", pair(4, 0)}, {"d4", pair(3, 0)}, {"d5", pair(9, 2)}},
         {{"b", Op::Less, 5}, {"a", Op::NotEqual, 2}}, {}, Ask::Ids, "d4 d1 d3 d2 d5"},

        {"two array-contains filters on one field", {{"d", Map{{"t", Array{1, 2}}}}},
         {{"t", Op::ArrayContains, 1}, {"t", Op::ArrayContains, 2}}, {}, Ask::Ids, kRefused},
        {"two array-contains filters on two fields", {{"d", Map{{"t", Array{1}}, {"u", Array{2}}}}},
         {{"t", Op::ArrayContains, 1}, {"u", Op::ArrayContains, 2}}, {}, Ask::Ids, kRefused},
        {"array-contains null finds nothing", listsWithNullAndNaN(), {{"t", Op::ArrayContains, Value()}}, {}, Ask::Ids, ""},
        {"array-contains NaN finds nothing", listsWithNullAndNaN(), {{"t", Op::ArrayContains, kNaN}}, {}, Ask::Ids, ""},
        {"count array-contains null", listsWithNullAndNaN(), {{"t", Op::ArrayContains, Value()}}, {}, Ask::Count, "count 0"},
        {"count array-contains NaN", listsWithNullAndNaN(), {{"t", Op::ArrayContains, kNaN}}, {}, Ask::Count, "count 0"},
        {"array-contains one beside null", listsWithNullAndNaN(), {{"t", Op::ArrayContains, 1}}, {}, Ask::Ids, "n"},

        {"two not-equal filters on one field", edgeNumbers(), {{"x", Op::NotEqual, 1}, {"x", Op::NotEqual, 0}}, {}, Ask::Ids, kRefused},
        {"count with two not-equal filters", edgeNumbers(), {{"x", Op::NotEqual, 1}, {"x", Op::NotEqual, kNaN}}, {}, Ask::Count,
         kRefused},
        {"two not-equal filters on two fields", {{"d", pair(1, 2)}}, {{"a", Op::NotEqual, 2}, {"b", Op::NotEqual, 1}}, {}, Ask::Ids,
         kRefused},
        {"not-equal beside a range on its field", edgeNumbers(), {{"x", Op::NotEqual, 0}, {"x", Op::Greater, -kInf}}, {}, Ask::Ids,
         "one inf"},

        {"text of 1,499 bytes in a query", {{"d", Map{{"t", kLong}}}}, {{"t", Op::Equal, kLong}}, {}, Ask::Ids, "d"},
        {"text of 1,500 bytes in a query", {{"d", Map{{"t", kLong}}}}, {{"t", Op::Equal, kTooLong}}, {}, Ask::Ids, kRefused},
        {"long text in a range", {}, {{"t", Op::Less, kTooLong}}, {}, Ask::Ids, kRefused},
        {"long text in a not-equal", {}, {{"t", Op::NotEqual, kTooLong}}, {}, Ask::Count, kRefused},
        {"long text in an array-contains", {}, {{"t", Op::ArrayContains, kTooLong}}, {}, Ask::Ids, kRefused},
        {"long text among in values", {}, {{"t", Op::In, Array{1, kTooLong}}}, {}, Ask::Ids, kRefused},
        {"in values long only together", {}, {{"t", Op::In, Array{QString(800, QLatin1Char('a')), QString(800, QLatin1Char('b'))}}},
         {}, Ask::Ids, ""},
        {"bytes of 1,500 in a query", {}, {{"t", Op::Equal, Value::bytes(QByteArray(1500, 'b'))}}, {}, Ask::Ids, ""},
        {"bytes of 1,501 in a query", {}, {{"t", Op::Equal, Value::bytes(QByteArray(1501, 'b'))}}, {}, Ask::Ids, kRefused},
        {"list of 1,500 bytes in a query", {}, {{"t", Op::Equal, Array{QString(749, QLatin1Char('a')), QString(749, QLatin1Char('b'))}}},
         {}, Ask::Ids, ""},
        {"list of 1,502 bytes in a query", {}, {{"t", Op::Equal, Array{QString(750, QLatin1Char('a')), QString(750, QLatin1Char('b'))}}},
         {}, Ask::Ids, kRefused},
        {"map of 1,500 bytes in a query", {}, {{"t", Op::Equal, Map{{"k", QString(1497, QLatin1Char('m'))}}}}, {}, Ask::Ids, ""},
        {"map of 1,501 bytes in a query", {}, {{"t", Op::Equal, Map{{"k", QString(1498, QLatin1Char('m'))}}}}, {}, Ask::Ids, kRefused},
        {"text of 750 two-byte letters in a query", {}, {{"t", Op::Equal, QString(750, QChar(0x00e9))}}, {}, Ask::Ids, kRefused},
        // The hosted database keeps the first 1,500 bytes of a text in its order: texts alike that
        // far tie there and go by their ids.
        {"texts alike in their first 1,500 bytes",
         {{"p", Map{{"t", QString(1600, QLatin1Char('a')) + QLatin1Char('b')}}},
          {"q", Map{{"t", QString(1600, QLatin1Char('a')) + QLatin1Char('a')}}}},
         {}, {{"t", false}}, Ask::Ids, "q p", "p q"},

        {"twenty maps deep", {}, {}, {}, Ask::Write, "written", {}, nestedMaps(20)},
        {"twenty-one maps deep", {}, {}, {}, Ask::Write, kRefused, {}, nestedMaps(21)},
        {"twenty lists and maps deep", {}, {}, {}, Ask::Write, "written", {},
         Map{{"a", Array{Value(nestedMaps(18)), 1}}}},
        {"twenty-one lists and maps deep", {}, {}, {}, Ask::Write, kRefused, {}, Map{{"a", Array{Value(nestedMaps(19))}}}},

        {"the first time there is", {}, {}, {}, Ask::Write, "written", {}, timeAt(kFirstTime)},
        {"a time before the year 1", {}, {}, {}, Ask::Write, kRefused, {}, timeAt(kFirstTime - 1)},
        {"the last time there is", {}, {}, {}, Ask::Write, "written", {}, timeAt(kLastTime)},
        {"a time after the year 9999", {}, {}, {}, Ask::Write, kRefused, {}, timeAt(kLastTime + 1)},
        {"a time in a list after the year 9999", {}, {}, {}, Ask::Write, kRefused, {},
         Map{{"a", Array{Map{{"at", Timestamp::fromMicros(kLastTime + 1'000'000)}}}}}},
        {"a list directly in a list", {}, {}, {}, Ask::Write, kRefused, {}, Map{{"a", Array{1, Array{2}}}}},
        {"an empty list in a list", {}, {}, {}, Ask::Write, kRefused, {}, Map{{"a", Array{Array{}}}}},
        {"a list in a map in a list", {}, {}, {}, Ask::Write, "written", {}, Map{{"a", Array{Map{{"b", Array{1}}}}}}},

        {"count beside a sum counts documents with the field", someWithoutX(), {}, {}, Ask::CountAndSum, "count 4 sum 3.5"},
        {"count beside an average", someWithoutX(), {}, {}, Ask::CountAndAverage, "count 4 average 1.75"},
        {"sums of a field and of one nobody has", {doc("one", 1)}, {}, {}, Ask::TwoSums, "sum 0 sum 0"},
        {"sums of two fields take documents with both",
         {{"xy", Map{{"x", 1}, {"y", 2}}}, {"x", Map{{"x", 10}}}, {"y", Map{{"y", 20}}}, {"xs", Map{{"x", 3}, {"y", "s"}}}}, {}, {},
         Ask::TwoSums, "sum 4 sum 2"},
        {"count beside a sum with a filter", someWithoutX(), {{"y", Op::Greater, 1}}, {}, Ask::CountAndSum, "count 0 sum 0"},

        // The hosted database answers NaN for a sum over a NaN; the engine leaves NaN out.
        {"sum over a NaN", {doc("nan", kNaN), doc("one", 1), doc("two", 2.5)}, {}, {}, Ask::Sum, "sum 3.5", "sum NaN"},
    };
    return table;
}

// No ids give an empty string, which is how a row says that nothing is found.
QString joined(const QStringList &ids) { return ids.join(QLatin1Char(' ')); }

// NaN is spelled out because QString::number would write it as "nan" and miss the table's "sum
// NaN". Other sums get the default six significant digits, so 3.5 reads "3.5" and 4.0 reads "4"; a
// longer figure in a new row would be rounded on both sides.
QString sumText(double sum) { return std::isnan(sum) ? QStringLiteral("sum NaN") : QStringLiteral("sum ") + QString::number(sum); }

// ---- the engine

QString engineAnswer(DocumentDatabase &db, const QString &collection, const SemanticsCase &c)
{
    const CollectionRef docs = db.collection(collection);
    // The writes, the building of the query and its run all stand inside the try, so a refusal
    // gives the same answer whether it is thrown by where() or only when the query runs.
    try {
        // Each write is waited for before the next, so the query below sees all the documents.
        for (const auto &[id, data] : c.docs)
            runSync(docs.doc(QString::fromLatin1(id)).set(data));
        // A write case ends here and runs no query: that the write went through is the whole
        // answer.
        if (c.ask == Ask::Write) {
            runSync(docs.doc(QStringLiteral("w")).set(c.written));
            return QStringLiteral("written");
        }
        // where() and orderBy() hand back a query, so each result has to be assigned again or the
        // filter would be lost.
        Query query = docs;
        for (const Filter &filter : c.filters)
            query = query.where(filter.field, filter.op, filter.value);
        for (const OrderBy &order : c.orders)
            query = query.orderBy(order.field, order.descending);
        if (c.ask == Ask::Count)
            return QStringLiteral("count ") + QString::number(runSync(query.count()));
        // The sum is asked for alone here. The combined questions below cannot be put together
        // from separate calls, because the figures asked for together decide which documents are
        // taken.
        if (c.ask == Ask::Sum)
            return sumText(runSync(query.aggregate({AggregateField::sum(QStringLiteral("x"))}).get()).sum(QStringLiteral("x")));
        const QString x = QStringLiteral("x");
        // Count and sum go in one request on purpose. Over the six documents of someWithoutX the
        // count is 4 beside a sum of "x", since the two documents without that field drop out.
        if (c.ask == Ask::CountAndSum) {
            const AggregateQuerySnapshot figures = runSync(query.aggregate({AggregateField::count(), AggregateField::sum(x)}).get());
            return QStringLiteral("count %1 ").arg(figures.count()) + sumText(figures.sum(x));
        }
        if (c.ask == Ask::CountAndAverage) {
            const AggregateQuerySnapshot figures = runSync(query.aggregate({AggregateField::count(), AggregateField::average(x)}).get());
            // The average is optional, and none is written as 0. The emulator's side does the same
            // with a null average, so the two texts stay comparable.
            return QStringLiteral("count %1 average ").arg(figures.count()) + QString::number(figures.average(x).value_or(0));
        }
        // With both sums in one request only documents that have both fields take part. From {1,
        // 2}, {x: 10}, {y: 20} and {3, "s"} come x = 1 + 3 = 4 and y = 2; the 10 and the 20 are
        // left out, and the text adds nothing.
        if (c.ask == Ask::TwoSums) {
            const QString y = QStringLiteral("y");
            const AggregateQuerySnapshot figures = runSync(query.aggregate({AggregateField::sum(x), AggregateField::sum(y)}).get());
            return sumText(figures.sum(x)) + QLatin1Char(' ') + sumText(figures.sum(y));
        }
        const QuerySnapshot result = runSync(query.get());
        QStringList ids;
        for (const DocumentSnapshot &snapshot : result.docs())
            ids << snapshot.id();
        return joined(ids);
    } catch (const DocDbError &error) {
        // Only this code counts as the refusal the table means. Other codes give a "failed: " text
        // that equals no expected answer, so the test fails and shows the error's message.
        if (error.code() == DocDbError::Code::InvalidArgument)
            return kRefused;
        return QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
}

// The same query answered live: listened to before the documents are written, each write then
// tells whether its document is in the answer (the document checked against the filters).
QString liveEngineAnswer(DocumentDatabase &db, const QString &collection, const SemanticsCase &c)
{
    // Nothing is caught here, unlike in engineAnswer, so a refused query would throw out of the
    // test. The caller passes only cases that ask for ids and expect no refusal.
    const CollectionRef docs = db.collection(collection);
    Query query = docs;
    for (const Filter &filter : c.filters)
        query = query.where(filter.field, filter.op, filter.value);
    for (const OrderBy &order : c.orders)
        query = query.orderBy(order.field, order.descending);
    QStringList ids;
    // Each snapshot replaces the whole list, so what remains is the last answer, in its order. The
    // callback writes to ids by reference; ids is declared before the registration and so outlives
    // it.
    const ListenerRegistration live = query.listen([&ids](const QuerySnapshot &snapshot) {
        ids.clear();
        for (const DocumentSnapshot &document : snapshot.docs())
            ids << document.id();
    });
    for (const auto &[id, data] : c.docs)
        runSync(docs.doc(QString::fromLatin1(id)).set(data));
    // The writes being done does not mean that the listener has heard of them. The database is
    // first left to come to rest, then one pass of the event loop delivers what is still queued
    // for this thread; ids may be read only after both.
    runSync(db.whenIdle());
    QCoreApplication::processEvents();
    return joined(ids);
}

// ---- the hosted database, through its REST interface as a client library speaks it

QJsonObject restValue(const Value &value) { return test::DocDbEmulator::toRest(Map{{"v", value}}).value("v").toObject(); }

QJsonObject fieldRef(const QString &field) { return QJsonObject{{"fieldPath", field}}; }

// Gives one filter in the REST form, ready to stand alone or inside a composite filter.
QJsonObject restFilter(const Filter &filter)
{
    // Equality with null or NaN travels as a test of its own, as the client libraries send it.
    const bool special = filter.value.isNull() || filter.value.isNaN();
    // Only the value itself counts, and only for these two operators. Not-equal to NaN becomes
    // IS_NOT_NAN, but greater than NaN stays an ordinary field filter, and so does "in" with a
    // list that holds null, since the list is not null itself.
    if (special && (filter.op == FilterOp::Equal || filter.op == FilterOp::NotEqual)) {
        const char *test = filter.value.isNull() ? (filter.op == FilterOp::Equal ? "IS_NULL" : "IS_NOT_NULL")
                                                 : (filter.op == FilterOp::Equal ? "IS_NAN" : "IS_NOT_NAN");
        return QJsonObject{{"unaryFilter", QJsonObject{{"field", fieldRef(filter.field)}, {"op", test}}}};
    }
    // Indexed by the number of the FilterOp, so the names must stand in the order of that enum. An
    // operator added there needs its name at the same place here, or filters go out under the
    // wrong operator or read past the end.
    static const char *const kOps[] = {"EQUAL",        "NOT_EQUAL", "LESS_THAN", "LESS_THAN_OR_EQUAL", "GREATER_THAN",
                                       "GREATER_THAN_OR_EQUAL", "IN", "ARRAY_CONTAINS"};
    return QJsonObject{{"fieldFilter", QJsonObject{{"field", fieldRef(filter.field)},
                                                   {"op", kOps[static_cast<int>(filter.op)]},
                                                   {"value", restValue(filter.value)}}}};
}

// Only the orders a case spells out are sent. Those implied by its inequalities are left for the
// database to add, as the rows without an explicit order test just that.
QJsonObject structuredQuery(const QString &collectionId, const SemanticsCase &c)
{
    QJsonObject query{{"from", QJsonArray{QJsonObject{{"collectionId", collectionId}}}}};
    QJsonArray filters;
    for (const Filter &filter : c.filters)
        filters.append(restFilter(filter));
    // A single filter goes in bare, several are joined under AND, and with none the "where" key is
    // left out altogether.
    if (filters.size() == 1)
        query.insert("where", filters.first());
    else if (!filters.isEmpty())
        query.insert("where", QJsonObject{{"compositeFilter", QJsonObject{{"op", "AND"}, {"filters", filters}}}});
    QJsonArray orders;
    for (const OrderBy &order : c.orders)
        orders.append(QJsonObject{{"field", fieldRef(order.field)}, {"direction", order.descending ? "DESCENDING" : "ASCENDING"}});
    if (!orders.isEmpty())
        query.insert("orderBy", orders);
    return query;
}

// The counterpart of engineAnswer: it must word each answer exactly alike, as both are held
// against the same table.
QString hostedAnswer(const test::DocDbEmulator &emulator, const QString &collection, const SemanticsCase &c)
{
    for (const auto &[id, data] : c.docs)
        emulator.put(collection + QLatin1Char('/') + QString::fromLatin1(id), data);
    // The REST call names the parent document in its path and the collection in its body.
    // "users/u1/cases" is split into "/users/u1" and "cases".
    const QString parent = QLatin1Char('/') + collection.section(QLatin1Char('/'), 0, -2);
    const QString collectionId = collection.section(QLatin1Char('/'), -1);
    if (c.ask == Ask::Write) {
        const QJsonObject write{{"update", QJsonObject{{"name", emulator.documentName(collection + QStringLiteral("/w"))},
                                                      {"fields", test::DocDbEmulator::toRest(c.written)}}}};
        // The write under test goes through a commit whose reply is read here, since its status is
        // the answer. A status other than INVALID_ARGUMENT is returned as it is and matches no
        // row, so it shows up in the mismatch.
        const auto reply = emulator.call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}});
        return reply.ok() ? QStringLiteral("written") : reply.status == QLatin1String("INVALID_ARGUMENT") ? kRefused : reply.status;
    }
    test::DocDbEmulator::Reply reply;
    if (c.ask == Ask::Ids) {
        reply = emulator.call("POST", parent + QStringLiteral(":runQuery"), QJsonObject{{"structuredQuery", structuredQuery(collectionId, c)}});
    } else {
        // Aliases in the order of the answer's words: "n" the count, "a" and "b" the figures.
        const QJsonObject count{{"alias", "n"}, {"count", QJsonObject{}}};
        // The kind becomes the key of the object: over("a", "sum", "x") gives {"alias": "a",
        // "sum": {"field": {"fieldPath": "x"}}}.
        const auto over = [](const char *alias, const char *kind, const char *field) {
            return QJsonObject{{"alias", alias}, {kind, QJsonObject{{"field", fieldRef(QLatin1String(field))}}}};
        };
        QJsonArray aggregations;
        // Ids and Write are dealt with above, so default stands for TwoSums alone. A new kind of
        // question would fall into it unnoticed, here and in the switch over the reply.
        switch (c.ask) {
        case Ask::Count: aggregations = {count}; break;
        case Ask::Sum: aggregations = {over("a", "sum", "x")}; break;
        case Ask::CountAndSum: aggregations = {count, over("a", "sum", "x")}; break;
        case Ask::CountAndAverage: aggregations = {count, over("a", "avg", "x")}; break;
        default: aggregations = {over("a", "sum", "x"), over("b", "sum", "y")}; break;
        }
        const QJsonObject body{{"structuredAggregationQuery", QJsonObject{{"structuredQuery", structuredQuery(collectionId, c)},
                                                                         {"aggregations", aggregations}}}};
        reply = emulator.call("POST", parent + QStringLiteral(":runAggregationQuery"), body);
    }
    if (!reply.ok())
        return reply.status == QLatin1String("INVALID_ARGUMENT") ? kRefused : reply.status;
    QStringList ids;
    // A row with neither a document nor a result is passed over, so a reply without documents ends
    // as the empty answer.
    for (const QJsonValue &row : reply.list) {
        const QJsonObject object = row.toObject();
        if (object.contains("document")) {
            // The name is the document's full path; its last part is the id the table uses.
            ids << object.value("document").toObject().value("name").toString().section(QLatin1Char('/'), -1);
        } else if (object.contains("result")) {
            const Map fields = test::DocDbEmulator::fromRest(object.value("result").toObject().value("aggregateFields").toObject());
            // A figure may arrive as an integer or as a double. Both are turned into a double, so
            // a sum of 4 reads "4" either way.
            const auto number = [&fields](const char *alias) {
                const Value *result = fields.find(QLatin1String(alias));
                return !result ? kNaN : result->isInteger() ? double(result->toInt()) : result->toDouble();
            };
            // Sum and TwoSums ask for no count, so there this text is made from NaN; their
            // branches do not use it.
            const QString counted = QStringLiteral("count ") + QString::number(number("n"));
            switch (c.ask) {
            case Ask::Count: return counted;
            case Ask::Sum: return sumText(number("a"));
            case Ask::CountAndSum: return counted + QLatin1Char(' ') + sumText(number("a"));
            case Ask::CountAndAverage: {
                const Value *average = fields.find(QStringLiteral("a"));
                // An average that is null or absent reads as 0, in step with value_or(0) on the
                // engine's side.
                return counted + QStringLiteral(" average ") + QString::number(!average || average->isNull() ? 0 : number("a"));
            }
            default: return sumText(number("a")) + QLatin1Char(' ') + sumText(number("b"));
            }
        }
    }
    // For Ids this is the answer. An aggregation whose reply held no result also ends here with an
    // empty text, which no aggregation row expects.
    return joined(ids);
}

} // namespace hosted_semantics

using namespace hosted_semantics;

class TestDocdbHostedSemantics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before engine() because of its name and then calls engine() once for each
    // row. The column holds an index, as a plain int needs no metatype registration while the case
    // struct would.
    void engine_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < semanticsCases().size(); ++i)
            QTest::newRow(semanticsCases()[i].name) << static_cast<int>(i);
    }
    // Each row sets up its own environment, scope and database. They are destroyed in reverse
    // order, so the scope goes before the environment it was made in.
    void engine()
    {
        QFETCH(int, index);
        const SemanticsCase &c = semanticsCases()[static_cast<std::size_t>(index)];
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        // The id signed in here is the one in the collection paths below, "users/u1/...", so the
        // two have to change together.
        test::signInForRules(db, QStringLiteral("u1"));
        QCOMPARE(engineAnswer(db, QStringLiteral("users/u1/cases"), c), c.answer);
        // The live answer uses a collection of its own: the listener has to start before the
        // documents are written, and "cases" already holds them. Counts, sums and writes have no
        // live form here, and a refusal would not be caught.
        if (c.ask == Ask::Ids && c.answer != kRefused)
            QCOMPARE(liveEngineAnswer(db, QStringLiteral("users/u1/live"), c), c.answer);
    }

    // The same table at the hosted database's emulator: its answer is the engine's, or the one
    // the table records beside a deviation.
    void emulatorAnswersAlike()
    {
        // An emulator that is not installed skips the test, but one that is installed and does not
        // start fails it, so a broken set-up is not mistaken for an absent one.
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        emulator->openRules();
        QStringList mismatches;
        // The cases run in one loop and not as data rows, and mismatches are gathered instead of
        // ending the test, so a single run reports each case that differs.
        for (const SemanticsCase &c : semanticsCases()) {
            // All cases share one collection path, so without this the documents of an earlier
            // case would turn up in the answers of the next.
            emulator->clear();
            // For "sum over a NaN" this expects "sum NaN", where the engine is held to "sum 3.5".
            const QString expected = c.hostedAnswer.isEmpty() ? c.answer : c.hostedAnswer;
            const QString answer = hostedAnswer(*emulator, QStringLiteral("users/u1/cases"), c);
            if (answer != expected)
                mismatches << QString::fromLatin1(c.name) + QStringLiteral(": \"") + answer + QStringLiteral("\", not \"") + expected
                        + QLatin1Char('"');
        }
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
    }
};

// The guiless form sets up a QCoreApplication: enough for the event loop the live answers need,
// with no display required.
QTEST_GUILESS_MAIN(TestDocdbHostedSemantics)
#include "tst_docdb_hosted_semantics.moc"

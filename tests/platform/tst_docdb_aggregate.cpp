// Count, sum and average over a query: the same figures whether a declared composite index
// answers them or the matching documents are read, and live through a listener.

#include "platform/async/run_sync.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/query_plan.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace docdbaggregate_test {

// A value for the summed field: whole numbers, fractions, whole-valued doubles, other types,
// huge integers and NaN, which every path must treat alike.
Value amountValue(QRandomGenerator &rng)
{
    // Ten outcomes are drawn but only 0 to 7 have a case, so 8 and 9 both reach the default and
    // about a fifth of the amounts are hundredths, most of which binary cannot hold exactly.
    switch (rng.bounded(10)) {
    case 0: return Value(static_cast<long long>(rng.bounded(1000)));
    // Quarters from -500 to 499.75, which a double holds exactly and which bring negative amounts
    // into the sums.
    case 1: return Value(rng.bounded(4000) / 4.0 - 500.0);
    case 2: return Value(static_cast<double>(rng.bounded(50)));
    case 3: return Value(QStringLiteral("12"));
    case 4: return Value();
    // Three of these make 12e18, past the largest signed 64-bit integer (about 9.22e18), so a sum
    // kept in one would overflow.
    case 5: return Value(static_cast<long long>(4000000000000000000LL));
    case 6: return Value(std::nan(""));
    case 7: return Value(Timestamp::fromMicros(5));
    default: return Value(rng.bounded(100000) / 100.0);
    }
}

// What the figures should be, by evaluating every document.
struct Expected {
    std::int64_t count = 0;
    long double sum = 0;
    // The divisor of the average. It can be smaller than count: amounts 5, "12" and null give
    // count 3, sum 5, numbers 1 and so an average of 5.
    std::int64_t numbers = 0;
};

// Filters, sorts, cuts to the limit and then adds up, all in memory. Matching and order come from
// QueryPlan, so the test compares ways of getting the figures, not the meaning of the filters
// themselves.
Expected evaluate(const Query &query, const std::vector<DocumentSnapshot> &all)
{
    const QueryPlan plan(query);
    std::vector<const DocumentSnapshot *> matching;
    for (const DocumentSnapshot &doc : all) {
        if (plan.matches(doc.id(), doc.data()))
            matching.push_back(&doc);
    }
    // The limit keeps the first documents in query order, so sorting has to come before the cut.
    std::stable_sort(matching.begin(), matching.end(), [&](const auto *a, const auto *b) {
        return plan.compare(a->id(), a->data(), b->id(), b->data()) < 0;
    });
    // The cut comes before documents without an amount are skipped, so those use up places: with a
    // limit of 10 and two of the ten lacking the field, the count is 8.
    if (plan.limit() && matching.size() > static_cast<std::size_t>(*plan.limit()))
        matching.resize(static_cast<std::size_t>(*plan.limit()));
    Expected expected;
    for (const DocumentSnapshot *doc : matching) {
        // Beside the sum only the documents that hold the field take part, in the count too.
        if (!doc->data().find(QStringLiteral("amount")))
            continue;
        ++expected.count;
        const Value amount = doc->get(QStringLiteral("amount"));
        if (!amount.isNumber() || std::isnan(amount.toDouble()))
            continue;
        // Integers go straight to long double instead of through double, which could round large
        // ones.
        expected.sum += amount.isInteger() ? static_cast<long double>(amount.toInt()) : static_cast<long double>(amount.toDouble());
        ++expected.numbers;
    }
    return expected;
}

// Equal, or within rounding once the numbers are too big to add exactly.
bool sameSum(double actual, long double expected)
{
    // The tolerance is relative: near 4e18 it allows a difference of about 4 million, near 1000
    // only 1e-9. An expected sum of 0 leaves no tolerance, so the actual one must be exactly 0.
    // NaN fails both comparisons.
    return actual == static_cast<double>(expected) || std::fabs(actual - static_cast<double>(expected)) <= 1e-12 * std::fabs(static_cast<double>(expected));
}

} // namespace docdbaggregate_test

using namespace docdbaggregate_test;

class TestDocDbAggregate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Stores random documents, reads them back once, and for each query compares the database's
    // figures with what evaluate() computes from that copy.
    void figuresMatchEvaluation()
    {
        // Declared before the scope, so it is destroyed after it.
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        // The summed field stands last in each index, behind the fields the queries filter on: g
        // with a range of t, t alone, and g alone.
        db.declareIndex(QStringLiteral("sales"), {QStringLiteral("g"), QStringLiteral("t"), QStringLiteral("amount")});
        db.declareIndex(QStringLiteral("sales"), {QStringLiteral("t"), QStringLiteral("amount")});
        db.declareIndex(QStringLiteral("sales"), {QStringLiteral("g"), QStringLiteral("amount")});
        const CollectionRef c = db.collection(QStringLiteral("users/u1/sales"));
        // The fixed seed gives the same documents on every run. Adding or moving a draw changes
        // all the values after it.
        QRandomGenerator rng(915);
        WriteBatch batch = db.batch();
        for (int i = 0; i < 400; ++i) {
            Map doc;
            if (rng.bounded(10) != 0)
                doc.insert(QStringLiteral("g"), static_cast<long long>(rng.bounded(3)));
            // Mixes integers with halves such as 12.5, so range bounds must order the two kinds of
            // number together.
            if (rng.bounded(10) != 0)
                doc.insert(QStringLiteral("t"), rng.bounded(3) == 0 ? Value(rng.bounded(20) + 0.5) : Value(static_cast<long long>(rng.bounded(20))));
            if (rng.bounded(8) != 0)
                doc.insert(QStringLiteral("amount"), amountValue(rng));
            doc.insert(QStringLiteral("other"), static_cast<long long>(rng.bounded(2)));
            batch.set(c.doc(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'))), doc);
            if (batch.size() == 200) {
                runSync(batch.commit());
                batch = db.batch();
            }
        }
        // With 400 documents the batch fills at i = 199 and again at i = 399, so this commits an
        // empty one. It matters once the document count is no multiple of 200.
        runSync(batch.commit());
        // One document goes and another is rewritten after being indexed, so index entries left
        // behind would show in the figures.
        runSync(c.doc(QStringLiteral("s001")).remove());
        runSync(c.doc(QStringLiteral("s002")).set(Map{{"g", 1}, {"t", 4}, {"amount", 2.5}}));
        // Read after the last write, since evaluate() must see the same documents as the queries
        // below.
        const std::vector<DocumentSnapshot> all = runSync(c.get()).docs();

        std::vector<Query> queries = {c, c.where("other", FilterOp::Equal, 1), c.orderBy("amount").limit(50),
                                      c.where("amount", FilterOp::Greater, 10), c.orderBy("t").startAt(Array{5})};
        for (const int g : {0, 1, 2}) {
            queries.push_back(c.where("g", FilterOp::Equal, g));
            queries.push_back(c.where("g", FilterOp::Equal, g).where("t", FilterOp::GreaterOrEqual, 5).where("t", FilterOp::LessOrEqual, 12));
            // Open bounds: t = 5 is out and 5.5 in, 12 is in and 12.5 out. The query before it
            // includes both of its ends.
            queries.push_back(c.where("g", FilterOp::Equal, g).where("t", FilterOp::Greater, 5).where("t", FilterOp::Less, 12.5));
            queries.push_back(c.where("g", FilterOp::Equal, g).where("t", FilterOp::Equal, 7));
            queries.push_back(c.where("g", FilterOp::Equal, g).orderBy("t", true));
            // No declared index contains "other", so an index on g alone cannot settle which
            // documents match.
            queries.push_back(c.where("g", FilterOp::Equal, g).where("other", FilterOp::Equal, 0));
            queries.push_back(c.where("g", FilterOp::Equal, g).where("t", FilterOp::Less, 9).limit(10));
        }
        queries.push_back(c.where("t", FilterOp::GreaterOrEqual, 3).where("t", FilterOp::Less, 15));
        queries.push_back(c.where("t", FilterOp::Greater, 18));
        queries.push_back(c.orderBy("t"));

        for (const Query &query : queries) {
            const Expected expected = evaluate(query, all);
            const AggregateQuerySnapshot figures = runSync(
                query.aggregate({AggregateField::count(), AggregateField::sum("amount"), AggregateField::average("amount")}).get());
            QCOMPARE(figures.count(), expected.count);
            // On failure, 17 significant digits identify the double exactly.
            QVERIFY2(sameSum(figures.sum("amount"), expected.sum), qPrintable(QString::number(figures.sum("amount"), 'g', 17)));
            // With no numeric amount there is no average at all, rather than 0, and the division
            // below is never reached.
            if (expected.numbers == 0)
                QVERIFY(!figures.average("amount"));
            else
                QVERIFY(sameSum(*figures.average("amount"), expected.sum / expected.numbers));
        }
    }

    void manyFractionsAddUpToThePaisa()
    {
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        db.declareIndex(QStringLiteral("bills"), {QStringLiteral("createdAt"), QStringLiteral("total")});
        const CollectionRef c = db.collection(QStringLiteral("users/u1/bills"));
        WriteBatch batch = db.batch();
        // The times run from 0 to 499 microseconds, so the range from 0 below takes in all 500
        // bills and both queries must give 50.
        for (int i = 0; i < 500; ++i)
            batch.set(c.doc(QStringLiteral("b%1").arg(i)), Map{{"createdAt", Timestamp::fromMicros(i)}, {"total", 0.1}});
        runSync(batch.commit());
        const Query month = c.where("createdAt", FilterOp::GreaterOrEqual, Timestamp::fromMicros(0));
        // 0.1 has no exact binary form. QCOMPARE allows doubles a relative difference of about
        // 1e-12, here 5e-11, so error building up over 500 additions must stay below that.
        QCOMPARE(runSync(month.aggregate({AggregateField::sum("total")}).get()).sum("total"), 50.0);
        QCOMPARE(runSync(c.aggregate({AggregateField::sum("total")}).get()).sum("total"), 50.0); // read from the documents
        // What was not asked for answers nothing.
        const AggregateQuerySnapshot onlyCount = runSync(c.aggregate({AggregateField::count()}).get());
        QCOMPARE(onlyCount.count(), 500);
        QCOMPARE(onlyCount.sum("total"), 0.0);
        QVERIFY(!onlyCount.average("total"));
    }

    void listenerFollowsChanges()
    {
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        db.declareIndex(QStringLiteral("bills"), {QStringLiteral("method"), QStringLiteral("createdAt"), QStringLiteral("total")});
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        runSync(bills.doc("a").set(Map{{"method", "cash"}, {"createdAt", Timestamp::fromMicros(10)}, {"total", 100}}));
        const AggregateQuery cash = bills.where("method", FilterOp::Equal, "cash")
                                        .where("createdAt", FilterOp::GreaterOrEqual, Timestamp::fromMicros(0))
                                        .aggregate({AggregateField::count(), AggregateField::sum("total")});
        // The callback holds this by reference, so it has to outlive the registration. Its size is
        // the number of deliveries.
        std::vector<AggregateQuerySnapshot> seen;
        ListenerRegistration registration = cash.listen([&](const AggregateQuerySnapshot &figures) { seen.push_back(figures); });
        // Waiting for the first delivery before writing again keeps bill "b" out of it, so the
        // counts that follow are certain.
        QTRY_COMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen.back().sum("total"), 100.0);

        runSync(bills.doc("b").set(Map{{"method", "cash"}, {"createdAt", Timestamp::fromMicros(20)}, {"total", 50.5}}));
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen.back().count(), 2);
        QCOMPARE(seen.back().sum("total"), 150.5);

        // A change that leaves the figures as they were (a bill of another method, one without a
        // total, which takes no part beside the sum), and one to another collection, are not delivered.
        runSync(bills.doc("c").set(Map{{"method", "upi"}, {"createdAt", Timestamp::fromMicros(30)}, {"total", 70}}));
        runSync(bills.doc("d").set(Map{{"method", "cash"}, {"createdAt", Timestamp::fromMicros(40)}}));
        runSync(db.collection(QStringLiteral("users/u1/expenses")).doc("e").set(Map{{"total", 5}}));
        test::waitForIdle(db); // the listener has heard both changes, if it was to hear them
        // A plain comparison after the wait: a polling one would pass at once, before an unwanted
        // delivery could arrive.
        QCOMPARE(seen.size(), std::size_t(2));

        // Bill "a" leaves the query by its new method, so 150.5 falls to 50.5. The count is 1, not
        // 2, because "d" still matches but has no total.
        runSync(bills.doc("a").update(Map{{"method", "upi"}}));
        QTRY_COMPARE(seen.size(), std::size_t(3));
        QCOMPARE(seen.back().count(), 1);
        QCOMPARE(seen.back().sum("total"), 50.5);

        registration.remove();
        // This would empty the figures, so a listener still active would deliver a fourth time.
        runSync(bills.doc("b").remove());
        test::waitForIdle(db);
        QCOMPARE(seen.size(), std::size_t(3));
    }
};

// Runs the slots under a QCoreApplication, which supplies the event loop that the QTRY checks spin
// without needing a display.
QTEST_GUILESS_MAIN(TestDocDbAggregate)
#include "tst_docdb_aggregate.moc"

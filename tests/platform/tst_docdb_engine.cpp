// The SQLite engine under the document database, its results: live results and figures follow
// every edit, the index and a keyed search answer exactly what a plain evaluation answers, and
// listeners follow random writes.

#include "backend/docdb/embedded_database.h"
#include "backend/docdb/embedded_upstream.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/decode_runs.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/docdb/gathered_log_writes.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/result_docs.h"
#include "platform/docdb/upstream.h"
#include "platform/docdb/value_codec.h"
#include "platform/state/app_scope.h"

#include "support/heap_probe.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"
#include "platform/docdb_engine_fixture.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <unordered_set>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;
using namespace tolvex::test::docdb_engine;

namespace {

// What the query should answer, by evaluating every document of the collection.
QStringList bruteForce(const Query &query, const std::vector<DocumentSnapshot> &all)
{
    const QueryPlan plan(query);
    std::vector<const DocumentSnapshot *> matching;
    for (const auto &doc : all) {
        if (plan.matches(doc.id(), doc.data()))
            matching.push_back(&doc);
    }
    std::stable_sort(matching.begin(), matching.end(), [&](const auto *a, const auto *b) {
        return plan.compare(a->id(), a->data(), b->id(), b->data()) < 0;
    });
    QStringList ids;
    for (const auto *doc : matching) {
        if (plan.limit() && ids.size() >= *plan.limit())
            break;
        ids << doc->id();
    }
    return ids;
}

Value randomScalar(QRandomGenerator &rng)
{
    switch (rng.bounded(9)) {
    case 0: return Value();
    case 1: return Value(rng.bounded(2) == 1);
    case 2: return Value(static_cast<long long>(rng.bounded(6)));
    case 3: return Value(rng.bounded(6) + 0.5);
    case 4: return Value(static_cast<double>(rng.bounded(6))); // equal to an integer
    case 5: return Value(Timestamp::fromMicros(rng.bounded(5) * 1000));
    case 6: return Value(QString(QLatin1Char('a' + rng.bounded(4))));
    case 7:
        // Too long to keep whole in the index; some alike in more than the bytes it keeps.
        if (rng.bounded(2) == 0)
            return Value(QString(300, QLatin1Char('z' - rng.bounded(2))));
        return Value(QString(270, QLatin1Char('y')) + QLatin1Char('a' + rng.bounded(3)));
    default: return Value(Array{static_cast<long long>(rng.bounded(3))});
    }
}

// Decides as the embedded upstream does, until the lists of the shop's bills are withdrawn
// without a word: as rights held elsewhere than in the documents change.
class ListWithdrawingUpstream : public Upstream {
public:
    explicit ListWithdrawingUpstream(std::shared_ptr<backend::docdb::EmbeddedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override
    {
        if (withdrawn.load() && request.op == AccessOp::List)
            throw DocDbError(DocDbError::Code::PermissionDenied, QStringLiteral("withdrawn for the test"));
        m_inner->checkAccess(auth, request);
    }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override { co_return co_await m_inner->deliver(batch); }
    std::atomic<bool> withdrawn = false;

private:
    std::shared_ptr<backend::docdb::EmbeddedUpstream> m_inner;
};

} // namespace

class TestDocDbEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A live result edited as a commit edits it (a batch of new documents spread over it, some
    // replaced, some gone) holds what a plain list edited the same way holds, the copy that a
    // delivered snapshot keeps stays as it was, and most documents stay shared with that copy.
    void liveResultEditsShareTheUntouchedDocuments()
    {
        auto doc = [](int n) {
            return DocumentSnapshot(DocumentRef(nullptr, QStringLiteral("things/d%1").arg(n)),
                                    std::make_shared<const Map>(Map{{QStringLiteral("n"), static_cast<long long>(n)}}),
                                    SnapshotMetadata{});
        };
        auto idsOf = [](const ResultDocs &docs) {
            QStringList ids;
            docs.forEach([&ids](const DocumentSnapshot &d) { ids << d.id(); });
            return ids;
        };
        std::vector<DocumentSnapshot> plain;
        for (int n = 0; n < 40000; ++n)
            plain.push_back(doc(n));
        ResultDocs live(plain);
        QRandomGenerator rng(41);
        int next = 40000;
        for (int round = 0; round < 3; ++round) {
            const ResultDocs delivered = live; // what the last snapshot holds
            const QStringList deliveredIds = idsOf(delivered);
            for (int k = 0; k < 200; ++k) {
                const std::size_t at = rng.bounded(quint32(plain.size() + 1));
                plain.insert(plain.begin() + std::ptrdiff_t(at), doc(next));
                live.insert(at, doc(next++));
            }
            for (int k = 0; k < 20; ++k) {
                const std::size_t at = rng.bounded(quint32(plain.size()));
                plain[at] = doc(next);
                live.replace(at, doc(next++));
                const std::size_t gone = rng.bounded(quint32(plain.size()));
                plain.erase(plain.begin() + std::ptrdiff_t(gone));
                live.erase(gone);
            }
            // A batch at once, as a commit of new documents adds it: places in the result as
            // it stands, some equal, some at the very end.
            std::vector<std::size_t> places;
            for (int k = 0; k < 100; ++k)
                places.push_back(k % 40 == 0 ? plain.size() : rng.bounded(quint32(plain.size() + 1)));
            places.push_back(places[7]);
            std::sort(places.begin(), places.end());
            std::vector<std::pair<std::size_t, DocumentSnapshot>> entering;
            for (std::size_t k = 0; k < places.size(); ++k) {
                plain.insert(plain.begin() + std::ptrdiff_t(places[k] + k), doc(next));
                entering.emplace_back(places[k], doc(next++));
            }
            live.insertAll(std::move(entering));
            QCOMPARE(live.size(), plain.size());
            QStringList plainIds;
            for (const DocumentSnapshot &d : plain)
                plainIds << d.id();
            QCOMPARE(idsOf(live), plainIds);
            for (std::size_t i = 0; i < plain.size(); i += 997)
                QCOMPARE(live.at(i).id(), plain[i].id());
            QCOMPARE(live.back().id(), plain.back().id());
            QCOMPARE(idsOf(delivered), deliveredIds);

            std::unordered_set<const DocumentSnapshot *> kept;
            delivered.forEach([&kept](const DocumentSnapshot &d) { kept.insert(&d); });
            std::size_t shared = 0;
            live.forEach([&](const DocumentSnapshot &d) { shared += kept.count(&d); });
            QVERIFY2(shared > delivered.size() * 2 / 3,
                     qPrintable(QStringLiteral("%1 of %2 shared").arg(QString::number(shared), QString::number(delivered.size()))));
        }
        // With no snapshot left holding its chunks, a batch moves the documents it passes.
        std::vector<std::pair<std::size_t, DocumentSnapshot>> entering;
        for (std::size_t k = 0; k < 500; ++k) {
            const std::size_t place = k * (plain.size() - 500) / 500;
            plain.insert(plain.begin() + std::ptrdiff_t(place + k), doc(next));
            entering.emplace_back(place, doc(next++));
        }
        live.insertAll(std::move(entering));
        QStringList plainIds;
        for (const DocumentSnapshot &d : plain)
            plainIds << d.id();
        QCOMPARE(idsOf(live), plainIds);
    }

    // Whether each document has pending writes follows every kind of edit of a live result as a
    // plain list edited the same way shows it, through every way of reading it; the copies held
    // as delivered snapshots keep theirs; marking a document of a held result copies nothing.
    // Figures kept up to date from the changed documents alone are still checked: a listener
    // that may no longer read the list stops with the refusal instead of counting on.
    void liveFiguresAreCheckedAtEveryChange()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        auto upstream = std::make_shared<ListWithdrawingUpstream>(
            std::make_shared<backend::docdb::EmbeddedUpstream>(backend::docdb::ledgerPathFor(path)));
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        runSync(bills.doc("a").set(Map{{"total", 1}}));
        std::vector<std::int64_t> counts;
        int refusals = 0;
        ListenerRegistration registration = bills.aggregate({AggregateField::count()})
                                                .listen([&](const AggregateQuerySnapshot &figures) { counts.push_back(figures.count()); },
                                                        [&](const DocDbError &error) {
                                                            QCOMPARE(error.code(), DocDbError::Code::PermissionDenied);
                                                            ++refusals;
                                                        });
        QTRY_COMPARE(counts, std::vector<std::int64_t>{1});
        upstream->withdrawn = true;
        runSync(bills.doc("b").set(Map{{"total", 2}}));
        QTRY_COMPARE(refusals, 1);
        test::waitForIdle(db);
        QCOMPARE(counts, std::vector<std::int64_t>{1});
    }

    void pendingMarksFollowEveryEdit()
    {
        QRandomGenerator rng(64);
        int next = 0;
        auto doc = [&](bool pending) {
            const int n = next++;
            return DocumentSnapshot(DocumentRef(nullptr, QStringLiteral("things/d%1").arg(n)),
                                    std::make_shared<const Map>(Map{{QStringLiteral("n"), static_cast<long long>(n)}}),
                                    SnapshotMetadata{pending, n % 3 == 0});
        };
        auto coin = [&rng](int oneIn) { return rng.bounded(oneIn) == 0; };
        auto agree = [](const ResultDocs &docs, const std::vector<DocumentSnapshot> &expected, const QString &step) {
            if (QTest::currentTestFailed())
                return;
            auto same = [](const DocumentSnapshot &a, const DocumentSnapshot &b) {
                return a.reference().path() == b.reference().path() && a.sharedData() == b.sharedData() && a.metadata() == b.metadata();
            };
            QCOMPARE(docs.size(), expected.size());
            std::vector<bool> walked; // each document as the walk handed it out
            docs.forEach([&](const DocumentSnapshot &d) { walked.push_back(walked.size() < expected.size() && same(d, expected[walked.size()])); });
            QCOMPARE(walked.size(), expected.size());
            const std::vector<DocumentSnapshot> flat = docs.flatten();
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const bool pending = expected[k].metadata().hasPendingWrites;
                if (!walked[k] || !same(flat[k], expected[k]) || !same(docs.snapshotAt(k), expected[k]) || docs.pendingAt(k) != pending)
                    QFAIL(qPrintable(step + QStringLiteral(": document %1 (%2, %3) reads otherwise")
                                                .arg(QString::number(k), expected[k].id(), pending ? QStringLiteral("pending") : QStringLiteral("settled"))));
            }
        };
        std::vector<DocumentSnapshot> plain;
        for (int k = 0; k < 500; ++k)
            plain.push_back(doc(coin(4)));
        ResultDocs live(plain);
        agree(live, plain, QStringLiteral("built"));
        std::vector<std::pair<ResultDocs, std::vector<DocumentSnapshot>>> held; // snapshots delivered, as they were
        for (int round = 0; round < 6; ++round) {
            held.emplace_back(round % 2 ? live.forSnapshot() : live, plain);
            // One at a time; the same place again and again fills a chunk until it splits.
            const std::size_t hotSpot = rng.bounded(quint32(plain.size()));
            for (int k = 0; k < 300; ++k) {
                const std::size_t at = k % 2 ? hotSpot + rng.bounded(3) : rng.bounded(quint32(plain.size() + 1));
                plain.insert(plain.begin() + std::ptrdiff_t(at), doc(coin(3)));
                live.insert(at, plain[at]);
            }
            agree(live, plain, QStringLiteral("inserted, round %1").arg(round));
            for (int k = 0; k < 200; ++k) {
                const std::size_t at = rng.bounded(quint32(plain.size()));
                if (k % 2) {
                    plain[at] = doc(coin(2));
                    live.replace(at, plain[at]);
                } else {
                    const bool pending = coin(2);
                    plain[at] = DocumentSnapshot(plain[at].reference(), plain[at].sharedData(),
                                                 SnapshotMetadata{pending, plain[at].metadata().isFromCache});
                    live.setPending(at, pending);
                }
            }
            agree(live, plain, QStringLiteral("replaced and marked, round %1").arg(round));
            for (int k = 0; k < 250; ++k) {
                const std::size_t gone = k % 5 ? rng.bounded(quint32(plain.size())) : std::min(hotSpot, plain.size() - 1);
                plain.erase(plain.begin() + std::ptrdiff_t(gone));
                live.erase(gone);
            }
            agree(live, plain, QStringLiteral("erased, round %1").arg(round));
            // A batch at once, many of it into one place (more than one chunk holds).
            std::vector<std::size_t> places(150);
            for (std::size_t k = 0; k < places.size(); ++k)
                places[k] = k % 2 ? hotSpot : rng.bounded(quint32(plain.size() + 1));
            std::sort(places.begin(), places.end());
            std::vector<std::pair<std::size_t, DocumentSnapshot>> entering;
            for (std::size_t k = 0; k < places.size(); ++k) {
                plain.insert(plain.begin() + std::ptrdiff_t(places[k] + k), doc(coin(2)));
                entering.emplace_back(places[k], plain[places[k] + k]);
            }
            live.insertAll(std::move(entering));
            agree(live, plain, QStringLiteral("batch, round %1").arg(round));
            for (std::size_t h = 0; h < held.size(); ++h)
                agree(held[h].first, held[h].second, QStringLiteral("held snapshot %1, round %2").arg(QString::number(h), QString::number(round)));
        }
        // Acknowledged while a snapshot holds every chunk: only the marks change.
        const ResultDocs delivered = live.forSnapshot();
        const std::vector<DocumentSnapshot> deliveredPlain = plain;
        std::vector<const DocumentSnapshot *> storedBefore;
        delivered.forEachStored([&](const DocumentSnapshot &d, bool) { storedBefore.push_back(&d); });
        for (std::size_t k = 0; k < plain.size(); ++k) {
            if (plain[k].metadata().hasPendingWrites) {
                plain[k] = DocumentSnapshot(plain[k].reference(), plain[k].sharedData(), SnapshotMetadata{false, plain[k].metadata().isFromCache});
                live.setPending(k, false);
            }
        }
        agree(live, plain, QStringLiteral("acknowledged"));
        agree(delivered, deliveredPlain, QStringLiteral("held while acknowledged"));
        std::size_t k = 0;
        std::size_t moved = 0;
        live.forEachStored([&](const DocumentSnapshot &d, bool) { moved += &d != storedBefore[k++]; });
        QCOMPARE(moved, std::size_t(0));
        // Emptied and grown again, both ways.
        while (!plain.empty()) {
            plain.pop_back();
            live.erase(live.size() - 1);
        }
        plain = {doc(true), doc(false), doc(true)};
        live.insertAll({{0, plain[0]}, {0, plain[1]}});
        live.insert(2, plain[2]);
        agree(live, plain, QStringLiteral("grown again"));
    }

    // A search that starts from a place already known to come before what it looks for finds
    // what a search of the whole result finds, wherever that place and the answer stand.
    void searchFromAKnownPlaceFindsWhatAFullSearchFinds()
    {
        std::vector<DocumentSnapshot> docs;
        for (int n = 0; n < 3000; ++n)
            docs.emplace_back(DocumentRef(nullptr, QStringLiteral("things/d%1").arg(n)),
                              std::make_shared<const Map>(Map{{QStringLiteral("n"), static_cast<long long>(2 * n)}}), SnapshotMetadata{});
        ResultDocs live(docs);
        live.insert(1000, docs[500]); // chunks of uneven sizes
        live.erase(1000);
        auto valueOf = [](const DocumentSnapshot &doc) { return doc.data().find(QStringLiteral("n"))->toInt(); };
        QRandomGenerator rng(5);
        std::size_t from = 0;
        for (long long wanted = -1; wanted <= 6001; wanted += 1 + rng.bounded(400)) {
            const std::size_t expected = live.partitionPoint([&](const DocumentSnapshot &d) { return valueOf(d) < wanted; });
            QCOMPARE(expected, std::size_t(std::min<long long>(std::max<long long>(wanted + 1, 0) / 2, 3000)));
            const std::size_t found = live.partitionPoint([&](const DocumentSnapshot &d) { return valueOf(d) < wanted; }, from);
            QCOMPARE(found, expected);
            from = rng.bounded(quint32(found + 1)); // anywhere at or before the last answer
        }
    }

    // A result that keeps its chunks' last ordered values as keys answers every search as the
    // plain search of its documents does, through each kind of edit (a value changed in place
    // at a chunk's end among them), with ties on the key settled by the documents, and in the
    // copy that a delivered snapshot keeps while the result goes on changing.
    void keyedSearchFindsWhatAPlainSearchFinds()
    {
        // Ordered by (n, k): n repeats, k settles the ties.
        auto doc = [](long long n, long long k) {
            return DocumentSnapshot(DocumentRef(nullptr, QStringLiteral("things/d%1").arg(k)),
                                    std::make_shared<const Map>(Map{{QStringLiteral("k"), k}, {QStringLiteral("n"), n}}),
                                    SnapshotMetadata{});
        };
        using Place = std::pair<long long, long long>;
        auto placeOf = [](const DocumentSnapshot &d) {
            return Place{d.data().find(QStringLiteral("n"))->toInt(), d.data().find(QStringLiteral("k"))->toInt()};
        };
        std::vector<DocumentSnapshot> plain;
        long long next = 0;
        for (long long n = 0; n < 3000; n += 10) {
            for (int tie = 0; tie < 1 + int(n % 7); ++tie)
                plain.push_back(doc(n, next++));
        }
        ResultDocs live(plain);
        live.keyBy({QStringLiteral("n")});
        QRandomGenerator rng(11);
        auto searchesAgree = [&](const ResultDocs &docs, const std::vector<DocumentSnapshot> &expected, const QString &step) {
            if (QTest::currentTestFailed())
                return;
            std::vector<Place> wanted;
            for (std::size_t i = 0; i < expected.size(); i += 1 + rng.bounded(5)) {
                const Place at = placeOf(expected[i]);
                wanted.insert(wanted.end(), {at, {at.first, -1}, {at.first + 1, -1}});
            }
            wanted.push_back({-5, 0});
            wanted.push_back({1'000'000, 0});
            for (const Place &place : wanted) {
                auto comesBefore = [&](const DocumentSnapshot &d) { return placeOf(d) < place; };
                auto byKey = [&](const Value &key) {
                    const long long n = key.toInt();
                    return n < place.first ? -1 : n > place.first ? 1 : 0;
                };
                const auto truth = static_cast<std::size_t>(
                    std::partition_point(expected.begin(), expected.end(), comesBefore) - expected.begin());
                const std::size_t from = rng.bounded(quint32(truth + 1)); // known to come before
                if (docs.partitionPoint(byKey, comesBefore) != truth || docs.partitionPoint(byKey, comesBefore, from) != truth) {
                    QFAIL(qPrintable(step + QStringLiteral(": (%1, %2) belongs at %3")
                                                .arg(QString::number(place.first), QString::number(place.second), QString::number(truth))));
                }
            }
        };
        auto sortedPlace = [&](const DocumentSnapshot &d) {
            return static_cast<std::size_t>(std::partition_point(plain.begin(), plain.end(),
                                                                 [&](const DocumentSnapshot &o) { return placeOf(o) < placeOf(d); })
                                            - plain.begin());
        };
        for (int round = 0; round < 3; ++round) {
            const ResultDocs delivered = live;
            const std::vector<DocumentSnapshot> deliveredPlain = plain;
            // One at a time: ties, new values, the very front and end.
            for (int k = 0; k < 150; ++k) {
                const long long n = k % 50 == 0 ? (k % 100 == 0 ? -1 : 3000) : rng.bounded(3000);
                DocumentSnapshot entering = doc(n, next++);
                const std::size_t at = sortedPlace(entering);
                plain.insert(plain.begin() + std::ptrdiff_t(at), entering);
                live.insert(at, entering);
            }
            searchesAgree(live, plain, QStringLiteral("inserted, round %1").arg(round));
            // Values changed in place, each staying between its neighbours.
            for (int k = 0; k < 400; ++k) {
                const std::size_t at = 1 + rng.bounded(quint32(plain.size() - 2));
                const long long low = placeOf(plain[at - 1]).first;
                const long long high = placeOf(plain[at + 1]).first;
                if (high - low < 2)
                    continue;
                const long long n = low + 1 + rng.bounded(quint32(high - low - 1));
                plain[at] = doc(n, placeOf(plain[at]).second);
                live.replace(at, plain[at]);
            }
            searchesAgree(live, plain, QStringLiteral("replaced, round %1").arg(round));
            for (int k = 0; k < 120; ++k) {
                const std::size_t gone = rng.bounded(quint32(plain.size()));
                plain.erase(plain.begin() + std::ptrdiff_t(gone));
                live.erase(gone);
            }
            searchesAgree(live, plain, QStringLiteral("erased, round %1").arg(round));
            // A batch at once, as a commit of new documents adds it.
            std::vector<DocumentSnapshot> batch;
            for (int k = 0; k < 300; ++k)
                batch.push_back(doc(k % 60 == 0 ? 5000 : rng.bounded(3000), next++));
            std::sort(batch.begin(), batch.end(), [&](const auto &a, const auto &b) { return placeOf(a) < placeOf(b); });
            std::vector<std::pair<std::size_t, DocumentSnapshot>> entering;
            for (const DocumentSnapshot &d : batch)
                entering.emplace_back(sortedPlace(d), d);
            for (std::size_t k = 0; k < entering.size(); ++k)
                plain.insert(plain.begin() + std::ptrdiff_t(entering[k].first + k), entering[k].second);
            live.insertAll(std::move(entering));
            searchesAgree(live, plain, QStringLiteral("batch, round %1").arg(round));
            searchesAgree(delivered, deliveredPlain, QStringLiteral("delivered copy, round %1").arg(round));
            live.keyBy({QStringLiteral("n")}); // the same field again: nothing to redo
            searchesAgree(live, plain, QStringLiteral("keyed again, round %1").arg(round));
        }
        // Down to nothing and up again, in both ways a result grows.
        while (!plain.empty()) {
            plain.pop_back();
            live.erase(live.size() - 1);
        }
        live.insert(0, doc(7, next++));
        live.insertAll({{0, doc(3, next++)}, {1, doc(9, next++)}});
        plain = {live.at(0), live.at(1), live.at(2)};
        QCOMPARE(placeOf(plain[0]).first, 3LL);
        QCOMPARE(placeOf(plain[2]).first, 9LL);
        searchesAgree(live, plain, QStringLiteral("grown again"));
    }

    void indexAnswersLikeFullEvaluation()
    {
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef c = db.collection(QStringLiteral("users/u1/things"));
        db.declareIndex(QStringLiteral("things"), {QStringLiteral("b"), QStringLiteral("a")}); // kept up by the writes
        QRandomGenerator rng(20240501);
        WriteBatch batch = db.batch();
        for (int i = 0; i < 300; ++i) {
            Map doc;
            if (rng.bounded(8) != 0)
                doc.insert(QStringLiteral("a"), randomScalar(rng));
            doc.insert(QStringLiteral("b"), static_cast<long long>(rng.bounded(4)));
            if (rng.bounded(3) != 0)
                doc.insert(QStringLiteral("m"), Map{{"x", randomScalar(rng)}});
            Array tags;
            for (int t = 0, n = static_cast<int>(rng.bounded(3)); t < n; ++t)
                tags.push_back(QString(QLatin1Char('p' + rng.bounded(3))));
            doc.insert(QStringLiteral("tags"), tags);
            batch.set(c.doc(QStringLiteral("k%1").arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))), doc);
            if (batch.size() == 100) {
                runSync(batch.commit());
                batch = db.batch();
            }
        }
        runSync(batch.commit());
        db.declareIndex(QStringLiteral("things"), {QStringLiteral("b"), QStringLiteral("m.x")}); // filled from what is stored
        // A few documents change and disappear, so stale index rows would show.
        runSync(c.doc(QStringLiteral("k001")).set(Map{{"a", 3}, {"b", 1}}, SetOptions{true}));
        runSync(c.doc(QStringLiteral("k002")).remove());
        const std::vector<DocumentSnapshot> all = runSync(c.get()).docs();

        const std::vector<Value> probes = {Value(2), Value(2.5), Value("b"), Value(true), Value(), Value(Timestamp::fromMicros(2000)),
                                           Value(QString(300, QLatin1Char('z'))), Value(QString(270, QLatin1Char('y')) + QLatin1Char('b'))};
        const FilterOp ops[] = {FilterOp::Equal, FilterOp::NotEqual, FilterOp::Less, FilterOp::LessOrEqual,
                                FilterOp::Greater, FilterOp::GreaterOrEqual};
        std::vector<Query> queries;
        for (const QString &field : {QStringLiteral("a"), QStringLiteral("m.x")}) {
            for (const Value &probe : probes) {
                for (const FilterOp op : ops) {
                    queries.push_back(c.where(field, op, probe));
                    queries.push_back(c.where(field, op, probe).orderBy(field, true).limit(7));
                    queries.push_back(c.where(field, op, probe).where("b", FilterOp::Equal, 1));
                }
            }
            queries.push_back(c.orderBy(field));
            queries.push_back(c.orderBy(field, true).orderBy("b").limit(20));
            queries.push_back(c.where(field, FilterOp::In, Array{1, "c", 2.5}));
            queries.push_back(c.orderBy(field).startAfter(Array{1}).endAt(Array{"c"}));
            queries.push_back(c.orderBy(field, true).startAt(Array{2}).endBefore(Array{false}));
            queries.push_back(c.where("b", FilterOp::Greater, 1).orderBy(field).limit(9));
            queries.push_back(c.where("b", FilterOp::LessOrEqual, 0).orderBy(field, true).startAfter(Array{"a"}));
            // The shapes of the composite indexes: equality on b, ordered by the field.
            for (const int b : {0, 1, 3}) {
                queries.push_back(c.where("b", FilterOp::Equal, b).orderBy(field, true).limit(7));
                queries.push_back(c.where("b", FilterOp::Equal, b).orderBy(field));
                queries.push_back(c.where("b", FilterOp::Equal, b).where(field, FilterOp::Greater, 1).orderBy(field));
                queries.push_back(c.where("b", FilterOp::Equal, b).where(field, FilterOp::LessOrEqual, "b").orderBy(field, true));
                queries.push_back(c.where("b", FilterOp::Equal, b).where("tags", FilterOp::ArrayContains, "p").orderBy(field));
                queries.push_back(c.where("b", FilterOp::Equal, b).orderBy(field).startAfter(Array{2}).limit(3));
            }
        }
        queries.push_back(c.where("tags", FilterOp::ArrayContains, "q"));
        queries.push_back(c.where("tags", FilterOp::ArrayContains, "q").where("b", FilterOp::Equal, 2).limit(5));
        queries.push_back(c.where("b", FilterOp::Equal, 3));
        queries.push_back(c.where("b", FilterOp::In, Array{0, 3}).limit(10));
        queries.push_back(c.orderBy("b", true).orderBy("__name__").limit(30));
        queries.push_back(c.orderBy("__name__", true).limit(4));
        queries.push_back(c.limit(5));

        for (const Query &query : queries) {
            const QStringList expected = bruteForce(query, all);
            QCOMPARE(engineIdsOf(runSync(query.get())), expected);
            QCOMPARE(runSync(query.count()), expected.size());
        }
    }

    // A snapshot the window let go of while a write waited is freed before that write's
    // listeners are refreshed: the part of the result it alone still shared takes the new
    // document in place instead of being copied (its documents referenced twice more, the old
    // part until its own turn on the worker). Interleaving forced: the worker is held until the
    // write is queued and the window has let go; then held again before the letting go's turn.
    void resultPartsTheWindowLetGoOfChangeInPlace()
    {
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        DocumentDatabase::Engine &engine = db.engine();
        const CollectionRef c = db.collection(QStringLiteral("users/u1/things"));
        WriteBatch batch = db.batch();
        for (int n = 0; n < 64; ++n)
            batch.set(c.doc(QStringLiteral("a%1").arg(n, 2, 10, QLatin1Char('0'))), Map{{"n", n}});
        runSync(batch.commit());
        std::optional<QuerySnapshot> first;
        std::weak_ptr<const Map> watched; // a document sharing the new one's part of the result
        long holdersWhenDelivered = -1;
        ListenerRegistration listener = c.listen([&](const QuerySnapshot &snapshot) {
            if (snapshot.size() == 64) {
                first = snapshot;
                return;
            }
            if (holdersWhenDelivered < 0)
                holdersWhenDelivered = watched.use_count();
        });
        QTRY_VERIFY(first.has_value());
        first->forEachDoc([&](const DocumentSnapshot &doc) {
            if (doc.idView() == QStringLiteral("a05"))
                watched = doc.sharedData();
        });
        QSemaphore beforeWrite, beforeFree;
        const auto releaseWorker = qScopeGuard([&] {
            beforeWrite.release();
            beforeFree.release();
        });
        QCoro::Task<std::int64_t> held = engine.call<std::int64_t>([&] { return beforeWrite.acquire(), std::int64_t(0); });
        QCoro::Task<> write = c.doc(QStringLiteral("a10x")).set(Map{{"n", 10}});
        QCoro::Task<std::int64_t> heldAgain = engine.call<std::int64_t>([&] { return beforeFree.acquire(), std::int64_t(0); });
        first.reset(); // its free is queued behind both
        beforeWrite.release();
        QTRY_VERIFY(holdersWhenDelivered >= 0);
        beforeFree.release();
        runSync(std::move(held));
        runSync(std::move(write));
        runSync(std::move(heldAgain));
        // The listener's own note of the document and the one place in its result.
        QCOMPARE(holdersWhenDelivered, 2L);
    }

    // Random writes (`ids` documents, batches of up to `mostWrites`), with the network now and
    // then off so that acknowledgements come in runs: every listener's changes, applied one
    // after another to its previous result, give its new one, which is what the query answers
    // now; live figures are what the aggregation answers now. With `fresh`, every other batch
    // only adds documents never written before, as an import does.
    void listenersFollowRandomWrites_data()
    {
        QTest::addColumn<int>("ids");
        QTest::addColumn<int>("mostWrites");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("small batches") << 12 << 3 << 250 << false;
        QTest::newRow("batches over chunks of the result") << 700 << 120 << 60 << false;
        QTest::newRow("new documents among the others") << 300 << 120 << 60 << true;
    }
    void listenersFollowRandomWrites()
    {
        QFETCH(int, ids);
        QFETCH(int, mostWrites);
        QFETCH(int, steps);
        QFETCH(bool, fresh);
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef c = db.collection(QStringLiteral("users/u1/things"));
        const std::vector<std::pair<Query, bool>> queries = {
            {c.orderBy("a", true).limit(5), false},
            {c.where("b", FilterOp::Equal, 1).orderBy("a").limit(3), false},
            {c.where("a", FilterOp::Greater, 3).orderBy("a").orderBy("b", true), false},
            {c, false},
            {c.orderBy("a"), true}, // metadata changes too
        };
        struct Seen {
            std::vector<DocumentSnapshot> docs;
            int snapshots = 0;
            bool consistent = true;
        };
        std::vector<Seen> seen(queries.size());
        std::vector<ListenerRegistration> registrations;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            auto follow = [&seen, q](const QuerySnapshot &snapshot) {
                // Applying the changes to the previous result must give the new one.
                std::vector<DocumentSnapshot> rebuilt = seen[q].docs;
                for (const DocumentChange &change : snapshot.docChanges()) {
                    if (change.oldIndex >= 0) {
                        if (change.oldIndex >= static_cast<int>(rebuilt.size())
                            || rebuilt[static_cast<std::size_t>(change.oldIndex)].id() != change.document.id())
                            seen[q].consistent = false;
                        else
                            rebuilt.erase(rebuilt.begin() + change.oldIndex);
                    }
                    if (change.newIndex >= 0 && change.newIndex <= static_cast<int>(rebuilt.size()))
                        rebuilt.insert(rebuilt.begin() + change.newIndex, change.document);
                }
                QStringList a, b;
                for (const auto &doc : rebuilt)
                    a << doc.id();
                for (const auto &doc : snapshot.docs())
                    b << doc.id();
                if (a != b)
                    seen[q].consistent = false;
                seen[q].docs = snapshot.docs();
                ++seen[q].snapshots;
            };
            registrations.push_back(queries[q].first.listen(follow, {}, ListenOptions{.includeMetadataChanges = queries[q].second}));
        }
        const AggregateQuery figures = c.where("b", FilterOp::Equal, 1).aggregate({AggregateField::count(), AggregateField::sum("a")});
        AggregateQuerySnapshot liveFigures;
        registrations.push_back(figures.listen([&](const AggregateQuerySnapshot &snapshot) { liveFigures = snapshot; }));
        QRandomGenerator rng(77);
        for (int step = 0; step < steps; ++step) {
            if (rng.bounded(10) == 0)
                runSync(rng.bounded(2) ? db.disableNetwork() : db.enableNetwork());
            WriteBatch batch = db.batch();
            if (fresh && step % 2 == 0) {
                for (int w = 0, n = 1 + static_cast<int>(rng.bounded(mostWrites)); w < n; ++w)
                    batch.set(c.doc(QStringLiteral("n%1").arg(step * mostWrites + w)),
                              Map{{"a", static_cast<long long>(rng.bounded(8))}, {"b", static_cast<long long>(rng.bounded(2))}});
            }
            for (int w = 0, n = fresh && step % 2 == 0 ? 0 : 1 + static_cast<int>(rng.bounded(mostWrites)); w < n; ++w) {
                const DocumentRef ref = c.doc(QStringLiteral("d%1").arg(rng.bounded(ids)));
                switch (rng.bounded(4)) {
                case 0: batch.remove(ref); break;
                case 1: batch.set(ref, Map{{"b", static_cast<long long>(rng.bounded(2))}}, SetOptions{true}); break;
                default:
                    batch.set(ref, Map{{"a", static_cast<long long>(rng.bounded(8))}, {"b", static_cast<long long>(rng.bounded(2))}});
                }
            }
            runSync(batch.commit());
            if (rng.bounded(3) == 0)
                continue; // several commits before the listeners run
            runSync(db.whenIdle());
            for (std::size_t q = 0; q < queries.size(); ++q) {
                const QuerySnapshot fresh = runSync(queries[q].first.get());
                QCOMPARE(engineIdsOf(QuerySnapshot(seen[q].docs, {}, {})), engineIdsOf(fresh));
                for (std::size_t i = 0; i < fresh.size(); ++i) {
                    QVERIFY(seen[q].docs[i].data() == fresh.docs()[i].data());
                    if (queries[q].second)
                        QCOMPARE(seen[q].docs[i].metadata().hasPendingWrites, fresh.docs()[i].metadata().hasPendingWrites);
                }
                QVERIFY2(seen[q].consistent, qPrintable(QStringLiteral("query %1: changes do not add up").arg(q)));
            }
            QCOMPARE(liveFigures, runSync(figures.get()));
        }
        for (const Seen &s : seen)
            QVERIFY(s.snapshots > steps / 12);
    }
};

QTEST_GUILESS_MAIN(TestDocDbEngine)
#include "tst_docdb_engine.moc"

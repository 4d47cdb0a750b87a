// The SQLite engine under the document database: the index answers exactly what a plain
// evaluation answers, old files are migrated forward, and a killed writer leaves whole batches.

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

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <variant>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

constexpr int kCrashBatchSize = 50;

QStringList engineIdsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const auto &doc : snapshot.docs())
        ids << doc.id();
    return ids;
}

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

int runCrashChild(const QString &file)
{
    auto db = backend::docdb::openEmbeddedDatabase(file);
    db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
    const CollectionRef docs = db->collection(QStringLiteral("users/u1/bills"));
    for (int batchNo = 1;; ++batchNo) {
        WriteBatch batch = db->batch();
        for (int i = 0; i < kCrashBatchSize; ++i)
            batch.set(docs.doc(QStringLiteral("d%1").arg(i)),
                      Map{{"batch", batchNo}, {"payload", QString(200, QLatin1Char('x'))}, {"at", Value::serverTimestamp()}});
        runSync(batch.commit());
        std::printf("%d\n", batchNo);
        std::fflush(stdout);
        QCoreApplication::processEvents(); // lets acknowledgements run too
    }
}

// How a task that nobody waits for ended: not yet, normally, or with a database failure.
struct Ending {
    bool ended = false;
    std::optional<DocDbError::Code> failure;
    bool abandoned = false;
};

QCoro::Task<> follow(QCoro::Task<> task, std::shared_ptr<Ending> ending)
{
    try {
        co_await std::move(task);
    } catch (const DocDbError &error) {
        ending->failure = error.code();
        ending->abandoned = async::isAbandoned(std::current_exception());
    }
    ending->ended = true;
}

QCoro::Task<> readOf(DocumentRef ref) { co_await ref.get(); }

// `count` documents ranked in the reverse order of their ids: i0000 has the highest rank.
CollectionRef fillRanked(DocumentDatabase &db, int count)
{
    const CollectionRef items = db.collection(QStringLiteral("users/u1/items"));
    for (int start = 0; start < count; start += 500) {
        WriteBatch batch = db.batch();
        for (int n = start; n < std::min(count, start + 500); ++n)
            batch.set(items.doc(QStringLiteral("i%1").arg(n, 4, 10, QLatin1Char('0'))), Map{{"rank", count - 1 - n}});
        runSync(batch.commit());
    }
    runSync(db.whenIdle());
    return items;
}

// Whether the file at `path` is mapped into this process now.
bool fileIsMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray file = ' ' + QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QList<QByteArray> lines = maps.readAll().split('\n');
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) { return line.endsWith(file); });
}

// A database in a test folder of its own, holding 1500 ranked documents.
struct RankedFixture {
    test::TestEnv env;
    std::unique_ptr<DocumentDatabase> db = openIn(env);
    CollectionRef items = fillRanked(*db, 1500);

    static std::unique_ptr<DocumentDatabase> openIn(const test::TestEnv &env)
    {
        QDir().mkpath(env.dataDir());
        auto db = backend::docdb::openEmbeddedDatabase(test::testDatabasePath());
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        return db;
    }
};

// Keeps a database open past the application object, as a static would.
int runOutliveChild(int argc, char **argv)
{
    std::unique_ptr<DocumentDatabase> db;
    {
        QCoreApplication app(argc, argv);
        db = backend::docdb::openEmbeddedDatabase(QString::fromLocal8Bit(argv[2]));
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        runSync(db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
    }
    db.reset();
    return 0;
}

// Runs SQL on a closed database file, as another program (or a damaged disk) would.
void rawExec(const QString &path, const char *sql, const std::vector<QByteArray> &blobs = {})
{
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    QCOMPARE(sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < blobs.size(); ++i)
        sqlite3_bind_blob(statement, static_cast<int>(i + 1), blobs[i].constData(), static_cast<int>(blobs[i].size()),
                          SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}

// The first column of the first row of a query on a closed database file.
qint64 rawCount(const QString &path, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &raw);
    sqlite3_stmt *statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return count;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites `length` bytes in the middle of the file with random bytes.
void scribbleInTheMiddle(const QString &path, qint64 length)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.size() > 4 * length);
    QByteArray noise(length, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char &c : noise)
        c = static_cast<char>(rng.bounded(256));
    QVERIFY(file.seek(file.size() / 2));
    QCOMPARE(file.write(noise), length);
    file.close();
}

// A stored map nested `depth` levels deep, as bytes (written by an older version without limits).
QByteArray deepMapBytes(int depth)
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += QByteArray("\x01\x01" "a" "\x09", 4); // one entry "a" holding a map
    out += '\0';                                      // the innermost, empty map
    return out;
}

// An outbound record of one set of `users/u1/bills/deep` with the given stored map bytes.
QByteArray outboundRecord(const QByteArray &mapBytes)
{
    QByteArray out;
    codec::appendByte(out, 1);
    codec::appendText(out, QStringLiteral("u1"));
    codec::appendText(out, QString());
    codec::appendByte(out, 0);
    codec::appendFixed64(out, 0);
    codec::appendVarint(out, 1);
    codec::appendByte(out, 0);
    codec::appendText(out, QStringLiteral("users/u1/bills/deep"));
    codec::appendByte(out, 0);
    return out + mapBytes;
}

// Takes a batch to the embedded upstream, then loses the answer: as when the program stops
// between the upstream's receipt and its own record of the acknowledgement.
class AnswerLosingUpstream : public Upstream {
public:
    explicit AnswerLosingUpstream(std::shared_ptr<backend::docdb::EmbeddedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner->checkAccess(auth, request); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        co_await m_inner->deliver(batch);
        throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("connection lost"));
    }

private:
    std::shared_ptr<backend::docdb::EmbeddedUpstream> m_inner;
};

// Accepts batches as the embedded upstream does until told to refuse every one.
class RefusingUpstream : public Upstream {
public:
    explicit RefusingUpstream(std::shared_ptr<backend::docdb::EmbeddedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner->checkAccess(auth, request); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        if (!refusing)
            co_return co_await m_inner->deliver(batch);
        refused.push_back(batch);
        Acknowledgement ack;
        ack.accepted = false;
        ack.errorMessage = QStringLiteral("refused for the test");
        co_return ack;
    }
    bool refusing = false;
    std::vector<OutboundBatch> refused;

private:
    std::shared_ptr<backend::docdb::EmbeddedUpstream> m_inner;
};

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

    void version1FileIsMigrated()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        {
            sqlite3 *raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
            const char *schema =
                "CREATE TABLE documents(collection TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, PRIMARY KEY(collection, id));"
                "CREATE TABLE base_documents(path TEXT PRIMARY KEY, data BLOB);"
                "CREATE TABLE outbound(seq INTEGER PRIMARY KEY AUTOINCREMENT, payload BLOB NOT NULL);"
                "PRAGMA user_version=1;";
            QCOMPARE(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(raw, "INSERT INTO documents VALUES('users/u1/bills', ?1, ?2)", -1, &insert, nullptr);
            for (int i = 0; i < 3; ++i) {
                const QByteArray id = QByteArray("b") + QByteArray::number(i);
                const QByteArray data = codec::encodeMap(Map{{"total", 10 * i}, {"createdAt", Timestamp::fromMicros(i)}});
                sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_close(raw);
        }
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        QCOMPARE(engineIdsOf(runSync(bills.orderBy("createdAt", true).get())), (QStringList{"b2", "b1", "b0"}));
        QCOMPARE(runSync(bills.where("total", FilterOp::GreaterOrEqual, 10).count()), 2);
        runSync(bills.doc("b3").set(Map{{"total", 30}}));
        QCOMPARE(runSync(bills.where("total", FilterOp::Greater, 15).count()), 2);
    }

    void longValuesOfAnOlderFileJoinTheIndex()
    {
        // A version 3 file listed long values in field_overflow only, without index rows.
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString longName = QString(280, QLatin1Char('n')) + QStringLiteral("end");
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            runSync(bills.doc("long").set(Map{{"customerName", longName}}));
            runSync(bills.doc("short").set(Map{{"customerName", "Asha"}}));
            runSync(db.waitForPendingWrites());
        }
        rawExec(path, "DELETE FROM field_index WHERE length(value) >= 256");
        rawExec(path, "PRAGMA user_version=3");
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        QCOMPARE(engineIdsOf(runSync(bills.where("customerName", FilterOp::Equal, longName).get())), QStringList{"long"});
        QCOMPARE(engineIdsOf(runSync(bills.orderBy("customerName", true).get())), (QStringList{"long", "short"}));
        QCOMPARE(runSync(bills.where("customerName", FilterOp::Greater, "B").count()), 1);
    }

    // A version 4 file kept its acknowledged copies in a table with row ids: they move to the
    // new table, and the writes queued over them are still delivered.
    void version4FileKeepsItsQueuedWrites()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            runSync(bills.doc("b0").set(Map{{"total", 1}}));
            runSync(bills.doc("b1").set(Map{{"total", 1}}));
            runSync(db.waitForPendingWrites());
            runSync(db.disableNetwork());
            runSync(bills.doc("b0").update(Map{{"total", 2}}));
            runSync(bills.doc("b1").set(Map{{"total", 3}}));
        }
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 2);
        for (const char *sql : {"ALTER TABLE base_documents RENAME TO b", "CREATE TABLE base_documents(path TEXT PRIMARY KEY, data BLOB)",
                                "INSERT INTO base_documents SELECT path, data FROM b", "DROP TABLE b", "PRAGMA user_version=4"})
            rawExec(path, sql);
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.disableNetwork());
            QCOMPARE(db.pendingWriteCount(), 2);
        }
        QCOMPARE(rawCount(path, "PRAGMA user_version"), SqliteStore::kSchemaVersion);
        QCOMPARE(rawCount(path, "SELECT count(*) FROM sqlite_master WHERE name = 'base_documents' AND sql LIKE '%WITHOUT ROWID'"), 1);
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 2);
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.waitForPendingWrites());
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        QCOMPARE(runSync(bills.doc("b0").get()).get("total").toInt(), 2);
        QCOMPARE(runSync(bills.where("total", FilterOp::GreaterOrEqual, 2).count()), 2);
    }

    // An exempt field costs no index rows (those stored before go too) and cannot be queried
    // there; other fields, and the same field in other collections, stay indexed.
    void exemptFieldsLeaveTheIndex()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const Array lines{Map{{"productId", "p1"}, {"name", QString(120, QLatin1Char('r'))}}, Map{{"productId", "p2"}}};
        const Map bill{{"total", 50}, {"items", lines}, {"meta", Map{{"kind", "sale"}}}};
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            const CollectionRef expenses = db.collection(QStringLiteral("users/u1/expenses"));
            runSync(bills.doc("before").set(bill));
            db.exemptFromIndex(QStringLiteral("bills"), QStringLiteral("items"));
            db.exemptFromIndex(QStringLiteral("bills"), QStringLiteral("meta"));
            runSync(bills.doc("after").set(bill));
            runSync(expenses.doc("e1").set(bill));

            QCOMPARE(engineIdsOf(runSync(bills.where("total", FilterOp::Equal, 50).get())), (QStringList{"after", "before"}));
            QCOMPARE(engineIdsOf(runSync(expenses.where("items", FilterOp::ArrayContains, lines[1]).get())), QStringList{"e1"});
            const Query refused[] = {bills.where("items", FilterOp::ArrayContains, lines[1]),
                                     bills.where("meta.kind", FilterOp::Equal, "sale"), bills.orderBy("items"),
                                     bills.where("total", FilterOp::Equal, 50).orderBy("meta")};
            for (const Query &query : refused) {
                try {
                    runSync(query.get());
                    QFAIL("a query on an exempt field was answered");
                } catch (const DocDbError &error) {
                    QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
                }
            }
            runSync(db.waitForPendingWrites());
        }
        const char *rowsOf = "SELECT count(*) FROM field_index i JOIN fields f ON f.id = i.field "
                             "JOIN collections c ON c.id = i.collection WHERE c.path = '%1' AND %2";
        auto count = [&](const char *collection, const char *where) {
            return rawCount(path, QString::fromLatin1(rowsOf).arg(QLatin1String(collection), QLatin1String(where)).toUtf8().constData());
        };
        QCOMPARE(count("users/u1/bills", "(f.path LIKE 'items%' OR f.path LIKE 'meta%')"), 0);
        QCOMPARE(count("users/u1/bills", "f.path = 'total'"), 2);
        QVERIFY(count("users/u1/expenses", "f.path LIKE 'items%'") > 0);
        QCOMPARE(rawCount(path, "SELECT count(*) FROM field_overflow o JOIN collections c ON c.id = o.collection "
                                "WHERE c.path = 'users/u1/bills'"),
                 0);
    }

    // Stored maps never repeat a name; one that does is damaged, in small maps and big ones.
    void storedMapWithARepeatedNameIsDamaged_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("repeatAt");
        QTest::newRow("small, repeat last") << 5 << 4;
        QTest::newRow("small, distinct") << 5 << -1;
        QTest::newRow("big, repeat first") << 40 << 0;
        QTest::newRow("big, repeat middle") << 40 << 21;
        QTest::newRow("big, distinct") << 40 << -1;
        QTest::newRow("huge, repeat middle") << 100 << 50;
        QTest::newRow("huge, distinct") << 100 << -1;
    }
    void storedMapWithARepeatedNameIsDamaged()
    {
        QFETCH(int, names);
        QFETCH(int, repeatAt);
        QByteArray bytes;
        codec::appendByte(bytes, 1); // the stored form's version
        codec::appendVarint(bytes, static_cast<std::uint64_t>(names));
        for (int i = 0; i < names; ++i) {
            codec::appendText(bytes, QStringLiteral("field%1").arg(i == repeatAt ? names - 1 - (repeatAt == names - 1) : i));
            codec::appendValue(bytes, Value(i));
        }
        try {
            const Map decoded = codec::decodeMap(bytes);
            QCOMPARE(repeatAt, -1);
            QCOMPARE(decoded.size(), std::size_t(names));
        } catch (const DocDbError &error) {
            QVERIFY2(repeatAt >= 0, error.what());
        }
    }

    // The documents of a collection share one list of names (nested maps too) and their short
    // texts, and each still
    // reads as its own: the fields and values it was written with, in their order, and a change
    // to one touches no other.
    void decodedDocumentsShareTheirNames()
    {
        const auto product = [](int n) {
            return Map{{"name", QStringLiteral("Rice %1").arg(n)}, {"price", 10 + n}, {"lines", Array{Map{{"qty", n}}, Map{{"qty", n + 1}}}}, {"unit", "kg"}};
        };
        const Map first = codec::decodeMap(codec::encodeMap(product(1)));
        const Map second = codec::decodeMap(codec::encodeMap(product(2)));
        QVERIFY(first.names() && first.names() == second.names());
        QCOMPARE(first.value("lines").toArray()[0].toMap().names(), second.value("lines").toArray()[1].toMap().names());
        // A short text that documents repeat (a unit) is one text too.
        QCOMPARE(first.value("unit").toString().constData(), second.value("unit").toString().constData());
        QCOMPARE(first, product(1));
        QCOMPARE(second, product(2));
        QCOMPARE(second.keys(), product(2).keys());
        QVERIFY(!(first == second));

        const Map reordered = codec::decodeMap(codec::encodeMap(Map{{"price", 1}, {"name", "x"}, {"lines", Array{}}, {"unit", "kg"}}));
        QVERIFY(reordered.names() != first.names());
        QCOMPARE(reordered.keys(), (QStringList{"price", "name", "lines", "unit"}));
        QCOMPARE(reordered, (Map{{"unit", "kg"}, {"lines", Array{}}, {"name", "x"}, {"price", 1}}));

        Map changed = second;
        changed.insert("stock", 5);
        QVERIFY(changed.remove("unit"));
        changed.insert("name", "Dal");
        QCOMPARE(changed.keys(), (QStringList{"name", "price", "lines", "stock"}));
        QCOMPARE(changed.value("name").toString(), QStringLiteral("Dal"));
        QCOMPARE(second, product(2));
        QCOMPARE(first, product(1));
        QCOMPARE(codec::decodeMap(codec::encodeMap(first)).keys(), product(1).keys());
    }

    // A list that a read only checks is stepped over when it passes and read as ever when it
    // does not: what comes out is the full read without that list, or the full read itself
    // (its error included).
    void skippedListReadsAsTheFullRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("leftOut");
        const auto stored = [](const Map &map) { return codec::encodeMap(map); };
        const Map line{{"qty", 2}, {"name", "Tea"}, {"price", 12.5}, {"note", Value()}, {"blob", Value::bytes("x")}};
        const auto with = [&line](const char *key, Value value) {
            Map changed = line;
            changed.insert(QString::fromUtf8(key), std::move(value));
            return Value(changed);
        };
        // By hand: "lines" twice, the first one as `first`, the second one passing.
        const auto twice = [&line](const Value &first) {
            QByteArray bytes;
            codec::appendByte(bytes, 1);
            codec::appendVarint(bytes, 3);
            codec::appendText(bytes, QStringLiteral("lines"));
            codec::appendValue(bytes, first);
            codec::appendText(bytes, QStringLiteral("n"));
            codec::appendValue(bytes, Value(1));
            codec::appendText(bytes, QStringLiteral("lines"));
            codec::appendValue(bytes, Value(Array{line}));
            return bytes;
        };
        const QByteArray passing = stored(Map{{"n", 1}, {"lines", Array{line, line}}});
        QTest::newRow("passing lines") << passing << true;
        QTest::newRow("passing, first field") << stored(Map{{"lines", Array{line}}, {"n", 1}}) << true;
        QTest::newRow("the only field") << stored(Map{{"lines", Array{line}}}) << true;
        QTest::newRow("no lines") << stored(Map{{"n", 1}, {"lines", Array{}}}) << true;
        QTest::newRow("an entry refused") << stored(Map{{"n", 1}, {"lines", Array{line, with("qty", "2")}}}) << false;
        QTest::newRow("a line not a map") << stored(Map{{"n", 1}, {"lines", Array{line, 3}}}) << false;
        QTest::newRow("not a list") << stored(Map{{"n", 1}, {"lines", "x"}}) << false;
        QTest::newRow("a nested map") << stored(Map{{"n", 1}, {"lines", Array{with("more", Map{{"qty", 1}})}}}) << false;
        QTest::newRow("a name not ASCII") << stored(Map{{"n", 1}, {"lines", Array{with("d\u00e9j\u00e0", 1)}}}) << false;
        QTest::newRow("deeper, not the document's own") << stored(Map{{"n", 1}, {"m", Map{{"lines", Array{line}}}}}) << false;
        QTest::newRow("cut inside the lines") << passing.left(passing.size() - 3) << false;
        QTest::newRow("more lines than bytes") << passing.left(passing.indexOf("lines") + 5) + QByteArray("\x08\x7f", 2) << false;
        QTest::newRow("named twice, both passing") << twice(Value(Array{line})) << false;
        QTest::newRow("named twice, the first refused") << twice(Value(Array{with("qty", "2")})) << false;
    }
    void skippedListReadsAsTheFullRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, leftOut);
        const SkippableList skip{QStringLiteral("lines"), [](QByteArrayView name, const Value &value) {
                                     return name != "qty" || value.isNumber();
                                 }};
        const auto outcome = [&bytes](const SkippableList *with) -> std::variant<Map, QString> {
            try {
                return codec::decodeMap(bytes, with);
            } catch (const DocDbError &error) {
                return QString::fromUtf8(error.what());
            }
        };
        const auto full = outcome(nullptr);
        const auto skipped = outcome(&skip);
        QCOMPARE(skipped.index(), full.index());
        if (const QString *error = std::get_if<QString>(&full)) {
            QVERIFY(!leftOut);
            QCOMPARE(std::get<QString>(skipped), *error);
            return;
        }
        Map expected = std::get<Map>(full);
        if (leftOut)
            QVERIFY(expected.remove(QStringLiteral("lines")));
        QCOMPARE(std::get<Map>(skipped), expected);
    }

    void newerFileIsRefused()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        sqlite3 *raw = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &raw);
        sqlite3_exec(raw, "CREATE TABLE future(x); PRAGMA user_version=99;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        state::AppScope scope;
        try {
            test::installTestDatabase(scope);
            QFAIL("a file from a newer version must be refused");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }


    void damageInsideTheFileIsFoundAtOpenBeforeAnyWrite()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            for (int b = 0; b < 8; ++b) {
                WriteBatch batch = db.batch();
                for (int i = 0; i < 500; ++i)
                    batch.set(bills.doc(QStringLiteral("b%1-%2").arg(b).arg(i)),
                              Map{{"total", i}, {"note", QString(200, QLatin1Char('a' + b))}});
                runSync(batch.commit());
            }
            runSync(db.waitForPendingWrites());
        }
        scribbleInTheMiddle(path, 64 * 1024);
        const QByteArray damaged = fileBytes(path);
        {
            // The whole file is checked beside the database's thread: the open itself succeeds,
            // and a write made at once waits for the verdict and is refused.
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
            test::signInForRules(db, QStringLiteral("u1"));
            try {
                runSync(db.doc(QStringLiteral("users/u1/bills/new")).set(Map{{"total", 2}}));
                QFAIL("a file damaged inside must take no write");
            } catch (const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
                QVERIFY(QString::fromUtf8(error.what()).contains(path));
            }
            QVERIFY(damagedSpy.count() == 1 || damagedSpy.wait(test::kWaitMs));
            QCOMPARE(damagedSpy.count(), 1);
            QVERIFY(db.damage().contains(path));
        }
        QCOMPARE(fileBytes(path), damaged);
        {
            // Told without any write too: the window's error page comes up on the signal alone.
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
            QVERIFY(damagedSpy.wait(test::kWaitMs));
            QVERIFY(damagedSpy.first().first().toString().contains(path));
        }
        QCOMPARE(fileBytes(path), damaged);
    }

    void damageFoundInUseStopsTheDatabase()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.doc(QStringLiteral("users/u1/bills/first")).set(Map{{"total", 1}}));
            runSync(db.waitForPendingWrites());
        }
        // Bulk rows straight into the file: bigger than SQLite's page cache, so that most of it
        // is read from the disk again after the check at open.
        {
            sqlite3 *raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
            sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(raw, "INSERT INTO documents(collection, id, data) VALUES(1, ?1, ?2)", -1, &insert, nullptr);
            const QByteArray data = codec::encodeMap(Map{{"total", 5}, {"note", QString(400, QLatin1Char('n'))}});
            for (int i = 0; i < 20000; ++i) {
                const QByteArray id = "bulk" + QByteArray::number(i);
                sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        }
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase &db = test::installTestDatabase(*scope);
        test::signInForRules(db, QStringLiteral("u1"));
        QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
        scribbleInTheMiddle(path, 512 * 1024);
        const QByteArray damaged = fileBytes(path);

        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        try {
            runSync(bills.get());
            QFAIL("reading the damaged part must fail");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        // The check of the whole file, still running beside the open, may be the one to find it.
        QVERIFY(damagedSpy.count() == 1 || damagedSpy.wait(test::kWaitMs));
        QCOMPARE(damagedSpy.count(), 1);
        QVERIFY(!db.damage().isEmpty());
        // Nothing more is read from or written to it, not even what is still whole.
        for (const auto &action : std::vector<std::function<void()>>{
                 [&] { runSync(bills.doc(QStringLiteral("new")).set(Map{{"total", 2}})); },
                 [&] { runSync(bills.doc(QStringLiteral("first")).get()); },
             }) {
            try {
                action();
                QFAIL("a damaged database must refuse every operation");
            } catch (const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            }
        }
        scope.reset();
        QCOMPARE(fileBytes(path), damaged);
    }

    void durabilitySettingsHold()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        auto check = [&](const char *when) {
            const SqliteStore::Durability durability = db->engine().m_store.durability();
            QVERIFY2(durability.journalMode == QLatin1String("wal"), when);
            QVERIFY2(durability.synchronous == 2, when); // FULL: a commit survives power loss
        };
        check("at open");
        // Acknowledgements are recorded at a lighter level; the next write must be FULL again.
        runSync(db->doc(QStringLiteral("users/u1/bills/a")).set(Map{{"total", 1}}));
        runSync(db->waitForPendingWrites());
        runSync(db->disableNetwork());
        runSync(db->doc(QStringLiteral("users/u1/bills/b")).set(Map{{"total", 2}}));
        check("after a write following an acknowledgement");
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        check("after reopening");
    }

    // The log is copied into the file after the write that filled it has its answer (the
    // worker holds the copying here until the window has it), and it is copied: the log
    // starts again and what was written reads back after reopening.
    void writeIsAnsweredBeforeTheLogIsCopied()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // no acknowledgement writes in between
        db->engine().m_store.setCheckpointFrames(4);
        // The set-up's own log is copied first, at the end of the next job, which may still be
        // running after its answer: a second job starts only once that copy is over. From then
        // on only the batch below can fill the log.
        runSync(db->whenIdle());
        runSync(db->whenIdle());
        QVERIFY(db->engine().m_store.walFrames() < 4);
        std::atomic<bool> answered{false};
        std::atomic<bool> copiedBeforeTheAnswer{false};
        std::atomic<int> copies{0};
        QSemaphore windowHasTheAnswer;
        db->engine().m_checkpointObserver = [&] {
            if (copies++ == 0 && !windowHasTheAnswer.tryAcquire(1, 10000))
                copiedBeforeTheAnswer = true;
            if (!answered)
                copiedBeforeTheAnswer = true;
        };
        WriteBatch batch = db->batch();
        for (int n = 0; n < 40; ++n)
            batch.set(db->doc(QStringLiteral("users/u1/things/t%1").arg(n)), Map{{"text", QString(2000, QLatin1Char('a' + n % 26))}});
        runSync(batch.commit());
        answered = true;
        windowHasTheAnswer.release();
        runSync(db->whenIdle());
        QTRY_VERIFY(copies.load() >= 1);
        QVERIFY(!copiedBeforeTheAnswer);
        runSync(db->whenIdle());
        QCOMPARE(db->engine().m_store.walFrames(), 0);
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/things")).get()).size(), std::size_t(40));
    }

    // A batch of an import's size widens SQLite's page cache (its pages would not fit the usual
    // one) and keeps the memory freed between batches in the heap for the next one; once such
    // batches stop, the cache narrows again and both go back. Smaller batches leave them as they
    // are. What the batches wrote is all there either way.
    void bulkWritesWidenThePageCacheForAWhile()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        DocumentDatabase::Engine &engine = db->engine();
        auto cacheKiB = [&] { return runSync(engine.call<std::int64_t>([&engine] { return engine.m_store.cacheKiB(); })); };
        const std::int64_t usual = cacheKiB();
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        auto writeBatch = [&](int from, int count) {
            WriteBatch batch = db->batch();
            for (int n = from; n < from + count; ++n)
                batch.set(items.doc(QStringLiteral("i%1").arg(n)), Map{{"n", n}});
            runSync(batch.commit());
        };
        engine.m_wideCacheQuietMillis = 600000; // held wide while the test looks
        writeBatch(0, 99);
        QCOMPARE(cacheKiB(), usual);
        QVERIFY(!test::kHeapIsGlibcs || !test::freedHeapEndIsKept());
        writeBatch(99, 100);
        QCOMPARE(cacheKiB(), std::int64_t(65536));
        QVERIFY(usual < 65536);
        QVERIFY(!test::kHeapIsGlibcs || test::freedHeapEndIsKept());
        engine.m_wideCacheQuietMillis = 0; // the next bulk batch is the last for a while
        writeBatch(199, 300);
        QTRY_COMPARE_WITH_TIMEOUT(cacheKiB(), usual, 20000);
        QVERIFY(!test::kHeapIsGlibcs || !test::freedHeapEndIsKept());
        QCOMPARE(runSync(items.get()).size(), std::size_t(499));
    }

    // While bulk batches come, the log grows past its usual length before it is copied (pages
    // the next batches write again are copied once); once they stop, it is copied.
    void bulkWritesCopyTheLogLessOften()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // no acknowledgement writes in between
        DocumentDatabase::Engine &engine = db->engine();
        auto frames = [&] { return runSync(engine.call<std::int64_t>([&engine] { return std::int64_t(engine.m_store.walFrames()); })); };
        runSync(engine.call<bool>([&engine] {
            engine.m_store.setCheckpointFrames(40);
            return true;
        }));
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        int written = 0;
        auto writeBatch = [&] {
            WriteBatch batch = db->batch();
            for (int n = 0; n < 100; ++n, ++written)
                batch.set(items.doc(QStringLiteral("i%1").arg(written)), Map{{"n", written}, {"text", QString(200, QLatin1Char('x'))}});
            runSync(batch.commit());
        };
        engine.m_wideCacheQuietMillis = 600000;
        for (int round = 0; round < 20 && frames() < 40; ++round)
            writeBatch();
        QVERIFY2(frames() >= 40, "the log was copied at its usual length during bulk writes");
        engine.m_wideCacheQuietMillis = 0; // the next bulk batch is the last for a while
        writeBatch();
        // Copied once they stop, with no other job to set it off (read without one).
        QTRY_COMPARE_WITH_TIMEOUT(engine.m_store.walFrames(), 0, 20000);
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/items")).get()).size(), std::size_t(written));
    }

    // A bulk commit's log goes to the system in a few large writes, not two per page, and every
    // commit is there by the time SQLite answers, also one that does not wait for the disk: a
    // copy of the files as a killed program leaves them holds it.
    void logWritesAreGatheredAndOutWithTheirCommit()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // the acknowledgements come last, on their own
        DocumentDatabase::Engine &engine = db->engine();
        auto onStore = [&engine](auto read) { return runSync(engine.call<std::int64_t>([&engine, read] { return read(engine.m_store); })); };
        auto systemWrites = [&] { return onStore([](SqliteStore &store) { return std::int64_t(store.logSystemWrites()); }); };
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        WriteBatch batch = db->batch();
        for (int n = 0; n < 400; ++n) {
            const QString scattered = QString::number((n * 7919) % 400).rightJustified(4, QLatin1Char('0'));
            batch.set(items.doc(QStringLiteral("i%1").arg(n)), Map{{"name", scattered}, {"text", QString(300, QLatin1Char('x'))}});
        }
        runSync(items.doc(QStringLiteral("first")).set(Map{{"n", 1}}));
        const std::int64_t before = systemWrites();
        const std::int64_t framesBefore = onStore([](SqliteStore &store) { return std::int64_t(store.walFrames()); });
        runSync(batch.commit());
        const std::int64_t frames = onStore([](SqliteStore &store) { return std::int64_t(store.walFrames()); }) - framesBefore;
        const std::int64_t writes = systemWrites() - before;
        QVERIFY2(before >= 0 && frames > 50, qPrintable(QStringLiteral("%1 frames, log writes so far %2").arg(QString::number(frames), QString::number(before))));
        QVERIFY2(writes >= 1 && writes * 10 < frames, qPrintable(QStringLiteral("%1 writes for %2 frames").arg(QString::number(writes), QString::number(frames))));

        // The acknowledgements' commit does not wait for the disk.
        runSync(db->enableNetwork());
        runSync(db->waitForPendingWrites());
        const QString path = test::testDatabasePath();
        QTemporaryDir copy;
        const QString copied = copy.filePath(QStringLiteral("copy.sqlite"));
        QVERIFY(QFile::copy(path, copied));
        if (QFile::exists(path + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(path + QStringLiteral("-wal"), copied + QStringLiteral("-wal")));
        QCOMPARE(rawCount(copied, "SELECT count(*) FROM outbound"), 0);
        QVERIFY(rawCount(copied, "SELECT count(*) FROM documents") >= 401);
    }

    // A durable write's wait for the disk runs on another thread while the listeners' work goes
    // on: its task completes only once that sync has ended, and a sync that fails fails the write
    // and every write after it.
    void aWriteCompletesOnlyOnceItsCommitIsSynced()
    {
        struct HeldSync {
            std::mutex mutex;
            std::condition_variable changed;
            int syncs = 0;
            std::atomic<int> ended = 0;
            bool writeDone = false;
            bool doneBeforeSyncEnded = false;
            int answer = SQLITE_OK;
        };
        static HeldSync held;
        held.syncs = 0;
        held.ended = 0;
        held.writeDone = held.doneBeforeSyncEnded = false;
        held.answer = SQLITE_OK;
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork());
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        runSync(items.doc(QStringLiteral("first")).set(Map{{"n", 1}})); // the log's first sync stays SQLite's own
        // Holds the sync until the write's task is done (which must not come first) or a while
        // has passed: a task that completed before the disk had the commit is seen here.
        gatheredLogWrites::setSyncForTests([](int fd) {
            std::unique_lock lock(held.mutex);
            ++held.syncs;
            held.changed.wait_for(lock, std::chrono::milliseconds(1500), [] { return held.writeDone; });
            held.doneBeforeSyncEnded = held.doneBeforeSyncEnded || held.writeDone;
            ++held.ended;
            return held.answer != SQLITE_OK ? held.answer : (fdatasync(fd) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC);
        });
        auto restore = qScopeGuard([] { gatheredLogWrites::setSyncForTests(nullptr); });
        std::vector<QuerySnapshot> seen;
        ListenerRegistration listening = items.orderBy(QStringLiteral("n")).listen([&](const QuerySnapshot &snapshot) { seen.push_back(snapshot); });
        QTRY_COMPARE(seen.size(), std::size_t(1));

        auto write = [&](int n) -> QCoro::Task<> {
            WriteBatch batch = db->batch();
            for (int k = 0; k < 50; ++k)
                batch.set(items.doc(QStringLiteral("i%1_%2").arg(QString::number(n), QString::number(k))), Map{{"n", n * 100 + k}});
            co_await batch.commit();
            const std::lock_guard lock(held.mutex);
            held.writeDone = true;
            held.changed.notify_all();
        };
        runSync(write(1));
        QTRY_COMPARE(held.ended.load(), 1);
        {
            const std::lock_guard lock(held.mutex);
            QCOMPARE(held.syncs, 1);
            QVERIFY(!held.doneBeforeSyncEnded);
        }
        QTRY_COMPARE(seen.back().size(), std::size_t(51)); // the listeners had their share
        QCOMPARE(runSync(items.doc(QStringLiteral("i1_7")).get()).get("n").toInt(), 107);

        // The disk refuses the next commit: its task fails, and so does every write after it.
        {
            const std::lock_guard lock(held.mutex);
            held.writeDone = true; // nothing more to hold back
            held.answer = SQLITE_IOERR_FSYNC;
        }
        auto failedWith = [&](QCoro::Task<> task) -> std::optional<DocDbError::Code> {
            try {
                runSync(std::move(task));
            } catch (const DocDbError &error) {
                return error.code();
            }
            return std::nullopt;
        };
        QCOMPARE(failedWith(write(2)), std::optional(DocDbError::Code::Unavailable));
        QCOMPARE(held.ended.load(), 2);
        QCOMPARE(failedWith(items.doc(QStringLiteral("later")).set(Map{{"n", 3}})), std::optional(DocDbError::Code::Unavailable));
        listening.remove();
    }

    // A commit whose sync was handed over is followed by another one at once: the log's next
    // write waits for that sync, which fails, so nothing of the later commits reaches the log,
    // and the database opened again has none of them.
    void aLaterWriteOfTheLogWaitsForTheSyncHandedOver()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = env.path(QStringLiteral("log.sqlite"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 gatheredLogWrites::vfsName()),
                 SQLITE_OK);
        const auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
        for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "CREATE TABLE t(n)", "INSERT INTO t VALUES(1)"})
            QCOMPARE(exec(sql), SQLITE_OK);
        gatheredLogWrites::setSyncForTests([](int) { return SQLITE_IOERR_FSYNC; });
        auto restore = qScopeGuard([] { gatheredLogWrites::setSyncForTests(nullptr); });
        gatheredLogWrites::syncNextCommitLater(db);
        QCOMPARE(exec("INSERT INTO t VALUES(2)"), SQLITE_OK); // its sync runs on
        QVERIFY(exec("INSERT INTO t VALUES(3)") != SQLITE_OK);
        QCOMPARE(gatheredLogWrites::awaitSync(db), SQLITE_IOERR_FSYNC);
        QVERIFY(exec("INSERT INTO t VALUES(4)") != SQLITE_OK); // the log refuses everything after
        sqlite3_close(db);
        QCOMPARE(rawCount(path, "SELECT count(*) FROM t WHERE n >= 3"), 0);
    }

    void unreadableQueuedWritesAreReportedNotFatal()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.doc(QStringLiteral("users/u1/bills/old")).set(Map{{"total", 0}}));
            runSync(db.waitForPendingWrites());
            runSync(db.disableNetwork());
            runSync(db.doc(QStringLiteral("users/u1/bills/good")).set(Map{{"total", 1}}));
            runSync(db.doc(QStringLiteral("users/u1/bills/stored")).set(Map{{"total", 2}}));
            QCOMPARE(db.pendingWriteCount(), 2);
        }
        // A record nested 30,000 deep (an older version took it), one cut short, and documents
        // nested as deep: one with a queued write, one without.
        rawExec(path, "INSERT INTO outbound(payload) VALUES(?1)", {outboundRecord(deepMapBytes(30000))});
        rawExec(path, "INSERT INTO outbound(payload) VALUES(?1)", {outboundRecord(deepMapBytes(3)).left(30)});
        rawExec(path, "UPDATE documents SET data=?1 WHERE id IN ('stored', 'old')", {QByteArray(1, '\1') + deepMapBytes(30000)});

        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        QCOMPARE(db.pendingWriteCount(), 2); // the two readable ones
        runSync(db.waitForPendingWrites());
        QVERIFY(!runSync(db.doc(QStringLiteral("users/u1/bills/good")).get()).metadata().hasPendingWrites);
        // The acknowledged copy replaces the unreadable local one; the other stays reported.
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/stored")).get()).get("total").toInt(), 2);
        try {
            runSync(db.doc(QStringLiteral("users/u1/bills/old")).get());
            QFAIL("a document nested too deep must be reported, not decoded");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::Internal);
        }
    }


    // Refused writes leave the documents as they were acknowledged: one that existed goes back
    // to its last acknowledged state, one the queue created is gone again, also when the refusal
    // comes after a restart (the queue kept in the file says which documents it created).
    void refusedWritesRestoreTheAcknowledgedDocuments_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("in the same run") << false;
        QTest::newRow("after a restart") << true;
    }
    void refusedWritesRestoreTheAcknowledgedDocuments()
    {
        QFETCH(bool, restart);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString ledger = backend::docdb::ledgerPathFor(path);
        auto upstream = std::make_shared<RefusingUpstream>(std::make_shared<backend::docdb::EmbeddedUpstream>(ledger));
        auto db = std::make_unique<DocumentDatabase>(path, upstream);
        test::signInForRules(*db, QStringLiteral("u1"));
        auto bill = [&](const char *id) { return db->doc(QStringLiteral("users/u1/bills/") + QLatin1String(id)); };
        runSync(bill("kept").set(Map{{"total", 1}}));
        runSync(bill("goneBefore").set(Map{{"total", 1}}));
        runSync(db->waitForPendingWrites());
        runSync(db->disableNetwork());
        {
            WriteBatch batch = db->batch();
            batch.set(bill("new"), Map{{"total", 5}});
            batch.update(bill("kept"), Map{{"total", 2}});
            batch.set(bill("newOnce"), Map{{"total", 8}});
            batch.set(bill("twice"), Map{{"total", 3}});
            batch.update(bill("twice"), Map{{"total", 4}});
            batch.set(bill("stamped"), Map{{"at", Value::serverTimestamp()}});
            runSync(batch.commit());
        }
        runSync(bill("new").update(Map{{"total", 6}}));
        runSync(bill("goneBefore").remove());
        runSync(bill("goneBefore").set(Map{{"total", 9}}));
        QCOMPARE(db->pendingWriteCount(), 4);
        if (restart) {
            db.reset();
            upstream = std::make_shared<RefusingUpstream>(std::make_shared<backend::docdb::EmbeddedUpstream>(ledger));
            db = std::make_unique<DocumentDatabase>(path, upstream);
            test::signInForRules(*db, QStringLiteral("u1"));
            runSync(db->disableNetwork());
            QCOMPARE(runSync(bill("new").get()).get("total").toInt(), 6);
        }
        upstream->refusing = true;
        runSync(db->enableNetwork());
        runSync(db->waitForPendingWrites());
        QVERIFY(!runSync(bill("new").get()).exists());
        QVERIFY(!runSync(bill("newOnce").get()).exists());
        QVERIFY(!runSync(bill("twice").get()).exists());
        // The queue kept each write as it was made (a set's data, not the document it made).
        QCOMPARE(upstream->refused.size(), std::size_t(4));
        const std::vector<WriteBatch::Write> &first = upstream->refused.front().writes;
        QCOMPARE(first.size(), std::size_t(6));
        const Map made[] = {Map{{"total", 5}}, Map{{"total", 2}}, Map{{"total", 8}}, Map{{"total", 3}}, Map{{"total", 4}},
                            Map{{"at", Value::serverTimestamp()}}};
        for (std::size_t w = 0; w < first.size(); ++w)
            QVERIFY2(first[w].data == made[w], qPrintable(first[w].path));
        QCOMPARE(runSync(bill("kept").get()).get("total").toInt(), 1);
        QCOMPARE(runSync(bill("goneBefore").get()).get("total").toInt(), 1);
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/bills")).get()).size(), 2);
        db.reset();
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 0);
    }

    void repeatedDeliveryIsAppliedOnce()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString ledger = backend::docdb::ledgerPathFor(path);
        const Timestamp received = Timestamp::fromMicros(1'700'000'000'000'000);
        Clock::setFixed(received);
        {
            auto upstream = std::make_shared<backend::docdb::EmbeddedUpstream>(ledger);
            DocumentDatabase db(path, std::make_shared<AnswerLosingUpstream>(upstream));
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"at", Value::serverTimestamp()}}));
            QTRY_COMPARE(upstream->appliedCount(), 1);
            QCOMPARE(db.pendingWriteCount(), 1);
        } // stopped here: the acknowledgement was never recorded

        Clock::setFixed(Timestamp::fromMicros(received.micros() + 3'600'000'000LL));
        auto upstream = std::make_shared<backend::docdb::EmbeddedUpstream>(ledger);
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.waitForPendingWrites());
        Clock::useSystemClock();
        QCOMPARE(upstream->repeatCount(), 1);
        QCOMPARE(upstream->appliedCount(), 0);
        // The repeat is answered as the first delivery was: one server time, applied once.
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/b1")).get()).get("at").toTimestamp(), received);

        // A new file (its numbers start again) is a new client: its batches are not repeats.
        DocumentDatabase fresh(path + QStringLiteral(".new"), upstream);
        test::signInForRules(fresh, QStringLiteral("u1"));
        runSync(fresh.doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
        runSync(fresh.waitForPendingWrites());
        QCOMPARE(upstream->appliedCount(), 1);
    }

    void reconnectAcknowledgesInTurnsAndSettlesServerTimes()
    {
        test::TestEnv env;
        const Timestamp written = Timestamp::fromMicros(1'700'000'000'000'000);
        Clock::setFixed(written);
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.disableNetwork());
        const DocumentRef counter = db.doc(QStringLiteral("users/u1/counters/bills"));
        constexpr int kBills = 1000;
        for (int i = 0; i < kBills; ++i) {
            WriteBatch batch = db.batch();
            batch.set(db.doc(QStringLiteral("users/u1/bills/b%1").arg(i)), Map{{"total", i}, {"createdAt", Value::serverTimestamp()}});
            batch.set(counter, Map{{"count", Value::increment(std::int64_t(1))}, {"updatedAt", Value::serverTimestamp()}}, SetOptions{true});
            runSync(batch.commit());
        }
        // Offline, the views show the local estimates.
        QCOMPARE(runSync(counter.get()).get("updatedAt").toTimestamp(), written);

        const Timestamp online = Timestamp::fromMicros(written.micros() + 60'000'000);
        Clock::setFixed(online);
        int turns = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
        probe.start(0);
        runSync(db.enableNetwork());
        runSync(db.waitForPendingWrites());
        probe.stop();
        Clock::useSystemClock();
        // The event loop had its turns between runs of acknowledgements, not one at the end.
        QVERIFY2(turns >= 5, qPrintable(QString::number(turns)));
        const DocumentSnapshot settled = runSync(counter.get());
        QVERIFY(!settled.metadata().hasPendingWrites);
        QCOMPARE(settled.get("count").toInt(), kBills);
        QCOMPARE(settled.get("updatedAt").toTimestamp(), online);
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/b7")).get()).get("createdAt").toTimestamp(), online);
        QCOMPARE(runSync(db.collection(QStringLiteral("users/u1/bills")).where("createdAt", FilterOp::Equal, online).count()),
                 kBills);
    }

    // Closing the database ends every wait on it: nothing that a screen or a service awaits is
    // left suspended for good. Work the worker did still answers (the write is in the file);
    // waits that cannot be met fail as a closed database, which is not a fault.
    void waitsOpenWhenTheDatabaseClosesEnd()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        auto db = backend::docdb::openEmbeddedDatabase(path);
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        const DocumentRef first = db->doc(QStringLiteral("users/u1/bills/b1"));
        const DocumentRef second = db->doc(QStringLiteral("users/u1/bills/b2"));
        runSync(first.set(Map{{"n", 1}}));
        runSync(db->disableNetwork()); // acknowledgements wait: the writes stay pending
        runSync(first.set(Map{{"n", 2}}));

        auto read = std::make_shared<Ending>();
        auto write = std::make_shared<Ending>();
        auto pending = std::make_shared<Ending>();
        auto transaction = std::make_shared<Ending>();
        auto queuedTransaction = std::make_shared<Ending>();
        follow(readOf(first), read);
        follow(second.set(Map{{"n", 3}}), write);
        follow(db->waitForPendingWrites(), pending);
        const auto body = [first](Transaction &t) -> QCoro::Task<> {
            const DocumentSnapshot seen = co_await t.get(first);
            t.update(first, Map{{"n", seen.get("n").toInt() + 1}});
        };
        follow(db->runTransaction(body), transaction);
        follow(db->runTransaction(body), queuedTransaction); // waits for the first one
        QVERIFY(!read->ended && !write->ended && !pending->ended && !queuedTransaction->ended);

        db.reset();

        QVERIFY(read->ended && !read->failure);
        QVERIFY(write->ended && !write->failure);
        for (const auto &[name, ending] : {std::pair{"pending writes", pending}, std::pair{"transaction", transaction},
                                           std::pair{"queued transaction", queuedTransaction}}) {
            QVERIFY2(ending->ended, name);
            QVERIFY2(ending->failure == DocDbError::Code::Unavailable, name);
            QVERIFY2(ending->abandoned, name);
        }
        db = backend::docdb::openEmbeddedDatabase(path);
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        QCOMPARE(runSync(db->doc(QStringLiteral("users/u1/bills/b2")).get()).get("n").toInt(), 3);
        QCOMPARE(runSync(db->doc(QStringLiteral("users/u1/bills/b1")).get()).get("n").toInt(), 2);
    }

    // The close comes while the database's thread is held in a long read and work waits behind
    // it: that work still runs to its end and answers as it went (the write is in the file);
    // only what is asked after the close fails, as a closed database.
    void workQueuedBehindAHeldReadWhenTheDatabaseClosesRunsAndAnswers()
    {
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        QSemaphore held;
        QSemaphore letGo;
        std::atomic<int> pauses{0};
        db->setPauseObserverForTesting([&] {
            if (++pauses == 1) {
                held.release();
                letGo.acquire();
            }
        });
        std::optional<QuerySnapshot> whole;
        ListenerRegistration listener = f.items.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &snapshot) {
            if (!whole)
                whole = snapshot;
        });
        held.acquire();

        auto write = std::make_shared<Ending>();
        auto read = std::make_shared<Ending>();
        follow(db->doc(QStringLiteral("users/u1/bills/late")).set(Map{{"n", 7}}), write);
        follow(readOf(f.items.doc(QStringLiteral("i0001"))), read);
        QVERIFY(!write->ended && !read->ended);
        // Let go from another thread once the close has begun: the window's thread waits in
        // the close for the work already posted.
        std::atomic<bool> closing{false};
        std::thread releaser([&] {
            while (!closing.load())
                std::this_thread::yield();
            letGo.release();
        });
        closing = true;
        db->shutDown();
        releaser.join();

        QVERIFY(write->ended && !write->failure);
        QVERIFY(read->ended && !read->failure);
        auto later = std::make_shared<Ending>();
        follow(readOf(f.items.doc(QStringLiteral("i0001"))), later);
        QVERIFY(later->ended);
        QCOMPARE(later->failure, std::optional(DocDbError::Code::Unavailable));

        listener.remove();
        f.db.reset();
        f.db = RankedFixture::openIn(f.env);
        QCOMPARE(runSync(f.db->doc(QStringLiteral("users/u1/bills/late")).get()).get("n").toInt(), 7);
    }

    void shortReadIsAnsweredWhileALongReadRuns_data()
    {
        QTest::addColumn<bool>("declarationBetween");
        QTest::newRow("read right behind") << false;
        // As the program declares its exemptions just before the first read of a collection.
        QTest::newRow("behind an exemption declared before it") << true;
    }

    // A listener's first result over many documents pauses now and then for the reads asked
    // while it runs: such a read is answered before the long one ends, and both answers are
    // whole (the short read walks the same index as the long one, on the same connection).
    void shortReadIsAnsweredWhileALongReadRuns()
    {
        QFETCH(bool, declarationBetween);
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        const CollectionRef &items = f.items;

        // The first pause holds the long read until the short one is queued behind it; the
        // second until the window has the short answer, which must come while the long read
        // is still held there.
        QSemaphore queued;
        QSemaphore answered;
        std::atomic<int> pauses{0};
        std::atomic<bool> answeredMeanwhile{false};
        db->setPauseObserverForTesting([&] {
            const int pause = ++pauses;
            if (pause == 1)
                queued.acquire();
            else if (pause == 2)
                answeredMeanwhile = answered.tryAcquire(1, 60000);
        });
        const Query byRank = items.orderBy(QStringLiteral("rank"));
        std::optional<QuerySnapshot> whole;
        ListenerRegistration listener = byRank.listen([&](const QuerySnapshot &snapshot) {
            if (!whole)
                whole = snapshot;
        });
        if (declarationBetween)
            db->exemptFromIndex(QStringLiteral("items"), QStringLiteral("note"));
        QCoro::Task<QuerySnapshot> shortRead = byRank.limit(3).get();
        queued.release();
        const QuerySnapshot few = runSync(std::move(shortRead));
        answered.release();
        QCOMPARE(engineIdsOf(few), (QStringList{QStringLiteral("i1499"), QStringLiteral("i1498"), QStringLiteral("i1497")}));
        QTRY_VERIFY(whole.has_value());
        QVERIFY(answeredMeanwhile);
        QCOMPARE(int(whole->size()), 1500);
        for (int k = 0; k < 1500; ++k)
            QCOMPARE(whole->docs()[std::size_t(k)].get("rank").toInt(), k);
    }

    void longReadTakesTheFileFromAMappingWhileItWalks_data()
    {
        QTest::addColumn<bool>("listen");
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<bool>("mapped");
        QTest::newRow("a listener's first result") << true << 0 << true;
        QTest::newRow("a one-shot read of the whole collection") << false << 0 << true;
        // Pages of a longer read keep the page cache's upper pages of the trees instead.
        QTest::newRow("a limited read") << false << 1400 << false;
    }

    // A long walk without a limit reads the file's pages through a mapping of the file, and
    // the file is unmapped once the walk is over. What it reads is what a read without the
    // mapping shows: changes still in the write-ahead log included, removed documents left out.
    void longReadTakesTheFileFromAMappingWhileItWalks()
    {
        QFETCH(bool, listen);
        QFETCH(int, limit);
        QFETCH(bool, mapped);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        // Closed once, so that the documents are in the file itself, not in its log.
        fillRanked(*RankedFixture::openIn(env), 1500);
        const auto db = RankedFixture::openIn(env);
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        runSync(items.doc(QStringLiteral("i0700")).set(Map{{"rank", 799}, {"note", QStringLiteral("changed")}}));
        runSync(items.doc(QStringLiteral("i0900")).remove()); // rank 599
        runSync(db->whenIdle());
        QVERIFY(!fileIsMapped(path));

        std::mutex mutex;
        std::vector<bool> mappedAtPauses;
        db->setPauseObserverForTesting([&] {
            const bool now = fileIsMapped(path);
            const std::lock_guard<std::mutex> lock(mutex);
            mappedAtPauses.push_back(now);
        });
        Query byRank = items.orderBy(QStringLiteral("rank"));
        if (limit > 0)
            byRank = byRank.limit(limit);
        std::optional<QuerySnapshot> result;
        ListenerRegistration listener;
        if (listen)
            listener = byRank.listen([&](const QuerySnapshot &snapshot) {
                if (!result)
                    result = snapshot;
            });
        else
            result = runSync(byRank.get());
        QTRY_VERIFY(result.has_value());
        runSync(db->whenIdle());

        {
            const std::lock_guard<std::mutex> lock(mutex);
            QVERIFY(!mappedAtPauses.empty());
            for (const bool atPause : mappedAtPauses)
                QCOMPARE(atPause, mapped);
        }
        QVERIFY(!fileIsMapped(path));
        const int expected = limit > 0 ? limit : 1499;
        QCOMPARE(int(result->size()), expected);
        for (int k = 0; k < expected; ++k) {
            const DocumentSnapshot &doc = result->docs()[std::size_t(k)];
            QCOMPARE(doc.get("rank").toInt(), k < 599 ? k : k + 1);
            const bool changed = doc.id() == QLatin1String("i0700");
            QCOMPARE(doc.get("note").isNull(), !changed);
            if (changed)
                QCOMPARE(doc.get("note").toString(), QStringLiteral("changed"));
        }
    }

    void wholeResultDecodedOnSeveralThreadsIsTheWalksOwn_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("tie");                 // documents of one rank, in id order
        QTest::addColumn<QList<int>>("unreadable");   // places in the walk: damaged, then of an unknown format
        const int run = int(DecodeRuns::kRunRows);
        QTest::newRow("one document") << 1 << 1 << QList<int>{};
        QTest::newRow("one run exactly") << run << 1 << QList<int>{};
        QTest::newRow("a run and one more, ties") << run + 1 << 3 << QList<int>{};
        QTest::newRow("more runs than threads, ties") << run * (DecodeRuns::kWorkers + 1) + 100 << 7 << QList<int>{};
        QTest::newRow("unreadable first") << 3 * run << 1 << QList<int>{0};
        QTest::newRow("unreadable at a run's end") << 3 * run << 1 << QList<int>{run - 1};
        QTest::newRow("unreadable at a run's start, and later") << 3 * run << 2 << QList<int>{run, 2 * run + 5};
        QTest::newRow("unreadable later, then at a run's start") << 3 * run << 2 << QList<int>{2 * run + 5, run};
        QTest::newRow("unreadable in the last, short run") << 2 * run + 3 << 1 << QList<int>{2 * run + 2};
    }

    // A whole result in the order of its walk (a listener's first one) is decoded on a few
    // threads: it is exactly what the same walk decoding one document at a time gives (that
    // walk stopped by a limit no document reaches), in order, ties too, and a document that
    // cannot be read is passed over the same way and named in the damage report.
    void wholeResultDecodedOnSeveralThreadsIsTheWalksOwn()
    {
        QFETCH(int, count);
        QFETCH(int, tie);
        QFETCH(QList<int>, unreadable);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const auto idAt = [](int n) { return QStringLiteral("d%1").arg(n, 5, 10, QLatin1Char('0')); };
        {
            const auto db = RankedFixture::openIn(env);
            const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
            for (int start = 0; start < count; start += 500) {
                WriteBatch batch = db->batch();
                for (int n = start; n < std::min(count, start + 500); ++n)
                    batch.set(items.doc(idAt(n)), Map{{"rank", n / tie}, {"name", QStringLiteral("item %1").arg(n)}});
                runSync(batch.commit());
            }
            runSync(db->whenIdle());
        }
        for (qsizetype k = 0; k < unreadable.size(); ++k) {
            const QByteArray sql = "UPDATE documents SET data=?1 WHERE id='" + idAt(unreadable[k]).toLatin1() + "'";
            rawExec(path, sql.constData(), {k == 0 ? QByteArray("\x01\x05", 2) : QByteArray("\x07", 1)});
        }

        const auto db = RankedFixture::openIn(env);
        const Query byRank = db->collection(QStringLiteral("users/u1/items")).orderBy(QStringLiteral("rank"));
        // The documents' ids and data in order, or the failure's code and message.
        const auto outcome = [](const Query &query) {
            QStringList seen;
            try {
                const QuerySnapshot snapshot = runSync(query.get());
                for (const DocumentSnapshot &doc : snapshot.docs())
                    seen << doc.id() + QLatin1Char(' ') + codec::encodeMap(doc.data()).toHex();
            } catch (const DocDbError &error) {
                seen << QStringLiteral("failed %1: %2").arg(int(error.code())).arg(QString::fromUtf8(error.what()));
            }
            return seen;
        };
        const QStringList whole = outcome(byRank);
        QCOMPARE(whole, outcome(byRank.limit(count + 1)));
        if (unreadable.isEmpty()) {
            QCOMPARE(int(whole.size()), count);
            for (int n = 0; n < count; ++n)
                QVERIFY2(whole[n].startsWith(idAt(n) + QLatin1Char(' ')), qPrintable(whole[n]));
        } else {
            QCOMPARE(int(whole.size()), count - int(unreadable.size()));
            int n = 0;
            for (const QString &line : whole) {
                while (unreadable.contains(n))
                    ++n;
                QVERIFY2(line.startsWith(idAt(n++) + QLatin1Char(' ')), qPrintable(line));
            }
            const auto report = db->unreadableDocuments();
            QCOMPARE(int(report.size()), int(unreadable.size()));
            for (qsizetype k = 0; k < unreadable.size(); ++k) {
                const auto it = std::find_if(report.begin(), report.end(), [&](const auto &entry) {
                    return entry.first == QStringLiteral("users/u1/items/") + idAt(unreadable[k]);
                });
                QVERIFY(it != report.end());
                QCOMPARE(it->second, k == 0 ? QStringLiteral("Damaged document data") : QStringLiteral("Unknown document format"));
            }
        }
    }

    // One document whose stored data does not decode costs only itself: every way of listing
    // its collection (by id, through the field index, through a declared composite index, a
    // listener) passes over it, the damage report names it, reading it alone says which one and
    // what can be done, an update is refused, and it can be replaced or deleted, after which the
    // collection's queries are whole again and the report forgets it.
    void undecodableDocumentIsPassedOverReportedAndCanBeReplacedOrDeleted()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const QString bills = QStringLiteral("users/u1/bills");
        {
            const auto db = RankedFixture::openIn(env);
            WriteBatch batch = db->batch();
            for (int n = 0; n < 5; ++n)
                batch.set(db->doc(bills + QStringLiteral("/b%1").arg(n)), Map{{"rank", n}, {"shop", "s"}});
            runSync(batch.commit());
            runSync(db->whenIdle());
        }
        for (const char *id : {"b1", "b3"})
            rawExec(path, (QByteArray("UPDATE documents SET data=?1 WHERE id='") + id + "'").constData(), {QByteArray("\x01\x05", 2)});

        const auto db = RankedFixture::openIn(env);
        db->declareIndex(QStringLiteral("bills"), {QStringLiteral("shop"), QStringLiteral("rank")});
        const CollectionRef collection = db->collection(bills);
        const auto ids = [](const QuerySnapshot &snapshot) {
            QStringList out;
            for (const DocumentSnapshot &doc : snapshot.docs())
                out << doc.id();
            return out;
        };
        const QStringList rest{QStringLiteral("b0"), QStringLiteral("b2"), QStringLiteral("b4")};
        QCOMPARE(ids(runSync(collection.get())), rest);
        QCOMPARE(ids(runSync(collection.orderBy(QStringLiteral("rank")).get())), rest);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("shop"), FilterOp::Equal, "s").orderBy(QStringLiteral("rank")).get())),
                 rest);
        QStringList heard;
        ListenerRegistration listener = collection.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &snapshot) { heard = ids(snapshot); });
        QTRY_COMPARE_WITH_TIMEOUT(heard, rest, test::kWaitMs);
        listener.remove();

        const auto report = db->unreadableDocuments();
        QCOMPARE(int(report.size()), 2);
        QCOMPARE(report[0].first, bills + QStringLiteral("/b1"));
        QCOMPARE(report[1].first, bills + QStringLiteral("/b3"));
        QCOMPARE(report[0].second, QStringLiteral("Damaged document data"));
        try {
            runSync(db->doc(bills + QStringLiteral("/b1")).get());
            QFAIL("reading the damaged document alone must say so");
        } catch (const DocDbError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(bills + QStringLiteral("/b1")), error.what());
        }
        try {
            runSync(db->doc(bills + QStringLiteral("/b1")).update(Map{{"rank", 9}}));
            QFAIL("an update cannot build on data that cannot be read");
        } catch (const DocDbError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("replaced or deleted")), error.what());
        }

        runSync(db->doc(bills + QStringLiteral("/b1")).remove());
        runSync(db->doc(bills + QStringLiteral("/b3")).set(Map{{"rank", 30}, {"shop", "s"}}));
        QCOMPARE(runSync(db->doc(bills + QStringLiteral("/b3")).get()).get("rank").toInt(), 30);
        QVERIFY(!runSync(db->doc(bills + QStringLiteral("/b1")).get()).exists());
        const QStringList mended{QStringLiteral("b0"), QStringLiteral("b2"), QStringLiteral("b4"), QStringLiteral("b3")};
        QCOMPARE(ids(runSync(collection.orderBy(QStringLiteral("rank")).get())), mended);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("shop"), FilterOp::Equal, "s").orderBy(QStringLiteral("rank")).get())),
                 mended);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("rank"), FilterOp::Equal, 1).get())), QStringList());
        QVERIFY(db->unreadableDocuments().empty());
        runSync(db->waitForPendingWrites());
    }

    // Only the reads at the head of the queue go ahead of a long read: one asked after a
    // write waits for that write, and sees it.
    void readNeverPassesAnEarlierWrite()
    {
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        const CollectionRef &items = f.items;
        QSemaphore queued;
        std::atomic<int> pauses{0};
        db->setPauseObserverForTesting([&] {
            if (++pauses == 1)
                queued.acquire();
        });
        bool heard = false;
        ListenerRegistration listener = items.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &) { heard = true; });
        QCoro::Task<> write = items.doc(QStringLiteral("i0000")).set(Map{{"rank", -1}});
        QCoro::Task<DocumentSnapshot> read = items.doc(QStringLiteral("i0000")).get();
        queued.release();
        QCOMPARE(runSync(std::move(read)).get("rank").toInt(), -1);
        runSync(std::move(write));
        QTRY_VERIFY(heard);
        QVERIFY(pauses >= 1);
    }

    // While the whole file is checked at open, the first write waits for the verdict before it
    // writes anything. The reads asked behind it that cannot see it (another document, another
    // collection) are answered meanwhile; those that can see it wait for it and see it.
    void readsBlindToAWriteWaitingForTheFileCheckGoAhead()
    {
        test::TestEnv env;
        {
            const auto db = RankedFixture::openIn(env);
            runSync(db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
            runSync(db->doc(QStringLiteral("users/u1/expenses/e1")).set(Map{{"n", 1}}));
            runSync(db->waitForPendingWrites());
        }
        QSemaphore checkHeld;
        DocumentDatabase::setFileCheckObserverForTesting([&checkHeld] { checkHeld.acquire(); });
        const auto db = RankedFixture::openIn(env);
        DocumentDatabase::setFileCheckObserverForTesting({});
        const auto letCheckEnd = qScopeGuard([&checkHeld] { checkHeld.release(); });

        bool written = false;
        const DocumentRef bill = db->doc(QStringLiteral("users/u1/bills/b1"));
        const Map two{{"n", 2}};
        // What the write needs travels as its parameters: the lambda itself is gone once started.
        auto write = [](DocumentRef bill, Map two, bool &written) -> QCoro::Task<> {
            co_await bill.set(two);
            written = true;
        }(bill, two, written);
        std::optional<DocumentSnapshot> otherDoc, sameDoc;
        std::optional<QuerySnapshot> otherList, sameList;
        auto read = [](auto task, auto &into) -> QCoro::Task<> { into = co_await std::move(task); };
        auto readOtherDoc = read(db->doc(QStringLiteral("users/u1/expenses/e1")).get(), otherDoc);
        auto readSameDoc = read(bill.get(), sameDoc);
        auto readOtherList = read(db->collection(QStringLiteral("users/u1/expenses")).get(), otherList);
        auto readSameList = read(db->collection(QStringLiteral("users/u1/bills")).get(), sameList);

        QTRY_VERIFY(otherDoc.has_value() && otherList.has_value());
        QCOMPARE(otherDoc->get("n").toInt(), 1);
        QCOMPARE(int(otherList->size()), 1);
        // The check is still held: the write has not been made, and what sees it waits.
        QVERIFY(!written);
        QVERIFY(!sameDoc.has_value());
        QVERIFY(!sameList.has_value());

        checkHeld.release();
        QTRY_VERIFY(written && sameDoc.has_value() && sameList.has_value());
        QCOMPARE(sameDoc->get("n").toInt(), 2);
        QCOMPARE(sameList->docs().front().get("n").toInt(), 2);
    }

    // A database closed after the application object can no longer run its jobs: the program
    // stops with a message naming the mistake instead of waiting for its thread forever.
    void databaseOutlivingTheApplicationIsAnError()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--outlive-child") << test::testDatabasePath());
        child.start();
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the child hung at exit");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString said = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("after the application object")), qPrintable(said));
    }

    void killedWriterLeavesWholeBatches_data()
    {
        QTest::addColumn<int>("batchesBeforeKill");
        QTest::addColumn<int>("extraMicros");
        QTest::newRow("early") << 2 << 300;
        QTest::newRow("later") << 15 << 1700;
        QTest::newRow("mid-commit") << 8 << 50;
    }
    void killedWriterLeavesWholeBatches()
    {
        QFETCH(int, batchesBeforeKill);
        QFETCH(int, extraMicros);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--crash-child") << path);
        child.start();
        QVERIFY(child.waitForStarted());
        int committed = 0;
        while (committed < batchesBeforeKill) {
            QVERIFY2(child.waitForReadyRead(20000), "the writer did not report progress");
            while (child.canReadLine())
                committed = child.readLine().trimmed().toInt();
        }
        QThread::usleep(static_cast<unsigned long>(extraMicros));
        child.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(child.waitForFinished());
        while (child.canReadLine())
            committed = std::max(committed, child.readLine().trimmed().toInt());
        child.readAll();

        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const QuerySnapshot snap = runSync(db.collection(QStringLiteral("users/u1/bills")).get());
        QCOMPARE(snap.size(), static_cast<std::size_t>(kCrashBatchSize));
        const std::int64_t batchNo = snap.docs().front().get("batch").toInt();
        for (const auto &doc : snap.docs())
            QCOMPARE(doc.get("batch").toInt(), batchNo); // all of one batch, none of the next
        // Every batch reported as committed is there (durability), at most one more started.
        QVERIFY(batchNo >= committed);
        QVERIFY(batchNo <= committed + 1);
        // The outbound queue is consistent: after delivery nothing stays pending.
        runSync(db.waitForPendingWrites());
        QCOMPARE(db.pendingWriteCount(), 0);
        QVERIFY(!runSync(db.doc(QStringLiteral("users/u1/bills/d0")).get()).metadata().hasPendingWrites);
    }
};

static int runDocDbEngineTests(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        return runCrashChild(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && qstrcmp(argv[1], "--outlive-child") == 0)
        return runOutliveChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDocDbEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runDocDbEngineTests)

#include "tst_docdb_engine.moc"

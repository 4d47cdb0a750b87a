/*
 * Tries reads and writes on the telemetry collections as different users and checks which ones the
 * access rules let through. Each test works on the fixture that init() builds, switches the user
 * with signIn() and signOut(), and hands the database's task to allowed(), which turns a refusal
 * into false. The signed-in user is state that later statements depend on: a check speaks for the
 * latest sign-in before it, so moving a line can change what it proves.
 */
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using docdb::DocDbError;
using docdb::Map;
using docdb::Value;

namespace {

// Whether the write or read went through; a refusal is a permission error.
template<typename T>
bool allowed(QCoro::Task<T> task)
{
    try {
        async::runSync(std::move(task));
        return true;
    } catch (const DocDbError &e) {
        // Another error is no answer about access. Passing it on keeps a check that expects a
        // refusal from succeeding for an unrelated reason.
        if (e.code() != DocDbError::Code::PermissionDenied)
            throw;
        return false;
    }
}

// An empty Value as `uid` still leaves the field in the record, which is a different case from a
// record without the field.
Map stamped(const QString &field, const Value &uid) { return Map{{field, uid}, {QStringLiteral("x"), 1}}; }

} // namespace

// The telemetry collections: a signed-in shop adds records about itself and reads none; only an
// administrator reads them.
class TestTelemetryAccessRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no row
    // inherits the sign-in of the one before.
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_db = &m_f->db();
    }
    // Runs after a failed check too. m_db points into the fixture and must not be used again until
    // init() has set it anew.
    void cleanup() { m_f.reset(); }

    void recordsForItself_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("field");
        QTest::newRow("error log") << "error_logs" << "userId";
        QTest::newRow("start-up record") << "app_health" << "userId";
        QTest::newRow("screen timing") << "screen_performance" << "userId";
        QTest::newRow("operation timing") << "network_metrics" << "userId";
    }

    void recordsForItself()
    {
        QFETCH(QString, collection);
        QFETCH(QString, field);
        const docdb::CollectionRef records = m_db->collection(collection);
        m_f->signOut();
        QVERIFY(!allowed(records.doc().set(stamped(field, Value()))));
        m_f->signIn(QStringLiteral("shop-a"));
        QVERIFY(allowed(records.doc().set(stamped(field, QStringLiteral("shop-a")))));
        QVERIFY(!allowed(records.doc().set(stamped(field, QStringLiteral("shop-b")))));
        QVERIFY(!allowed(records.doc().set(stamped(field, Value())))); // nobody's record is nobody's to write
        QVERIFY(!allowed(records.doc().set(Map{{QStringLiteral("x"), 1}})));
        // The shop is refused even though a record of its own was accepted above.
        QVERIFY(!allowed(records.limit(5).get()));
        // The same query now passes, so the refusal before it was about the user and not the
        // query.
        m_f->signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        QVERIFY(allowed(records.limit(5).get()));
    }

    void operationTimingsBySignedInShops()
    {
        const docdb::CollectionRef timings = m_db->collection(QStringLiteral("network_metrics"));
        Map timing{{QStringLiteral("operation"), QStringLiteral("saveBill")}, {QStringLiteral("userId"), QStringLiteral("shop-a")}};
        QVERIFY(!allowed(timings.doc().set(timing)));
        m_f->signIn(QStringLiteral("shop-a"));
        QVERIFY(allowed(timings.doc().set(timing)));
        QVERIFY(!allowed(timings.limit(5).get()));
    }

    void errorCountersBySignedInShops()
    {
        const docdb::DocumentRef counts = m_db->doc(QStringLiteral("error_logs_meta/counts"));
        Map increments{{QStringLiteral("platform"), Map{{QStringLiteral("linux"), Value::increment(std::int64_t(1))}}},
                       {QStringLiteral("severity"), Map{{QStringLiteral("error"), Value::increment(std::int64_t(1))}}}};
        const docdb::SetOptions merge{true};
        QVERIFY(!allowed(counts.set(increments, merge)));
        m_f->signIn(QStringLiteral("shop-a"));
        QVERIFY(allowed(counts.set(increments, merge)));
        // The second write meets an existing document and brings "linux" and "error" from 1 to 2.
        // The checks below need counts above zero, or a reset to 0 would lower nothing.
        QVERIFY(allowed(counts.set(increments, merge)));
        Map other{{QStringLiteral("resolvedBy"), QStringLiteral("shop-a")}};
        QVERIFY(!allowed(counts.set(other, merge)));
        // Counters only grow: a shop can neither reset, lower, remove nor overwrite them with text.
        Map reset{{QStringLiteral("platform"), Map{{QStringLiteral("linux"), Value(std::int64_t(0))}}}};
        QVERIFY(!allowed(counts.set(reset, merge)));
        Map replaced{{QStringLiteral("platform"), Map{{QStringLiteral("windows"), Value::increment(std::int64_t(1))}}},
                     {QStringLiteral("severity"), Map{{QStringLiteral("error"), Value::increment(std::int64_t(1))}}}};
        QVERIFY(!allowed(counts.set(replaced))); // without merge the "linux" counter would vanish
        // Would take "error" from 2 to 1: an increment is judged by its result, not accepted for
        // being an increment.
        Map lowered{{QStringLiteral("severity"), Map{{QStringLiteral("error"), Value::increment(std::int64_t(-1))}}}};
        QVERIFY(!allowed(counts.set(lowered, merge)));
        // "warning" has no count yet, so this covers the type of a new counter as well.
        Map text{{QStringLiteral("severity"), Map{{QStringLiteral("warning"), QStringLiteral("many")}}}};
        QVERIFY(!allowed(counts.set(text, merge)));
        // The map refused above passes once merged: "linux" stays at 2, "windows" starts at 1 and
        // "error" reaches 3.
        QVERIFY(allowed(counts.set(replaced, merge)));
        QVERIFY(!allowed(counts.get()));
        // The reverse of the counters: a shop may read this document but not write it.
        QVERIFY(allowed(m_db->doc(QStringLiteral("error_logs_meta/resolved_hashes")).get()));
        QVERIFY(!allowed(m_db->doc(QStringLiteral("error_logs_meta/resolved_hashes")).set(Map{{QStringLiteral("h"), 1}})));
    }

    void usageDocumentOfItsOwn()
    {
        const docdb::CollectionRef usage = m_db->collection(QStringLiteral("user_usage"));
        const docdb::SetOptions merge{true};
        m_f->signIn(QStringLiteral("shop-a"));
        QVERIFY(allowed(usage.doc(QStringLiteral("shop-a")).set(Map{{QStringLiteral("userId"), QStringLiteral("shop-a")}}, merge)));
        // The document's name and its `userId` must both be the signed-in shop. Here the two agree
        // with each other but name another shop; the next check has the right name and the wrong
        // field.
        QVERIFY(!allowed(usage.doc(QStringLiteral("shop-b")).set(Map{{QStringLiteral("userId"), QStringLiteral("shop-b")}}, merge)));
        QVERIFY(!allowed(usage.doc(QStringLiteral("shop-a")).set(Map{{QStringLiteral("userId"), QStringLiteral("shop-b")}}, merge)));
        QVERIFY(!allowed(usage.limit(5).get()));
        m_f->signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        // Only the permission is checked, since allowed() drops the result; the document written
        // above has no `estimatedCost`.
        QVERIFY(allowed(usage.orderBy(QStringLiteral("estimatedCost"), true).limit(5).get()));
    }

private:
    std::unique_ptr<test::TelemetryFixture> m_f;
    // Borrowed from m_f, which owns the database.
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestTelemetryAccessRules)
#include "tst_telemetry_access_rules.moc"

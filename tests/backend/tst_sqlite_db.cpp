#include "backend/common/sqlite_db.h"

#include "support/full_disk.h"
#include "support/test_env.h"

#include <QtTest>

#include <optional>

using namespace tolvex;

namespace {

// How a statement inside a transaction fails.
enum class SqliteFailure {
    Conflict,        // a key taken twice: SQLite undoes the statement and keeps the transaction
    FullStatement,   // a full disk met by a statement over many rows: SQLite undoes that statement only
    FullTransaction, // a full disk met at the commit: SQLite ends the transaction itself
};

constexpr int kSqliteRows = 100;

} // namespace

// The backend's SQLite files (accounts, registration codes, the delivery record) change in
// transactions: whichever way a statement fails, nothing of the transaction stays, the error
// that comes out is the statement's own, and the file takes the next transaction.
class TestSqliteDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFailedTransactionLeavesNothingAndTheNextOneRuns_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("a key taken twice") << int(SqliteFailure::Conflict);
        QTest::newRow("a full disk that undoes one statement") << int(SqliteFailure::FullStatement);
        QTest::newRow("a full disk that ends the transaction") << int(SqliteFailure::FullTransaction);
    }
    void aFailedTransactionLeavesNothingAndTheNextOneRuns()
    {
        QFETCH(int, failure);
        test::FullDisk disk; // before the file is opened: its writes then go through it
        test::TestEnv env;
        backend::SqliteDb db(env.dataDir() + QStringLiteral("/accounts.sqlite"));
        db.script("CREATE TABLE items(name TEXT PRIMARY KEY, note TEXT NOT NULL)");
        // Rows over many pages, so that a statement that changes them all keeps more of their
        // old pages aside than SQLite holds in memory for it.
        db.transaction([&] {
            for (int i = 0; i < kSqliteRows; ++i)
                db.execute("INSERT INTO items(name, note) VALUES(?, ?)", {QStringLiteral("old%1").arg(i), QString(3000, QLatin1Char('n'))});
        });

        std::optional<backend::SqlError> refused;
        try {
            db.transaction([&] {
                db.execute("INSERT INTO items(name, note) VALUES('new', 'sold')");
                switch (SqliteFailure(failure)) {
                case SqliteFailure::Conflict:
                    db.execute("INSERT INTO items(name, note) VALUES('old1', 'again')");
                    break;
                case SqliteFailure::FullStatement:
                    disk.fill();
                    db.execute("UPDATE items SET note = note || '!'");
                    break;
                case SqliteFailure::FullTransaction:
                    disk.fill();
                    break;
                }
            });
        } catch (const backend::SqlError &error) {
            refused = error;
        }
        disk.makeRoom();
        QVERIFY(refused.has_value());
        QCOMPARE(refused->noSpace(), SqliteFailure(failure) != SqliteFailure::Conflict);
        QVERIFY2(!QString::fromUtf8(refused->what()).contains(QLatin1String("rollback")), refused->what());

        QCOMPARE(db.select("SELECT count(*) FROM items WHERE name = 'new'").front().integer(0), std::int64_t(0));
        QCOMPARE(db.select("SELECT count(*) FROM items WHERE note LIKE '%!'").front().integer(0), std::int64_t(0));
        db.transaction([&] { db.execute("INSERT INTO items(name, note) VALUES('next', 'sold')"); });
        // A second connection sees what was committed: the transaction after the failure was.
        backend::SqliteDb other(env.dataDir() + QStringLiteral("/accounts.sqlite"));
        QCOMPARE(other.select("SELECT count(*) FROM items").front().integer(0), std::int64_t(kSqliteRows + 1));
        QCOMPARE(other.select("SELECT count(*) FROM items WHERE name IN ('new', 'next')").front().integer(0), std::int64_t(1));
    }
};

QTEST_GUILESS_MAIN(TestSqliteDb)
#include "tst_sqlite_db.moc"

#pragma once

// What the document database's own tests share: a signed-in shop with a fresh database and a
// frozen clock, reopened as a restart does; the failure an action throws, a deeply nested document
// and the ids of a result.

#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace tolvex::test::docdb_basics {

using namespace tolvex::docdb;
using async::runSync;

inline const Timestamp kDocdbStart = Timestamp::fromMicros(1'700'000'000'000'000);

// A signed-in shop with a fresh database and a frozen clock.
struct DocdbFixture {
    test::TestEnv env;
    ScopedFixedClock clock{kDocdbStart};
    std::unique_ptr<state::AppScope> scope = std::make_unique<state::AppScope>();
    DocumentDatabase *db = &test::installTestDatabase(*scope);

    DocdbFixture() { test::signInForRules(*db, QStringLiteral("u1")); }

    CollectionRef items() { return db->collection(QStringLiteral("users/u1/items")); }
    // Lets every operation started so far finish and its snapshots reach the listeners.
    void settle()
    {
        runSync(db->whenIdle());
        QCoreApplication::processEvents();
    }
    DocumentSnapshot get(const QString &path) { return runSync(db->doc(path).get()); }

    // Closes and opens the file again, as a restart does.
    void reopen(bool offline = false)
    {
        scope.reset();
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        if (offline)
            runSync(db->disableNetwork());
        test::signInForRules(*db, QStringLiteral("u1"));
    }
};

inline DocDbError::Code errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const DocDbError &error) {
        return error.code();
    }
    return DocDbError::Code::Internal; // nothing thrown: reported as internal so the compare fails
}

// A document whose innermost field sits `depth` levels deep ({"n": {"n": ... {"leaf": 1}}}).
inline Map nested(int depth)
{
    Map inner{{"leaf", 1}};
    for (int i = 1; i < depth; ++i) {
        Map outer;
        outer.insert(QStringLiteral("n"), Value(std::move(inner)));
        inner = std::move(outer);
    }
    return inner;
}

inline QStringList docdbIdsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const auto &doc : snapshot.docs())
        ids << doc.id();
    return ids;
}

// How a table of cases gives a query of a collection.
using QueryBuilder = std::function<Query(const CollectionRef &)>;

} // namespace tolvex::test::docdb_basics

Q_DECLARE_METATYPE(tolvex::test::docdb_basics::QueryBuilder)

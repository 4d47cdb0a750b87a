// The console's reads over 10,000 shops (every shop with a profile; a third with bills this month,
// half with products, a quarter with customers): the users list's first page, a search that
// walks every user without finding one, the dashboard's figures and the recalculation of the
// platform figures; and the operators' list of a settings file that names 200,000.
// Run: ./dev.sh bench (or build-release/bench/bench_admin after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "features/super_admin/services/admin_firestore_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tolvex;
using async::runSync;

namespace {

constexpr int kAdminBenchShops = 10'000;

QString benchShopId(int n) { return QStringLiteral("shop_%1").arg(n, 5, 10, QLatin1Char('0')); }

struct AdminBenchFixture {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;

    AdminBenchFixture()
    {
        qputenv("TOLVEX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.filePath(QStringLiteral("documents.sqlite"))));
        const Timestamp now = Clock::now();
        const QStringList platforms{QStringLiteral("windows"), QStringLiteral("android"), QStringLiteral("web")};
        for (int i = 0; i < kAdminBenchShops; ++i) {
            const QString uid = benchShopId(i);
            db->setAuthContext(docdb::AuthContext{uid, {}, false});
            docdb::WriteBatch batch = db->batch();
            batch.set(db->doc(QStringLiteral("users/") + uid),
                      docdb::Map{{QStringLiteral("email"), uid + QStringLiteral("@example.in")},
                                 {QStringLiteral("shopName"), QStringLiteral("Shop %1").arg(i)},
                                 {QStringLiteral("ownerName"), QStringLiteral("Owner %1").arg(i)},
                                 {QStringLiteral("phone"), QStringLiteral("98%1").arg(i, 8, 10, QLatin1Char('0'))},
                                 {QStringLiteral("createdAt"), now.addSecs(-600LL * i)},
                                 {QStringLiteral("activity"), docdb::Map{{QStringLiteral("lastActiveAt"), now.addSecs(-300LL * i)},
                                                                         {QStringLiteral("platform"), platforms[i % 3]}}}});
            const docdb::Map record{{QStringLiteral("createdAt"), now}};
            if (i % 3 == 0)
                batch.set(db->doc(QStringLiteral("users/%1/bills/b1").arg(uid)), record);
            if (i % 2 == 0)
                batch.set(db->doc(QStringLiteral("users/%1/products/p1").arg(uid)), record);
            if (i % 4 == 0)
                batch.set(db->doc(QStringLiteral("users/%1/customers/c1").arg(uid)), record);
            runSync(batch.commit());
        }
        // The rules grant an operator claim only to a verified address on the deployment's list.
        DeploymentConfig config = DeploymentConfig::current();
        config.superAdminEmails << QStringLiteral("owner@tolvex.app");
        DeploymentConfig::setCurrent(config);
        db->setAuthContext(docdb::AuthContext{.uid = QStringLiteral("owner"), .email = QStringLiteral("owner@tolvex.app"),
                                              .isAdmin = true, .emailVerified = true});
        QCoreApplication::processEvents();
    }
};

AdminBenchFixture &adminBenchFixture() { return bench::sharedFixture<AdminBenchFixture>(); }

void BM_FirstUsersPage(benchmark::State &state)
{
    adminBenchFixture();
    for (auto _ : state) {
        AdminUsersPage page = runSync(AdminFirestoreService::getUsersPage(25, std::nullopt, std::nullopt));
        // The service answers a refused read with an empty page (and logs it).
        if (!bench::expect(state, page.users.size() == 25, "the users page was refused or short"))
            break;
        state.counters["users"] = double(page.users.size());
    }
}
TOLVEX_BENCHMARK(BM_FirstUsersPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_SearchOverAllUsers(benchmark::State &state)
{
    adminBenchFixture();
    for (auto _ : state) {
        AdminUsersPage page = runSync(AdminFirestoreService::getUsersPage(25, QStringLiteral("no such shop"), std::nullopt));
        // Nobody matches either way: a search that went through the users has a cursor, a
        // refused one none.
        if (!bench::expect(state, page.users.empty() && page.cursor.has_value(), "the search was refused"))
            break;
        benchmark::DoNotOptimize(page);
    }
}
TOLVEX_BENCHMARK(BM_SearchOverAllUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_RawAllUsers(benchmark::State &state)
{
    adminBenchFixture();
    for (auto _ : state) {
        const docdb::Query query = adminBenchFixture().db->collection(QStringLiteral("users")).orderBy(QStringLiteral("createdAt"), true);
        docdb::QuerySnapshot all = runSync(query.get());
        if (!bench::expect(state, all.size() >= std::size_t(kAdminBenchShops), "not every user was read"))
            break;
        state.counters["docs"] = double(all.size());
    }
}
TOLVEX_BENCHMARK(BM_RawAllUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The dashboard's figures, all counted when the page loads (six counts and the operators' own
// profiles, read at once).
void BM_DashboardFigures(benchmark::State &state)
{
    adminBenchFixture();
    for (auto _ : state) {
        AdminStats stats = runSync(AdminFirestoreService::getAdminStats());
        if (!bench::expect(state, stats.totalUsers >= kAdminBenchShops, "the figures were refused or short"))
            break;
        state.counters["shops"] = double(stats.totalUsers);
    }
}
TOLVEX_BENCHMARK(BM_DashboardFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_RecalculateStats(benchmark::State &state)
{
    adminBenchFixture();
    for (auto _ : state) {
        AdminStats stats = runSync(AdminFirestoreService::recalculateStats());
        if (!bench::expect(state, stats.totalUsers >= kAdminBenchShops, "the recalculation was refused or short"))
            break;
        state.counters["shops"] = double(stats.totalUsers);
    }
}
TOLVEX_BENCHMARK(BM_RecalculateStats)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A settings file naming 200,000 operators (every tenth written twice, in another case): the
// deployment's list, each address once and in its first place, as every sign-in and the
// console's pages take it.
void BM_OperatorListOf200000(benchmark::State &state)
{
    DeploymentConfig config;
    config.superAdminEmails.reserve(220'000);
    for (int i = 0; i < 200'000; ++i) {
        config.superAdminEmails << QStringLiteral("operator%1@tolvex.app").arg(i);
        if (i % 10 == 0)
            config.superAdminEmails << QStringLiteral(" OPERATOR%1@Tolvex.app").arg(i / 2);
    }
    for (auto _ : state) {
        const QStringList list = superAdminRole::deploymentList(config);
        state.counters["addresses"] = double(list.size());
    }
}
TOLVEX_BENCHMARK(BM_OperatorListOf200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Core); }

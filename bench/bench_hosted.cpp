// A one-line cash sale on a till signed in through the hosted identity stand-in, with the
// document database on the embedded upstream and on the hosted database's emulator, in one run:
// The till is started as the program starts and signed in on its sign-in screen.
//   "Complete" to its outcome (bill number from the counter, or from the till's reserved block
//   against the hosted database; durable save);
//   the same up to its delivery (every queued batch acknowledged by the upstream).
// The hosted arm needs the emulator (package google-cloud-cli-firestore-emulator and Java); it is
// skipped with a message where it is missing.
// Run: ./dev.sh bench (or build-release/bench/bench_hosted after a release build).

#include "bench_support.h"

#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"

#include "support/docdb_emulator.h"
#include "support/hosted_identity_server.h"
#include "support/hosted_till.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tolvex;
using async::runSync;

namespace {

const QString kBenchProject = QStringLiteral("tolvex-bench");
const QString kBenchKey = QStringLiteral("bench-key");

test::DocDbEmulator *emulator()
{
    static std::unique_ptr<test::DocDbEmulator> running;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (test::DocDbEmulator::available()) {
            running = std::make_unique<test::DocDbEmulator>(kBenchProject);
            QString problem;
            if (!running->start(&problem) || !running->setRules(test::DocDbEmulator::repositoryRules(), &problem)) {
                qWarning("The emulator did not start: %s", qPrintable(problem));
                running.reset();
            }
        }
    }
    return running.get();
}

enum class Arm { Embedded, Hosted };

// range(0): the upstream; range(1): 1 to wait for the delivery as well.
void BM_CashSale(benchmark::State &state)
{
    const Arm arm = state.range(0) == 0 ? Arm::Embedded : Arm::Hosted;
    const bool delivered = state.range(1) != 0;
    state.SetLabel(QStringLiteral("%1, %2")
                       .arg(arm == Arm::Embedded ? QStringLiteral("embedded") : QStringLiteral("hosted emulator"),
                            delivered ? QStringLiteral("until delivered") : QStringLiteral("until complete"))
                       .toStdString());
    test::DocDbEmulator *hosted = arm == Arm::Hosted ? emulator() : nullptr;
    if (arm == Arm::Hosted && !hosted) {
        state.SkipWithError(qPrintable(test::DocDbEmulator::skipMessage()));
        return;
    }
    static int shops = 0;
    const QString uid = QStringLiteral("bench%1").arg(++shops);
    test::HostedIdentityServer identity(kBenchProject, kBenchKey);
    const QString email = uid + QStringLiteral("@shop.in");
    identity.addAccount({uid, email, QStringLiteral("pass-1234"), QStringLiteral("Till")});
    QTemporaryDir dir;
    const test::HostedShop shop{kBenchProject, hosted ? hosted->url() : QString(), identity.identityBaseUrl(), identity.tokenBaseUrl(),
                                kBenchKey, email, QStringLiteral("pass-1234")};
    test::HostedTill till(dir.filePath(QStringLiteral("data")), shop);
    till.setUpShop(QStringLiteral("Bench Stores")); // a new account sets its shop up before it sells
    till.sell(1); // the counter and the shop's first documents exist before the measured sales
    runSync(till.db().waitForPendingWrites());
    std::vector<double> millis; // each sale's, for its median and 90th percentile
    millis.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const SaleOutcome outcome = till.sell(10);
        if (outcome.kind != SaleOutcome::Kind::saved) {
            state.SkipWithError(qPrintable(outcome.message));
            break;
        }
        if (delivered)
            runSync(till.db().waitForPendingWrites());
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p90_ms"] = millis[(millis.size() * 9) / 10];
}
TOLVEX_BENCHMARK(BM_CashSale)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(3)
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The preferences near their bound: a file of about 3.9 MB (the error queue and the retry queue
// at their fullest, in long texts), and one small setting changed, as the window's thread changes
// it. Each change writes the whole file and waits for the disk.
// Run: ./dev.sh bench (or build-release/bench/bench_prefs after a release build).

#include "bench_support.h"

#include "platform/prefs/prefs.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tolvex;

namespace {

// Fills `prefs` to about `bytes` with string lists of 4 KB texts, as the queues hold them.
void fillPrefs(Prefs &prefs, qint64 bytes)
{
    QStringList queue;
    const QString entry = QStringLiteral("{\"message\":\"") + QString(4000, QLatin1Char('x')) + QStringLiteral("\"}");
    for (qint64 used = 0; used + entry.size() + 16 < bytes; used += entry.size() + 16)
        queue << entry;
    prefs.setStringList(QStringLiteral("pending_error_logs"), queue);
    for (int i = 0; i < 40; ++i)
        prefs.setString(QStringLiteral("setting_%1").arg(i), QStringLiteral("value %1").arg(i));
}

void BM_SmallSettingNearTheBound(benchmark::State &state)
{
    QTemporaryDir dir;
    Prefs prefs(dir.filePath(QStringLiteral("preferences.json")));
    fillPrefs(prefs, 3'900'000);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        if (!bench::expect(state, prefs.setBool(QStringLiteral("is_dark_mode"), on), "not written"))
            break;
    }
    state.counters["file_bytes"] = double(QFileInfo(prefs.filePath()).size());
}
TOLVEX_BENCHMARK(BM_SmallSettingNearTheBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_SmallSettingOfASmallFile(benchmark::State &state)
{
    QTemporaryDir dir;
    Prefs prefs(dir.filePath(QStringLiteral("preferences.json")));
    fillPrefs(prefs, 20'000);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        if (!bench::expect(state, prefs.setBool(QStringLiteral("is_dark_mode"), on), "not written"))
            break;
    }
}
TOLVEX_BENCHMARK(BM_SmallSettingOfASmallFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Core); }

#pragma once

// What the benchmark programs share: their start and end (an offscreen application object around
// Google Benchmark), fixtures that several benchmarks of one program share, and the figures they
// report (percentiles, resident memory).

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tolvex::bench {

// The releases of the shared fixtures made so far, in the order they were made.
inline std::vector<std::function<void()>> &fixtureReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

// A fixture made on first use and kept for the program's later benchmarks. It goes before the
// application object does (runBenchmarks), as everything holding a database must.
template<typename T>
T &sharedFixture()
{
    static std::unique_ptr<T> fixture;
    if (!fixture) {
        fixture = std::make_unique<T>();
        fixtureReleases().push_back([] { fixture.reset(); });
    }
    return *fixture;
}

// The value below which the share `p` (0 to 1) of `values` lies.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

inline double median(const std::vector<double> &values) { return percentile(values, 0.5); }

// The resident memory of this process in megabytes (VmRSS), or -1 when unknown.
inline double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Runs one row: a refused or failed read (an exception out of its body, whether from its
// fixture or its loop) ends the row with that error instead of a figure, and the program goes
// on with the next row.
inline void runRow(benchmark::State &state, void (*row)(benchmark::State &))
{
    try {
        row(state);
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
}

// A row that cannot measure what it names: ends it with `why`, never with a figure. Answers
// false then, so that a loop can stop: `if (!bench::expect(state, ok, "...")) break;`.
inline bool expect(benchmark::State &state, bool holds, const char *why)
{
    if (!holds)
        state.SkipWithError(why);
    return holds;
}

enum class AppKind { Core, Widgets };

// Runs the benchmarks the command line selects inside an application object (offscreen for
// widgets); `prepare` runs first (a fixture built before any timing). The shared fixtures go,
// newest first, before the application object.
inline int runBenchmarks(int argc, char **argv, AppKind kind, const std::function<void()> &prepare = {})
{
    if (kind == AppKind::Widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app = kind == AppKind::Widgets ? std::make_unique<QApplication>(argc, argv)
                                                                      : std::make_unique<QCoreApplication>(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A fixture that cannot be made is made again by the rows that need it, each of which then
    // ends with the error.
    if (prepare) {
        try {
            prepare();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "The fixture could not be made: %s\n", error.what());
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<std::function<void()>> releases = std::move(fixtureReleases());
    for (auto release = releases.rbegin(); release != releases.rend(); ++release)
        (*release)();
    return 0;
}

} // namespace tolvex::bench

// BENCHMARK(fn) through runRow: every row of the programs is registered this way.
#define TOLVEX_BENCHMARK(...)                                                                                              \
    BENCHMARK_PRIVATE_DECLARE(_benchmark_) = ::benchmark::RegisterBenchmark(                                               \
        #__VA_ARGS__, [](::benchmark::State &state) { ::tolvex::bench::runRow(state, &__VA_ARGS__); })

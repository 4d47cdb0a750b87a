// Placing an import's batches into a long live result, as the database thread does for the
// products screen: 490 new products at a time, ordered by name, found by search in a result of
// 100,000 and growing (chunks shared with the snapshot last delivered), then taken in one pass.
//   Keyed: the batch is sorted with each name looked up once, and the searches among chunks
//   compare the names kept beside the chunks first.
//   Plain: every compare of the sort and every step of the search reads the documents' data.
// And their acknowledgement: 490 documents scattered over a result of 200,000 stop being pending
// while the window still holds the snapshot of their commit, and the result is handed out again.
//   Marked: only the pending marks beside the chunks change; the snapshot takes no keys.
//   Replaced: each document is replaced (copying the chunk the snapshot holds), and the snapshot
//   copies the keys too, as before the marks.
// Run: build-release/bench/bench_live_result

#include "bench_support.h"

#include "platform/docdb/query_plan.h"
#include "platform/docdb/result_docs.h"
#include "platform/os/memory.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tolvex;
using namespace tolvex::docdb;

namespace {

constexpr int kProducts = 100'000;
constexpr int kBatch = 490;

const char *const kWords[] = {"Basmati", "Rice", "Toor", "Dal", "Sugar", "Milk", "Atta", "Oil", "Salt", "Tea",
                              "Biscuits", "Soap", "Detergent", "Masala", "Ghee", "Paneer", "Noodles", "Cola"};

// A product as the catalogue stores it: several fields, the name among them.
DocumentSnapshot product(int n)
{
    const QString name = QLatin1String(kWords[n % 18]) + u' ' + QLatin1String(kWords[(n / 18) % 18]) + u' '
        + QString::number(100 + n % 900) + QStringLiteral("g #") + QString::number(n);
    Map data{{"barcode", QStringLiteral("890%1").arg(n, 10, 10, QLatin1Char('0'))},
             {"category", QString::fromLatin1(kWords[(n / 7) % 18])},
             {"name", name},
             {"price", static_cast<long long>(1000 + n % 50000)},
             {"stock", static_cast<long long>(50 + n % 120)}};
    return DocumentSnapshot(DocumentRef(nullptr, QStringLiteral("users/u1/products/product_%1").arg(n, 7, 10, QLatin1Char('0'))),
                            std::make_shared<const Map>(std::move(data)), SnapshotMetadata{});
}

void placeBatches(benchmark::State &state, bool keyed)
{
    const QueryPlan plan(Query(nullptr, QStringLiteral("users/u1/products")).orderBy(QStringLiteral("name")));
    auto inOrder = [&plan](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        return plan.compare(a, b.idView(), b.data()) < 0;
    };
    std::vector<DocumentSnapshot> docs;
    docs.reserve(kProducts);
    for (int n = 0; n < kProducts; ++n)
        docs.push_back(product(n));
    std::sort(docs.begin(), docs.end(), inOrder);
    ResultDocs live(std::move(docs));
    if (keyed)
        live.keyBy(plan.orders().front().segments);
    ResultDocs delivered = live;
    int next = 1'000'000;
    std::int64_t searchNs = 0;
    std::int64_t takeNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DocumentSnapshot> batch;
        for (int k = 0; k < kBatch; ++k)
            batch.push_back(product(next++));
        delivered = live; // what the window holds while the next batch is placed
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (keyed) {
            std::vector<std::pair<const Value *, DocumentSnapshot>> sorted;
            sorted.reserve(batch.size());
            for (DocumentSnapshot &doc : batch)
                sorted.emplace_back(plan.firstValue(doc.data()), std::move(doc));
            std::sort(sorted.begin(), sorted.end(), [&plan](const auto &a, const auto &b) {
                return plan.compare(a.first, a.second.idView(), a.second.data(), b.first, b.second.idView(), b.second.data()) < 0;
            });
            for (std::size_t k = 0; k < sorted.size(); ++k)
                batch[k] = std::move(sorted[k].second);
        } else {
            std::sort(batch.begin(), batch.end(), inOrder);
        }
        std::vector<std::pair<std::size_t, DocumentSnapshot>> placed;
        placed.reserve(batch.size());
        std::size_t from = 0;
        for (const DocumentSnapshot &doc : batch) {
            const QueryPlan::Probe probe(plan, doc.idView(), doc.data());
            auto comesBefore = [&probe](const DocumentSnapshot &d) { return probe.compare(d) < 0; };
            from = keyed ? live.partitionPoint([&probe](const Value &key) { return probe.compareFirst(key); }, comesBefore, from)
                         : live.partitionPoint(comesBefore, from);
            placed.emplace_back(from, doc);
        }
        searchNs += timer.nsecsElapsed();
        timer.restart();
        live.insertAll(std::move(placed));
        takeNs += timer.nsecsElapsed();
    }
    state.counters["result_size"] = double(live.size());
    // Per batch: sorting and placing the batch, and the result taking it.
    state.counters["search_ms"] = double(searchNs) / 1e6 / double(state.iterations());
    state.counters["take_ms"] = double(takeNs) / 1e6 / double(state.iterations());
}

void acknowledgeBatches(benchmark::State &state, bool marked)
{
    constexpr int kResult = 200'000;
    const QueryPlan plan(Query(nullptr, QStringLiteral("users/u1/products")).orderBy(QStringLiteral("name")));
    std::vector<DocumentSnapshot> docs;
    docs.reserve(kResult);
    for (int n = 0; n < kResult; ++n)
        docs.push_back(product(n));
    std::sort(docs.begin(), docs.end(),
              [&plan](const DocumentSnapshot &a, const DocumentSnapshot &b) { return plan.compare(a, b.idView(), b.data()) < 0; });
    ResultDocs live(std::move(docs));
    live.keyBy(plan.orders().front().segments);
    ResultDocs delivered;
    std::uint32_t seed = 7;
    for (auto _ : state) {
        state.PauseTiming();
        // The commit: the batch pending, its snapshot held by the window.
        std::vector<std::size_t> places;
        for (int k = 0; k < kBatch; ++k) {
            seed = seed * 1'103'515'245u + 12'345u;
            places.push_back(seed % kResult);
        }
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        std::vector<DocumentSnapshot> settled;
        for (const std::size_t at : places) {
            const DocumentSnapshot doc = live.snapshotAt(at);
            settled.emplace_back(doc.reference(), doc.sharedData(), SnapshotMetadata{});
            live.replace(at, DocumentSnapshot(doc.reference(), doc.sharedData(), SnapshotMetadata{true, false}));
        }
        delivered = live.forSnapshot();
        state.ResumeTiming();
        for (std::size_t k = 0; k < places.size(); ++k) {
            if (marked)
                live.setPending(places[k], false);
            else
                live.replace(places[k], settled[k]);
        }
        delivered = marked ? live.forSnapshot() : live;
        benchmark::DoNotOptimize(delivered.size());
    }
    state.counters["result_size"] = double(live.size());
}

void BM_PlaceImportBatchKeyed(benchmark::State &state) { placeBatches(state, true); }
void BM_PlaceImportBatchPlain(benchmark::State &state) { placeBatches(state, false); }
void BM_AcknowledgeBatchMarked(benchmark::State &state) { acknowledgeBatches(state, true); }
void BM_AcknowledgeBatchReplaced(benchmark::State &state) { acknowledgeBatches(state, false); }

} // namespace

// About as many batches as a 100,000-row import.
TOLVEX_BENCHMARK(BM_PlaceImportBatchKeyed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
TOLVEX_BENCHMARK(BM_PlaceImportBatchPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
TOLVEX_BENCHMARK(BM_AcknowledgeBatchMarked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
TOLVEX_BENCHMARK(BM_AcknowledgeBatchReplaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

int main(int argc, char **argv)
{
    // As the program's own main() does first.
    os::keepLargeBlocksOutOfTheHeap();
    return bench::runBenchmarks(argc, argv, bench::AppKind::Core);
}

// Memtable throughput: inserting 1 million row versions, and ordered scans of
// them with 4 threads reading one shared memtable at once. Reports versions
// per second and heap bytes per stored version.

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "core/src/memtable/memtable.h"
#include "core/src/memtable/memtable_scan.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kVersions = 1'000'000;

// About four versions per row, arriving in random row order, two cells each.
RowVersion bench_version(std::mt19937_64& rng, uint64_t i) {
    RowVersion v;
    v.row.row_id = RowId{rng() % (kVersions / 4)};
    v.row.committed_epoch = i / 64;
    v.row.columns.emplace(1, Value::int64(static_cast<int64_t>(i)));
    v.row.columns.emplace(2, Value::float64(static_cast<double>(i)));
    v.commit_ts = types::HlcTimestamp{i / 64 + 1, 0, 0};
    return v;
}

Memtable build_memtable(uint64_t count, uint64_t freeze_every) {
    std::mt19937_64 rng(42);
    Memtable m;
    for (uint64_t i = 0; i < count; ++i) {
        memtable_put(m, bench_version(rng, i));
        if (freeze_every != 0 && (i + 1) % freeze_every == 0) memtable_freeze(m);
    }
    return m;
}

void BM_MemtableInsert(benchmark::State& state) {
    const auto freeze_every = static_cast<uint64_t>(state.range(0));
    double bytes_per_version = 0;
    for (auto _ : state) {
        const std::size_t heap_before = mallinfo2().uordblks;
        Memtable m = build_memtable(kVersions, freeze_every);
        bytes_per_version = static_cast<double>(mallinfo2().uordblks - heap_before) / kVersions;
        benchmark::DoNotOptimize(m.active.message_count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVersions));
    state.counters["heap_bytes_per_version"] = bytes_per_version;
}
BENCHMARK(BM_MemtableInsert)->Arg(0)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Built once and shared read-only by every reading thread, as table states are.
const Memtable& shared_memtable() {
    static const Memtable m = build_memtable(kVersions, 200'000);
    return m;
}

void BM_MemtableOrderedScan(benchmark::State& state) {
    const Memtable& m = shared_memtable();
    const SnapshotStamp at{types::HlcTimestamp{kVersions / 128, 0, 0}, kVersions};
    uint64_t rows = 0;
    for (auto _ : state) {
        auto scan = be_tree_cursor(m, at);
        rows = 0;
        while (true) {
            auto next = memtable_scan_next(scan);
            if (!next || !*next) break;
            ++rows;
            benchmark::DoNotOptimize((*next)->version);
        }
    }
    // Every scan walks all stored versions to pick one per row.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVersions));
    state.counters["rows_per_scan"] = static_cast<double>(rows);
}
BENCHMARK(BM_MemtableOrderedScan)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace rerazuder::core

// Full scan and filtered scan of a one-million-row run at a read point:
// rows per second (items processed are the run's rows).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/sorted_run.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {
namespace {

// Measures reading one sorted run that holds two versions of each row id, once in full and once
// through a range on column 1. scan_run() builds the run on its first call and hands the same
// object to both benchmarks, and each of them calls it before its timed loop, so building is not
// measured. Both read at epoch 2, the highest epoch written, where the tombstones count as well.
constexpr std::size_t kScanRows = 1'000'000;

RunSchema scan_schema() {
    RunSchema schema;
    schema.schema_id = 1;
    schema.columns = {{1, TypeId(TypeKind::Int64)}, {2, TypeId(TypeKind::Float64)}};
    return schema;
}

// One run, written once per process: every row id twice (an older version
// and a newer one, every 10th newer version a tombstone).
SortedRun& scan_run() {
    static SortedRun run = [] {
        std::vector<Row> rows;
        rows.reserve(kScanRows);
        for (std::size_t i = 0; i < kScanRows; ++i) {
            Row r;
            r.row_id = RowId{i / 2};
            r.committed_epoch = 1 + i % 2;
            // i = 20 and 21 share row id 10: a live version at epoch 1, then a tombstone at epoch
            // 2. For id 11 both versions are live.
            r.deleted = i % 2 == 1 && (i / 2) % 10 == 0;
            r.columns[1] = Value::int64(static_cast<int64_t>(i * 7919 % 1000003));
            r.columns[2] = Value::float64(static_cast<double>(i % 1000) * 0.5);
            rows.push_back(std::move(r));
        }
        std::string dir = (std::filesystem::temp_directory_path() / "scan-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        const std::string path = dir + "/r-1.sr";
        RunWriteOptions options;
        options.run_id = 1;
        options.schema = scan_schema();
        options.epoch_created = 2;
        auto root = open_durable_root(dir);
        if (!root || !SortedRun::write(RunFileIn{&*root, "r-1.sr"}, options, rows)) std::abort();
        auto file = platform::fs::open_file(path, platform::fs::FileOpen::Read);
        if (!file) std::abort();
        auto opened = SortedRun::open(std::move(*file), scan_schema(), {});
        // The run already holds the open file, and on POSIX an open file stays readable after its
        // name is gone. Removing before the check below also cleans up when opening failed.
        std::filesystem::remove_all(dir);
        if (!opened) std::abort();
        return std::move(*opened);
    }();
    return run;
}

void BM_SortedRunFullScan(benchmark::State& state) {
    SortedRun& run = scan_run();
    const SnapshotStamp at{{}, 2};
    for (auto _ : state) {
        // The fixture above takes no arguments, so this call resolves to the library's scan of the
        // same name.
        auto scan = scan_run(run, at);
        if (!scan) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(scan);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kScanRows));
}
BENCHMARK(BM_SortedRunFullScan)->Unit(benchmark::kMillisecond);

void BM_SortedRunFilteredScan(benchmark::State& state) {
    SortedRun& run = scan_run();
    const SnapshotStamp at{{}, 2};
    for (auto _ : state) {
        // Column 1 holds i * 7919 % 1000003, spread evenly below 1,000,003, so the range covers
        // about a tenth of the values: i = 1 gives 7919, inside, and i = 13 gives 102,947,
        // outside.
        auto hits = scan_i64_range(run, 1, 0, 100'000, at);
        if (!hits) state.SkipWithError("range scan failed");
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kScanRows));
}
BENCHMARK(BM_SortedRunFilteredScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rerazuder::core

// Compaction of ten level-0 runs of 100,000 rows each, every run rewriting
// half of the rows of the one before: rows read per second and the bytes the
// runs take before and after.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/table/checkpoint.h"
#include "core/src/table/compaction.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

// Ten overlapping runs are flushed once into a scratch directory, and each timed iteration then
// compacts a fresh copy of that table. Copying, measuring sizes and deleting the output happen
// with the timer paused, so only the compaction call is timed. The source table must keep its run
// files until the last iteration, because every copy starts from them.
constexpr uint64_t kRuns = 10;
constexpr uint64_t kRowsPerRun = 100'000;
// Run 0 covers ids 0 to 99,999 and run 1 covers 50,000 to 149,999, so the ten runs hold 1,000,000
// versions of 550,000 distinct row ids.
constexpr uint64_t kRowIdStep = kRowsPerRun / 2;

// Compaction here measures the merge and the writes, not index upkeep.
class NoIndexes final : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override { return {}; }
    void publish_global_index(TableEngine&) const override {}
};

Schema bench_schema() {
    Schema schema;
    schema.schema_id = 1;
    ColumnDef key;
    key.id = 1;
    key.name = "k";
    key.ty = TypeId(TypeKind::Int64);
    ColumnDef payload;
    payload.id = 2;
    payload.name = "payload";
    payload.ty = TypeId(TypeKind::Bytes);
    schema.columns = {key, payload};
    return schema;
}

std::string scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "compaction-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so afterwards pattern is the path
    // of the new directory.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::create_directories(pattern + "/t/_runs");
    return pattern;
}

uint64_t run_bytes(const TableEngine& table) {
    uint64_t bytes = 0;
    for (const RunRef& ref : table.files().run_refs) bytes += std::filesystem::file_size(testing::run_file_at(table, ref.run_id));
    return bytes;
}

// Run k holds row ids k * 50,000 up to k * 50,000 + 99,999 at epoch k + 1.
bool write_level0_runs(TableEngine& table) {
    for (uint64_t k = 0; k < kRuns; ++k) {
        std::vector<RowVersion> versions(kRowsPerRun);
        for (uint64_t i = 0; i < kRowsPerRun; ++i) {
            Row& row = versions[i].row;
            row.row_id = RowId{k * kRowIdStep + i};
            row.committed_epoch = k + 1;
            // The multiplier scatters the keys out of row order: i = 126 gives 997,794 and i = 127
            // wraps to 5,710. Keys don't repeat within a run, but every run has the same sequence.
            row.columns[1] = Value::int64(static_cast<int64_t>(i * 7919 % 1'000'003));
            row.columns[2] = Value::bytes({static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>(k)});
        }
        table.place_in_mutable_run(std::move(versions));
        // Flushing inside the loop gives each batch its own run, at the epoch its rows carry.
        if (!flush_mutable_run(table, k + 1)) return false;
    }
    // The last run commits at epoch 10, which equals kRuns, so this value covers every run.
    table.share_visibility(std::make_shared<CommitVisibility>(kRuns));
    return true;
}

void BM_CompactLevel0Runs(benchmark::State& state) {
    const std::string dir = scratch_dir();
    TableEngine level0 = testing::detached_table(dir + "/t", 1, "t", bench_schema());
    if (!write_level0_runs(level0)) {
        state.SkipWithError("writing the level-0 runs failed");
        return;
    }
    const uint64_t bytes_before = run_bytes(level0);
    uint64_t bytes_after = 0;
    const NoIndexes indexes;
    for (auto _ : state) {
        state.PauseTiming();
        TableEngine table = level0;
        table.share_visibility(std::make_shared<CommitVisibility>(kRuns));
        state.ResumeTiming();
        auto compacted = compact_table_runs(table, indexes, std::nullopt);
        state.PauseTiming();
        if (!compacted) {
            state.SkipWithError(compacted.error().message().c_str());
            break;
        }
        bytes_after = run_bytes(table);
        // The next iteration writes the same run id again.
        for (const RunRef& ref : table.files().run_refs) std::filesystem::remove(testing::run_file_at(table, ref.run_id));
        state.ResumeTiming();
    }
    // This counts the 1,000,000 input versions per iteration, not the rows left after the merge.
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kRuns * kRowsPerRun), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_before"] = static_cast<double>(bytes_before);
    state.counters["bytes_after"] = static_cast<double>(bytes_after);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_CompactLevel0Runs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace rerazuder::core

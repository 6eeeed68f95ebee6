// Writing and opening sorted runs of one million rows of mixed types:
// rows per second and stored bytes per row.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/sorted_run.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {
namespace {

// Measures writing a million-row run and opening one, with and without validating its rows.
// mixed_rows() builds the input once and keeps it for both benchmarks; it fills the column ids 1
// to 5 that mixed_schema() declares, so the two have to change together. Each benchmark works in
// its own directory from scratch_dir(), prepares its input outside the timed loop and removes the
// directory at the end.
constexpr std::size_t kRows = 1'000'000;

RunSchema mixed_schema() {
    RunSchema schema;
    schema.schema_id = 1;
    schema.columns = {{1, TypeId(TypeKind::Int64)},
                      {2, TypeId(TypeKind::Float64)},
                      {3, TypeId(TypeKind::Bytes)},
                      {4, TypeId(TypeKind::Bool)},
                      {5, TypeId(TypeKind::Json)}};
    return schema;
}

const std::vector<Row>& mixed_rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out(kRows);
        for (std::size_t i = 0; i < kRows; ++i) {
            Row& r = out[i];
            // Row ids are even and rise with i, while epochs cycle through 1 to 100, so the
            // epoch_created of 100 used below is the highest epoch present. i = 250 gives id 500
            // at epoch 51.
            r.row_id = RowId{i * 2};
            r.committed_epoch = 1 + i % 100;
            r.columns[1] = Value::int64(static_cast<int64_t>(i * 7919 % 1000003));
            r.columns[2] = Value::float64(static_cast<double>(i) * 0.25);
            r.columns[3] = Value::bytes({static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>(i % 7)});
            r.columns[4] = Value::boolean(i % 3 == 0);
            // Rows with i divisible by 5 get no entry for column 5 at all, which leaves 200,000
            // rows without a value there.
            if (i % 5 != 0) r.columns[5] = Value::json("{\"k\":" + std::to_string(i % 1000) + "}");
        }
        return out;
    }();
    return rows;
}

std::string scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "run-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the string holds the real
    // directory name. The caller has to remove that directory.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void BM_WriteRun(benchmark::State& state) {
    const auto& rows = mixed_rows();
    const std::string dir = scratch_dir();
    RunWriteOptions options;
    options.schema = mixed_schema();
    options.epoch_created = 100;
    // Skipped before the loop, the loop is not entered.
    auto root = open_durable_root(dir);
    if (!root) state.SkipWithError(root.error().text().c_str());
    uint64_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string name = "r-" + std::to_string(n++) + ".sr";
        const std::string path = dir + "/" + name;
        auto header = SortedRun::write(RunFileIn{&*root, name}, options, rows);
        if (!header) state.SkipWithError(header.error().message().c_str());
        bytes = header->footer_offset + 48;
        // Keeps one run on disk at a time. The removal lies inside the timed loop and counts
        // towards the result.
        std::filesystem::remove(path);
    }
    // The library multiplies this value by the iterations and divides by the time: 3 iterations in
    // 6 seconds report 500,000 rows per second.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
    std::filesystem::remove_all(dir);
}

void BM_OpenAndValidateRun(benchmark::State& state) {
    const std::string dir = scratch_dir();
    const std::string path = dir + "/r.sr";
    RunWriteOptions options;
    options.schema = mixed_schema();
    options.epoch_created = 100;
    auto root = open_durable_root(dir);
    if (!root || !SortedRun::write(RunFileIn{&*root, "r.sr"}, options, mixed_rows())) state.SkipWithError("write failed");
    // Arg(0) times opening alone and Arg(1) adds validate_rows(), so the difference between the
    // two is the cost of validation.
    const bool validate = state.range(0) != 0;
    for (auto _ : state) {
        // open() takes over the file handle, so each iteration has to open the path anew.
        auto run = SortedRun::open(std::move(*platform::fs::open_file(path, platform::fs::FileOpen::Read)),
                                   mixed_schema(), {});
        if (!run) state.SkipWithError(run.error().message().c_str());
        if (validate && !run->validate_rows()) state.SkipWithError("validation failed");
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_row"] = static_cast<double>(std::filesystem::file_size(path)) / kRows;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_WriteRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndValidateRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace rerazuder::core

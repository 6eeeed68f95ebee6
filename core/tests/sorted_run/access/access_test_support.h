#pragma once

// Writes rows (with optional commit timestamps) into a run and opens it, for
// the readers' tests.

#include <optional>
#include <vector>

#include "core/src/memtable/read_point.h"
#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core::testing {

struct Version {
    Version(uint64_t row_id, uint64_t epoch, bool deleted = false, std::optional<int64_t> value = std::nullopt,
            std::optional<types::HlcTimestamp> hlc = std::nullopt)
        : row_id(row_id), epoch(epoch), deleted(deleted), value(value), hlc(hlc) {}

    uint64_t row_id;
    uint64_t epoch;
    bool deleted;
    std::optional<int64_t> value;  // column 1
    std::optional<types::HlcTimestamp> hlc;
};

inline types::HlcTimestamp hlc(uint64_t micros) { return {micros, 0, 0}; }
inline SnapshotStamp at_epoch(uint64_t epoch) { return {{}, epoch}; }
inline SnapshotStamp at_hlc(uint64_t micros, uint64_t epoch) { return {hlc(micros), epoch}; }

inline SortedRun write_open(const std::vector<Version>& versions, RunWriteOptions options = {},
                            std::optional<RunSchema> read_schema = std::nullopt) {
    static int counter = 0;
    RunScratch scratch;
    if (options.schema.columns.empty()) options.schema = two_column_schema();
    if (options.epoch_created == 0) options.epoch_created = 100;
    std::vector<Row> rows;
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    for (const Version& v : versions) {
        Row row;
        row.row_id = RowId{v.row_id};
        row.committed_epoch = v.epoch;
        row.deleted = v.deleted;
        row.columns[1] = v.value ? Value::int64(*v.value) : Value::null();
        rows.push_back(std::move(row));
        hlcs.push_back(v.hlc);
    }
    const std::string path = scratch.at("r-" + std::to_string(++counter) + ".sr");
    auto written = write_run_at(path, options, rows, hlcs);
    if (!written) ADD_FAILURE() << describe(written.error());
    auto run = open_run(path, read_schema ? *read_schema : options.schema);
    if (!run) ADD_FAILURE() << describe(run.error());
    return std::move(*run);
}

}  // namespace rerazuder::core::testing

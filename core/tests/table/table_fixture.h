#pragma once

// One small table for the table-engine tests: a schema of an Int64 key
// (column 1) and an Int64 value (column 2), and helpers that place versions
// in the memtable, the mutable run or a new sorted run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/table_engine.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/table/table_runs.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core::testing {

struct V {
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    std::optional<int64_t> value;  // column 2; none: a tombstone
    std::optional<types::HlcTimestamp> ts = std::nullopt;
};

inline RowVersion version_of(const V& v) {
    RowVersion out;
    out.row.row_id = RowId{v.row_id};
    out.row.committed_epoch = v.epoch;
    out.row.deleted = !v.value.has_value();
    if (v.value) {
        out.row.columns[1] = Value::int64(static_cast<int64_t>(v.row_id));
        out.row.columns[2] = Value::int64(*v.value);
    }
    out.commit_ts = v.ts;
    return out;
}

inline Schema two_int_schema(bool primary_key = false) {
    Schema schema;
    schema.schema_id = 3;
    ColumnDef key;
    key.id = 1;
    key.name = "k";
    key.ty = TypeId(TypeKind::Int64);
    key.flags.bits = primary_key ? ColumnFlags::kPrimaryKey : 0;
    ColumnDef value;
    value.id = 2;
    value.name = "v";
    value.ty = TypeId(TypeKind::Int64);
    value.flags.bits = ColumnFlags::kNullable;
    schema.columns = {key, value};
    return schema;
}

class TableFixture {
public:
    explicit TableFixture(bool primary_key = false) {
        dir_.mkdirs("t/_runs");
        table = testing::detached_table(dir_.at("t"), 9, "t", two_int_schema(primary_key));
    }

    std::string at(const std::string& rel) const { return dir_.at(rel); }

    void in_memtable(const std::vector<V>& versions) {
        for (const V& v : versions) table.place_in_memtable(version_of(v));
    }
    void in_mutable_run(const std::vector<V>& versions) {
        Memtable staging;
        for (const V& v : versions) memtable_put(staging, version_of(v));
        table.place_in_mutable_run(memtable_drain(staging));
    }
    // A new run, after the existing ones in `run_refs`; the mutable run must
    // be empty.
    void in_new_run(const std::vector<V>& versions, uint64_t epoch_created = 1) {
        in_mutable_run(versions);
        auto flushed = flush_mutable_run(table, epoch_created);
        ASSERT_TRUE(flushed) << describe(flushed.error());
    }

    // Makes the table writable through a log of its own under `_wal/`.
    void attach_private_log() {
        std::filesystem::create_directories(table_directory_path(table) + "/_wal");
        auto table_dir = table_directory(table);
        ASSERT_TRUE(table_dir);
        auto log_dir = open_durable_dir(*table_dir, "_wal");
        ASSERT_TRUE(log_dir);
        auto writer = SegmentWriter::create_in_dir(*log_dir, 0, 0, nullptr, Digest32{});
        ASSERT_TRUE(writer) << describe(writer.error());
        table.attach_private_log(std::move(*writer));
    }
    std::string private_log_path() const { return table_directory_path(table) + "/_wal/seg-000000.wal"; }

    TableEngine table;

private:
    ScratchDir dir_;
};

inline std::optional<int64_t> value_of(const Row& row) {
    auto cell = row.columns.find(2);
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) return std::nullopt;
    return cell->second.as_int64();
}

}  // namespace rerazuder::core::testing

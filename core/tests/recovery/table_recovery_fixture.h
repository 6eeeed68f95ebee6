#pragma once

// A database root for the table-recovery tests: table 9 ("t", an Int64 key
// in column 1 and a nullable Int64 value in column 2, created at epoch 1)
// under tables/9, a catalog naming it, the mounted-table map, and helpers
// that write log records, spilled runs and manifests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/catalog.h"
#include "core/src/database/mounted_tables.h"
#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/wal/wal_record.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {

inline constexpr uint64_t kTable = 9;

inline Row key_value_row(uint64_t row_id, int64_t key, std::optional<int64_t> value = std::nullopt) {
    Row row;
    row.row_id = RowId{row_id};
    row.columns[1] = Value::int64(key);
    if (value) row.columns[2] = Value::int64(*value);
    return row;
}

inline WalRecord put_record(uint64_t sequence, uint64_t txn_id, uint64_t table_id, const std::vector<Row>& rows) {
    return WalRecord{sequence, txn_id, Op{Op::Put{table_id, Row::encode_list(rows)}}};
}

inline WalRecord commit_record(uint64_t sequence, uint64_t txn_id, uint64_t epoch,
                               std::vector<AddedRun> runs = {}) {
    return WalRecord{sequence, txn_id, Op{Op::TxnCommit{epoch, std::move(runs)}}};
}

inline WalRecord delete_record(uint64_t sequence, uint64_t txn_id, uint64_t table_id, std::vector<uint64_t> ids) {
    return WalRecord{sequence, txn_id, Op{Op::Delete{table_id, std::move(ids)}}};
}

class RecoveryRoot {
public:
    explicit RecoveryRoot(bool primary_key = true) : schema(two_int_schema(primary_key)) {
        dir.mkdirs("tables/9/_runs");
        auto opened = open_durable_root(dir.path());
        if (!opened) std::abort();
        root = std::move(*opened);
        catalog.tables.push_back(CatalogEntry{kTable, "t", schema, LiveTable{}, 1});
    }

    std::string table_dir() const { return dir.at("tables/9"); }

    // The table as a mount builds it, its checkpoint at `checkpoint_epoch`.
    TableEngine engine(uint64_t checkpoint_epoch) const {
        TableEngine table = testing::detached_table(table_dir(), kTable, "t", schema);
        table.advance_flushed_epoch(checkpoint_epoch);
        table.reserve_run_ids_below(1);
        return table;
    }

    // The table as stored: run 1 holds rows 1 and 2 (keys 1 and 2, values 10
    // and 20) committed at epoch 2, the manifest is at `checkpoint_epoch`,
    // and the key map is filled as a mount fills it.
    TableEngine stored_table(uint64_t checkpoint_epoch) const {
        TableEngine table = engine(checkpoint_epoch);
        Memtable staging;
        for (const V& v : {V{1, 2, 10}, V{2, 2, 20}}) memtable_put(staging, version_of(v));
        table.place_in_mutable_run(memtable_drain(staging));
        auto flushed = flush_mutable_run(table, 2);
        EXPECT_TRUE(flushed) << describe(flushed.error());
        for (uint64_t row_id : {1, 2}) {
            table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(row_id))), row_id);
        }
        table.set_live_row_count(2);
        table.reserve_row_ids_below(3);
        auto written = write_table_manifest(table, checkpoint_epoch);
        EXPECT_TRUE(written) << describe(written.error());
        return table;
    }

    void mount(TableEngine table) { mounted.mount(kTable, share_table_engine(std::move(table))); }

    std::shared_ptr<const TableEngine> mounted_table() const {
        auto handle = mounted.find(kTable);
        if (!handle) std::abort();
        return lock_table(*handle).share();
    }

    // Key -> value of every visible row.
    std::map<int64_t, std::optional<int64_t>> visible() const {
        auto rows = collect_visible_rows_now(*mounted_table(), kLatestStamp);
        EXPECT_TRUE(rows) << describe(rows.error());
        std::map<int64_t, std::optional<int64_t>> out;
        if (!rows) return out;
        for (const Row& row : *rows) out[row.columns.find(1)->second.as_int64()] = value_of(row);
        return out;
    }

    std::optional<uint64_t> owner_of(int64_t key) const {
        return mounted_table()->keys().primary_key_index.lookup(value_key_bytes(Value::int64(key)));
    }

    // A run written by transaction `txn_id` before its commit epoch was known,
    // at `rel` under the root; the commit record's description of it.
    AddedRun write_spilled_run(const std::string& rel, RunId run_id, const std::vector<Row>& rows) const {
        dir.mkdirs(std::filesystem::path(rel).parent_path().string());
        RunWriteOptions options;
        options.run_id = run_id;
        options.schema = run_schema_of(schema);
        options.deferred_epoch = true;
        auto header = write_run_at(dir.at(rel), options, rows);
        EXPECT_TRUE(header) << describe(header.error());
        AddedRun added;
        added.table_id = kTable;
        platform::store_le<RunId>(added.run_id, 0, run_id);
        if (!header) return added;
        added.row_count = header->row_count;
        added.level = header->level;
        added.min_row_id = header->min_row_id;
        added.max_row_id = header->max_row_id;
        added.content_hash = header->content_hash;
        return added;
    }

    ScratchDir dir;
    Schema schema;
    DurableDir root;
    Catalog catalog;
    MountedTables mounted;
};

}  // namespace rerazuder::core::testing

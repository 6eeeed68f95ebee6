#pragma once

// A created database with live tables of (k, v) Int64 rows committed through
// the shared log, and the crash the maintenance tests simulate: the database
// dropped without a close (every commit already synced), then reopened.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "platform/include/json.h"

namespace rerazuder::core::maintenance_test {

class MaintenanceDatabase {
public:
    MaintenanceDatabase() {
        auto created = root_.create();
        if (!created) {
            ADD_FAILURE() << created.error().message();
            return;
        }
        database_ = std::move(*created);
    }

    Database& database() const { return *database_; }
    DatabaseCore& core() const { return database_->core(); }
    const open_test::ScratchRoot& root() const { return root_; }

    std::uint64_t add_table(const std::string& name) {
        auto id = create_table(*database_, name, LiveTable{}, catalog_testing::catalog_table_schema(1));
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or(0);
    }

    // A catalog entry installed in memory only (no storage is made).
    void add_entry(CatalogEntry entry) const {
        DatabaseCatalog& catalog = core().catalog();
        Catalog changed = catalog.snapshot();
        changed.next_table_id = std::max(changed.next_table_id, entry.table_id + 1);
        changed.tables.push_back(std::move(entry));
        catalog.install(std::move(changed));
    }

    void add_external_table(const std::string& name) const {
        DatabaseCatalog& catalog = core().catalog();
        Catalog changed = catalog.snapshot();
        auto record = platform::json::parse_json(R"({"name":")" + name + R"(","module":"csv","created_epoch":1})");
        ASSERT_TRUE(record.has_value());
        changed.external_tables.push_back(ExternalTableEntry{{*record}});
        catalog.install(std::move(changed));
    }

    // Rows k = `from`..`to` (row id k + first_id - from, v = factor * k) in
    // one commit. A row id is never inserted twice: a new version of a row
    // is a deletion and an insert under a new id.
    void commit_rows(const std::string& table, std::int64_t from, std::int64_t to, std::int64_t factor = 10,
                     std::optional<std::uint64_t> first_id = std::nullopt) const {
        auto handle = table_handle(*database_, table);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        TableLockGuard guard = lock_table(*handle);
        TableEngine& engine = table_engine_make_mut(guard);
        for (std::int64_t k = from; k <= to; ++k) {
            Row row;
            const std::uint64_t first = first_id.value_or(static_cast<std::uint64_t>(from));
            row.row_id = RowId{first + static_cast<std::uint64_t>(k - from)};
            row.columns[1] = Value::int64(k);
            row.columns[2] = Value::int64(factor * k);
            engine.staged_writes().stage_row(std::move(row));
        }
        auto epoch = commit_staged_writes(engine);
        ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
    }

    // The rows with ids `row_ids` deleted in one commit.
    void delete_rows(const std::string& table, const std::vector<std::uint64_t>& row_ids) const {
        auto handle = table_handle(*database_, table);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        TableLockGuard guard = lock_table(*handle);
        TableEngine& engine = table_engine_make_mut(guard);
        engine.staged_writes().stage_deletions(row_ids);
        auto epoch = commit_staged_writes(engine);
        ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
    }

    // Everything committed to the table written out as a sorted run.
    void flush(const std::string& table) const {
        auto handle = table_handle(*database_, table);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        TableLockGuard guard = lock_table(*handle);
        TableEngine& engine = table_engine_make_mut(guard);
        engine.set_flush_threshold(1);
        auto checkpoint = checkpoint_table(engine, *primary_key_index_maintenance());
        ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().message();
    }

    // k -> v of the table's rows visible at `epoch` (the newest without one);
    // a k seen twice fails the test.
    std::map<std::int64_t, std::int64_t> rows(const std::string& table,
                                              std::optional<std::uint64_t> epoch = std::nullopt) const {
        std::map<std::int64_t, std::int64_t> out;
        auto handle = table_handle(*database_, table);
        if (!handle) {
            ADD_FAILURE() << handle.error().message();
            return out;
        }
        const SnapshotStamp stamp = epoch ? SnapshotStamp{{}, *epoch} : kLatestStamp;
        auto found = collect_visible_rows_now(*lock_table(*handle).share(), stamp);
        EXPECT_TRUE(found.has_value()) << found.error().message();
        if (!found) return out;
        for (const Row& row : *found) {
            const std::int64_t k = row.columns.find(1)->second.as_int64();
            const bool first = out.emplace(k, row.columns.find(2)->second.as_int64()).second;
            if (!first) ADD_FAILURE() << "row " << k << " twice";
        }
        return out;
    }

    // The process "crashes": no close, no checkpoint; then the root opens
    // again and recovers.
    void crash_and_reopen() {
        database_.reset();
        auto reopened = root_.open();
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        database_ = std::move(*reopened);
    }

    // The process "crashes" and stays down: no close, no checkpoint.
    void crash() { database_.reset(); }

    // A clean close: the root is free for another open.
    void close() { open_test::close_or_fail(database_); }

    std::size_t log_segments() const {
        std::size_t count = 0;
        for (const std::string& name : root_.dir().names("_wal")) count += name.starts_with("seg-") ? 1 : 0;
        return count;
    }

private:
    open_test::ScratchRoot root_;
    std::shared_ptr<Database> database_;
};

inline std::map<std::int64_t, std::int64_t> expected_rows(std::int64_t from, std::int64_t to) {
    std::map<std::int64_t, std::int64_t> out;
    for (std::int64_t k = from; k <= to; ++k) out[k] = 10 * k;
    return out;
}

}  // namespace rerazuder::core::maintenance_test

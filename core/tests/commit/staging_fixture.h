#pragma once

// A database core with a few mounted tables for the staging tests: "items"
// (Int64 primary key k, Int64 v), "serials" (the same with k
// AUTO_INCREMENT), "plain" (no primary key), and two tables being built,
// "build" (with a primary key) and "build_nopk" (without). Rows are
// committed through the core, so they carry real epochs and timestamps.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/table_lookup.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core::staging_test {

inline constexpr std::uint64_t kItems = 1;
inline constexpr std::uint64_t kSerials = 2;
inline constexpr std::uint64_t kPlain = 3;
inline constexpr std::uint64_t kBuild = 4;
inline constexpr std::uint64_t kBuildNoKey = 5;

inline Schema serial_schema() {
    Schema schema = testing::two_int_schema(true);
    schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    return schema;
}

inline CatalogEntry table_entry(std::uint64_t id, std::string name, Schema schema, TableState state = LiveTable{}) {
    CatalogEntry out;
    out.table_id = id;
    out.name = std::move(name);
    out.schema = std::move(schema);
    out.state = std::move(state);
    return out;
}

inline database_test::CoreOptions staging_options() {
    database_test::CoreOptions options;
    options.catalog.tables = {
        table_entry(kItems, "items", testing::two_int_schema(true)),
        table_entry(kSerials, "serials", serial_schema()),
        table_entry(kPlain, "plain", testing::two_int_schema(false)),
        table_entry(kBuild, "build", testing::two_int_schema(true), BuildingTable{"items2", "q1", 0, std::nullopt}),
        table_entry(kBuildNoKey, "build_nopk", testing::two_int_schema(false),
                    BuildingTable{"plain2", "q2", 0, std::nullopt}),
    };
    return options;
}

inline Cell cell(std::uint16_t column, std::int64_t value) { return Cell{column, Value::int64(value)}; }
inline std::vector<Cell> item(std::int64_t key, std::int64_t value) { return {cell(1, key), cell(2, value)}; }

class StagingFixture {
public:
    StagingFixture() : StagingFixture(staging_options()) {}
    // The tables of `options`, each mounted as above.
    explicit StagingFixture(database_test::CoreOptions options) : scratch_(std::move(options)) {
        database_ = std::make_shared<const Database>(scratch_.shared(), std::nullopt);
        scratch_.core().catalog().read([&](const Catalog& catalog) {
            for (const CatalogEntry& entry : catalog.tables) {
                const std::string dir = "tables/" + std::to_string(entry.table_id);
                scratch_.dir().mkdirs(dir + "/_runs");
                (void)mount_on_core(scratch_.core(),
                                  testing::detached_table(scratch_.dir().at(dir), entry.table_id, entry.name, entry.schema));
            }
        });
    }

    DatabaseCore& core() const { return scratch_.core(); }
    const std::shared_ptr<const Database>& database() const { return database_; }
    CoreTransaction begin() const { return begin_default_transaction(database_); }
    TableHandle handle(std::uint64_t table_id) const { return *core().mounted_tables().find(table_id); }

    // Commits rows (row id, key = row id, value) to a table; returns the epoch.
    std::uint64_t commit(std::uint64_t table_id, const std::vector<std::pair<std::uint64_t, std::int64_t>>& rows) const {
        std::vector<Row> staged;
        for (const auto& [row_id, value] : rows) staged.push_back(keyed_row(row_id, row_id, value));
        return commit_rows(table_id, std::move(staged), {});
    }

    // Commits a new version of a row as the core does: its row id is deleted
    // and the row, under the same key, is inserted with a fresh row id.
    std::uint64_t commit_new_version(std::uint64_t table_id, std::uint64_t row_id, std::uint64_t fresh_row_id,
                                     std::int64_t value) const {
        return commit_rows(table_id, {keyed_row(fresh_row_id, row_id, value)}, {row_id});
    }

private:
    static Row keyed_row(std::uint64_t row_id, std::uint64_t key, std::int64_t value) {
        Row row;
        row.row_id = RowId{row_id};
        row.columns[1] = Value::int64(static_cast<std::int64_t>(key));
        row.columns[2] = Value::int64(value);
        return row;
    }

    std::uint64_t commit_rows(std::uint64_t table_id, std::vector<Row> rows, std::vector<std::uint64_t> deletions) const {
        TableLockGuard guard = lock_table(handle(table_id));
        TableEngine& table = table_engine_make_mut(guard);
        for (Row& row : rows) table.staged_writes().stage_row(std::move(row));
        table.staged_writes().stage_deletions(std::move(deletions));
        auto epoch = commit_staged_writes(table);
        EXPECT_TRUE(epoch.has_value()) << epoch.error().message();
        return epoch.value_or(0);
    }

    database_test::ScratchCore scratch_;
    std::shared_ptr<const Database> database_;
};

}  // namespace rerazuder::core::staging_test

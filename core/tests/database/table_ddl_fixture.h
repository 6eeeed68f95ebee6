#pragma once

// A database created on a scratch root for the table DDL tests, with the
// helpers they share: reopening (a poisoned database is dropped, not
// closed), catalog lookups, the log's records and rows written to a table
// through the core.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/open/database_assembly.h"
#include "core/src/table/staged_commit.h"
#include "core/src/wal/wal.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core::table_ddl_test {

class DdlDatabase {
public:
    DdlDatabase() {
        auto created = root_.create();
        EXPECT_TRUE(created.has_value()) << created.error().message();
        if (created) database_ = *created;
    }
    ~DdlDatabase() {
        if (database_ && !database_->core().poison()->is_set()) (void)close_database(database_);
    }
    DdlDatabase(const DdlDatabase&) = delete;
    DdlDatabase& operator=(const DdlDatabase&) = delete;

    Database& db() const { return *database_; }
    DatabaseCore& core() const { return database_->core(); }
    Catalog catalog() const { return core().catalog().snapshot(); }
    const open_test::ScratchRoot& root() const { return root_; }

    // Closes (or, when poisoned, drops) the database and opens it again.
    void reopen() {
        if (!database_->core().poison()->is_set()) {
            auto closed = close_database(database_);
            ASSERT_TRUE(closed.has_value()) << closed.error().message();
        }
        database_.reset();
        auto reopened = root_.open();
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        database_ = *reopened;
    }

    // Drops the database without closing it, as a killed process leaves
    // the root; open_again opens it.
    void kill() { database_.reset(); }
    void open_again() {
        auto reopened = root_.open();
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        database_ = *reopened;
    }

    // Every record the log holds (the plain log).
    std::vector<WalRecord> log() const {
        auto records = Wal::plan_recovery(core().root(), std::nullopt);
        EXPECT_TRUE(records.has_value()) << records.error().message();
        return records ? *records : std::vector<WalRecord>{};
    }

    bool mounted(std::uint64_t table_id) const { return core().mounted_tables().find(table_id).has_value(); }

    // The mounted engine's name and live row count.
    std::string engine_name(std::uint64_t table_id) const {
        return lock_table(*core().mounted_tables().find(table_id)).table().name();
    }
    std::uint64_t row_count(std::uint64_t table_id) const {
        return lock_table(*core().mounted_tables().find(table_id)).table().counters().row_count;
    }

    // Rows (k, v) = (i, 10 * i) for i in [first, first + count), committed to
    // the mounted table through the core's log.
    void write_rows(std::uint64_t table_id, std::int64_t first, std::int64_t count) const {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id));
        TableEngine& table = table_engine_make_mut(guard);
        for (std::int64_t i = first; i < first + count; ++i) {
            Row row;
            row.row_id = RowId{static_cast<std::uint64_t>(i)};
            row.columns[1] = Value::int64(i);
            row.columns[2] = Value::int64(10 * i);
            table.staged_writes().stage_row(std::move(row));
        }
        auto committed = commit_staged_writes(table);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
    }

private:
    open_test::ScratchRoot root_;
    std::shared_ptr<Database> database_;
};

inline Schema two_columns() { return catalog_testing::catalog_table_schema(1); }

// k is the primary key.
inline Schema keyed() {
    Schema schema = two_columns();
    schema.columns[0].flags.bits |= ColumnFlags::kPrimaryKey;
    return schema;
}

inline const CatalogEntry* entry_with_id(const Catalog& catalog, std::uint64_t table_id) {
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.table_id == table_id) return &entry;
    }
    return nullptr;
}

// The DDL records of the log's last transaction, in order.
inline std::vector<DdlOp> last_ddl(const std::vector<WalRecord>& log) {
    std::vector<DdlOp> out;
    if (log.empty()) return out;
    const std::uint64_t txn = log.back().txn_id;
    for (const WalRecord& record : log) {
        if (record.txn_id != txn) continue;
        if (const auto* ddl = record.op.get_if<Op::Ddl>()) out.push_back(ddl->op);
    }
    return out;
}

}  // namespace rerazuder::core::table_ddl_test

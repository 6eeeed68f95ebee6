#pragma once

// A mounted table "docs" (id 9) with rows committed through the core, and a
// helper that commits one write at a time, for the read-path tests: column
// grants, row security, masks and snapshot reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/table_lookup.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core::database_test {

inline constexpr std::uint64_t kDocsTableId = 9;

// id Int64 (1), owner Bytes (2), secret Bytes (3), score Int64 (4).
inline Schema docs_schema() {
    Schema schema;
    schema.schema_id = 1;
    const auto column = [](std::uint16_t id, const char* name, TypeKind kind) {
        ColumnDef def;
        def.id = id;
        def.name = name;
        def.ty = TypeId(kind);
        def.flags.bits = ColumnFlags::kNullable;
        return def;
    };
    schema.columns = {column(1, "id", TypeKind::Int64), column(2, "owner", TypeKind::Bytes),
                      column(3, "secret", TypeKind::Bytes), column(4, "score", TypeKind::Int64)};
    return schema;
}

inline Value text(const std::string& s) { return Value::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

inline CatalogEntry docs_entry(std::uint64_t table_id = kDocsTableId, std::string name = "docs") {
    CatalogEntry entry;
    entry.table_id = table_id;
    entry.name = std::move(name);
    entry.schema = docs_schema();
    entry.state = LiveTable{};
    return entry;
}

// A row of docs; every cell given.
inline Row doc(std::uint64_t row_id, const std::string& owner, const std::string& secret, std::int64_t score) {
    Row row;
    row.row_id = RowId{row_id};
    row.columns[1] = Value::int64(static_cast<std::int64_t>(row_id));
    row.columns[2] = text(owner);
    row.columns[3] = text(secret);
    row.columns[4] = Value::int64(score);
    return row;
}

class MountedDocs {
public:
    explicit MountedDocs(CoreOptions options) : scratch_(std::move(options)) {
        scratch_.dir().mkdirs("docs/_runs");
        handle_ = mount_on_core(scratch_.core(),
                              testing::detached_table(scratch_.dir().at("docs"), kDocsTableId, "docs", docs_schema()));
    }

    DatabaseCore& core() const { return scratch_.core(); }
    const std::shared_ptr<DatabaseCore>& shared() const { return scratch_.shared(); }
    const TableHandle& handle() const { return handle_; }

    // Commits the rows (inserts under fresh row ids) and deletions as one
    // write; returns its epoch.
    std::uint64_t commit(std::vector<Row> rows, std::vector<std::uint64_t> deletions = {}) {
        TableLockGuard guard = lock_table(handle_);
        TableEngine& table = table_engine_make_mut(guard);
        for (Row& row : rows) table.staged_writes().stage_row(std::move(row));
        table.staged_writes().stage_deletions(std::move(deletions));
        auto epoch = commit_staged_writes(table);
        if (!epoch) {
            ADD_FAILURE() << epoch.error().message();
            return 0;
        }
        return *epoch;
    }

private:
    ScratchCore scratch_;
    TableHandle handle_;
};

}  // namespace rerazuder::core::database_test

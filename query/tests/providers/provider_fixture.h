/*
 * A gtest fixture that owns a scratch database and fills it through real transactions, plus free
 * helpers that build columns and cells and print batches. A test first creates a table, which
 * records its id by name, then inserts rows under that name, and can fetch a handle to scan it.
 * Cells refer to columns by numeric id, so the ids given to the column and cell helpers must
 * match. gtest builds a new fixture object for each test, so tables and ids are not shared between
 * tests.
 */
#pragma once

// A database with tables whose rows are written through the engine's
// commit pipeline, and helpers to read scans back as text.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/ddl/table_creation.h"
#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/schema.h"
#include "query/src/arrow/record_batch.h"
#include "query/tests/support/scratch_database.h"

namespace rerazuder::query::providers::test {

inline core::ColumnDef column(std::uint16_t id, std::string name, core::TypeId type, bool primary_key = false) {
    core::ColumnDef def;
    def.id = id;
    def.name = std::move(name);
    def.ty = std::move(type);
    // A column gets one flag or the other, so a key column is never marked nullable.
    def.flags.bits = primary_key ? core::ColumnFlags::kPrimaryKey : core::ColumnFlags::kNullable;
    return def;
}

inline core::TypeId type(core::TypeKind kind) { return core::TypeId(kind); }

// Copies exactly the string's bytes, with no terminator added and embedded zero bytes kept.
inline core::Value text(const std::string& s) { return core::Value::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

inline core::Cell cell(std::uint16_t id, core::Value value) { return core::Cell{id, std::move(value)}; }

class ProviderDatabase : public ::testing::Test {
protected:
    const std::shared_ptr<core::Database>& db() const { return scratch_.db; }

    void create(const std::string& name, std::vector<core::ColumnDef> columns,
                std::vector<core::IndexDef> indexes = {}) {
        core::Schema schema;
        schema.schema_id = 1;
        schema.columns = std::move(columns);
        schema.indexes = std::move(indexes);
        auto id = core::create_table(*db(), name, core::LiveTable{}, std::move(schema));
        // A failed assertion returns from this function only: the id is not recorded and the
        // calling test runs on.
        ASSERT_TRUE(id.has_value()) << id.error().message();
        ids_[name] = *id;
    }

    // One commit of the rows.
    void insert(const std::string& name, std::vector<std::vector<core::Cell>> rows) {
        core::CoreTransaction txn = core::begin_default_transaction(db());
        for (auto& cells : rows) {
            // The name must have been created through this fixture, since at() throws for one it
            // does not know. Each row's cells are moved into its staged write, and a row may leave
            // out a nullable column to make it NULL.
            txn.writes.push_back(core::StagedWrite{ids_.at(name), core::staged_op::Insert{std::move(cells)}});
        }
        auto committed = core::commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
    }

    core::TableHandle handle(const std::string& name) const {
        auto found = core::table_handle(*db(), name);
        EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message());
        return *found;
    }

    query::test::ScratchDatabase scratch_;
    std::map<std::string, std::uint64_t> ids_;
};

// The batch's rows as "a,b | c,d", Int64 and Float64 as numbers, Utf8 as
// text, nulls as "null"; other types as "?".
inline std::string shown(const arrow::RecordBatch& batch) {
    // Rows (1, NULL) and (2, 3) give "1,null | 2,3"; a batch without rows gives an empty string.
    std::string out;
    for (std::size_t row = 0; row < batch.num_rows(); ++row) {
        if (row > 0) out += " | ";
        for (std::size_t c = 0; c < batch.num_columns(); ++c) {
            if (c > 0) out += ",";
            const arrow::Array& array = *batch.column(c);
            // Tested before the type, so a null prints the same way in a column of any type, even
            // one otherwise shown as "?".
            if (array.is_null(row)) {
                out += "null";
                continue;
            }
            switch (array.type().code()) {
                case arrow::TypeCode::Int64:
                    out += std::to_string(array.values<std::int64_t>()[row]);
                    break;
                case arrow::TypeCode::Int32:
                    out += std::to_string(array.values<std::int32_t>()[row]);
                    break;
                case arrow::TypeCode::Float64:
                    // std::to_string prints six decimals, so 0.125 becomes "0.125000" and values
                    // that differ only beyond the sixth decimal compare equal as text.
                    out += std::to_string(array.values<double>()[row]);
                    break;
                case arrow::TypeCode::Utf8:
                    out += std::string(array.text(row));
                    break;
                default:
                    out += "?";
            }
        }
    }
    return out;
}

}  // namespace rerazuder::query::providers::test

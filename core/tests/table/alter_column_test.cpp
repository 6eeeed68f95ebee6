#include "core/src/table/column_changes.h"

#include <filesystem>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/tests/support/column_fixture.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kSchemaId = 3;
const SnapshotStamp kLatest{{}, std::numeric_limits<uint64_t>::max()};

// k: the key; v, at, e: nullable; b: NOT NULL with a bitmap index.
Schema alter_schema() {
    Schema schema;
    schema.schema_id = kSchemaId;
    schema.columns = {
        test_column(1, "k", TypeId(TypeKind::Int64), ColumnFlags::kPrimaryKey),
        test_column(2, "v", TypeId(TypeKind::Int64), ColumnFlags::kNullable),
        test_column(3, "at", TypeId(TypeKind::TimestampNanos), ColumnFlags::kNullable),
        test_column(4, "e", TypeId::embedding(8), ColumnFlags::kNullable),
        test_column(5, "b", TypeId(TypeKind::Int64), 0),
    };
    IndexDef index;
    index.name = "b_idx";
    index.column_id = 5;
    index.kind = IndexKind::Bitmap;
    schema.indexes = {index};
    return schema;
}

struct Case {
    const char* what;
    std::string column;
    ColumnChange change;
    std::string outcome;
};

class AlterColumnTest : public ::testing::Test {
protected:
    AlterColumnTest() {
        f.table.mutable_identity(table_internal).schema = alter_schema();
        f.table.mutable_keys(table_internal).auto_increment = auto_increment_for(f.table.schema());
    }

    // Row 1: v NULL, e missing; row 2: every column but e holds a value.
    void with_rows() {
        commit(1, 1, {{1, Value::int64(1)}, {2, Value::null()}, {3, Value::int64(100)}, {5, Value::int64(7)}});
        commit(2, 1, {{1, Value::int64(2)}, {2, Value::int64(5)}, {3, Value::int64(200)}, {5, Value::int64(8)}});
    }

    void commit(uint64_t row_id, uint64_t epoch, std::initializer_list<std::pair<const uint16_t, Value>> cells) {
        AppliedRow row;
        row.row.row_id = RowId{row_id};
        row.row.committed_epoch = epoch;
        for (const auto& [id, value] : cells) row.row.columns[id] = value;
        std::vector<AppliedRow> rows;
        rows.push_back(std::move(row));
        apply_write_set(f.table, std::move(rows), true);
    }

    // "unchanged", "changed: <new column>" or the error's message.
    std::string outcome(std::string_view name, const ColumnChange& change) {
        auto altered = alter_column_def(f.table, name, change, kLatest);
        if (!altered) return altered.error().message();
        if (const auto* same = std::get_if<ColumnUnchanged>(&*altered)) {
            EXPECT_EQ(*f.table.schema().find_column(same->column.id), same->column);
            return "unchanged";
        }
        const ColumnChanged& changed = std::get<ColumnChanged>(*altered);
        EXPECT_EQ(changed.schema.schema_id, f.table.schema().schema_id + 1);
        EXPECT_EQ(*changed.schema.find_column(changed.column.id), changed.column);
        EXPECT_EQ(changed.schema.columns.size(), f.table.schema().columns.size());
        return "changed: " + to_debug_text(changed.column);
    }

    void expect_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(outcome(c.column, c.change), c.outcome) << c.what;
    }

    TableFixture f{true};
};

ColumnChange renamed(std::string name) {
    ColumnChange change;
    change.name = std::move(name);
    return change;
}

ColumnChange retyped(TypeId ty) {
    ColumnChange change;
    change.ty = std::move(ty);
    return change;
}

ColumnChange reflagged(uint32_t bits) {
    ColumnChange change;
    change.flags = ColumnFlags{bits};
    return change;
}

std::string changed_column(uint16_t id, const char* name, TypeId ty, uint32_t flags,
                           std::optional<DefaultExpr> default_value = std::nullopt) {
    ColumnDef out = test_column(id, name, std::move(ty), flags);
    out.default_value = std::move(default_value);
    return "changed: " + to_debug_text(out);
}

TEST_F(AlterColumnTest, EveryRuleOnAnEmptyTable) {
    constexpr uint32_t kNullable = ColumnFlags::kNullable;
    const TypeId int64(TypeKind::Int64);
    ColumnChange restated;
    restated.name = "v";
    restated.ty = int64;
    restated.flags = ColumnFlags{kNullable};
    restated.default_value = std::optional<DefaultExpr>();
    restated.embedding_source = std::optional<EmbeddingSource>();
    ColumnChange rename_and_key = renamed("w");
    rename_and_key.flags = ColumnFlags{kNullable | ColumnFlags::kPrimaryKey};
    ColumnChange with_default;
    with_default.default_value = DefaultExpr::static_value(Value::int64(3));
    ColumnChange text_default;
    text_default.default_value = DefaultExpr::static_value(Value::bytes({0x61}));
    ColumnChange with_source;
    with_source.embedding_source = EmbeddingSource::local_model("m");

    const std::string immutable =
        "schema error: ALTER COLUMN may only change NULLABLE; primary key, auto-increment, encryption, and "
        "embedding flags are immutable";
    expect_cases({
                  {"unknown column", "nope", {}, "schema error: unknown column nope"},
                  {"names match byte for byte", "V", {}, "schema error: unknown column V"},
                  {"blank name", "v", renamed(" \t\n"), "invalid argument: ALTER COLUMN name must not be empty"},
                  {"Unicode blank name", "v", renamed("\u3000\u00a0"),
                   "invalid argument: ALTER COLUMN name must not be empty"},
                  {"own name with spaces", "v", renamed("  v "), "unchanged"},
                  {"another column's name", "v", renamed("k"), "schema error: column k already exists"},
                  {"another column's name, trimmed", "v", renamed(" at\u2003"), "schema error: column at already exists"},
                  {"name differing in case only", "v", renamed("K"), changed_column(2, "K", int64, kNullable)},
                  {"name trimmed of Unicode space", "v", renamed("\u00a0w\u3000"),
                   changed_column(2, "w", int64, kNullable)},
                  {"primary-key bit, with a rename", "v", rename_and_key, immutable},
                  {"auto-increment bit", "k", reflagged(ColumnFlags::kPrimaryKey | ColumnFlags::kAutoIncrement),
                   immutable},
                  {"encryption bit", "v", reflagged(kNullable | ColumnFlags::kEncrypted), immutable},
                  {"bit 0x04", "v", reflagged(kNullable | 0x04), immutable},
                  {"bit 0x10", "v", reflagged(kNullable | 0x10), immutable},
                  {"type of an indexed column", "b", retyped(TypeId(TypeKind::Float64)),
                   "schema error: ALTER COLUMN TYPE is not supported for indexed column 'b'"},
                  {"any type on an empty table", "v", retyped(TypeId(TypeKind::Float64)),
                   changed_column(2, "v", TypeId(TypeKind::Float64), kNullable)},
                  {"embedding dimension", "e", retyped(TypeId::embedding(16)),
                   changed_column(4, "e", TypeId::embedding(16), kNullable)},
                  {"NOT NULL on an empty table", "v", reflagged(0), changed_column(2, "v", int64, 0)},
                  {"NULLABLE on a NOT NULL column", "b", reflagged(kNullable), changed_column(5, "b", int64, kNullable)},
                  {"restated exactly", "v", restated, "unchanged"},
                  {"a default", "v", with_default,
                   changed_column(2, "v", int64, kNullable, DefaultExpr::static_value(Value::int64(3)))},
                  {"a default the type cannot hold", "v", text_default,
                   "schema error: DEFAULT value for column 'v' (Bytes([97])) does not match type Int64"},
                  {"an embedding source on a scalar column", "v", with_source,
                   "schema error: non-embedding column 'v' cannot define an embedding source"},
                  {"an embedding dimension of 0", "e", retyped(TypeId::embedding(0)),
                   "schema error: embedding column 'e' dimension must be between 1 and 65536"},
              });
}

TEST_F(AlterColumnTest, EveryRuleOnATableWithRows) {
    with_rows();
    const TypeId int64(TypeKind::Int64);
    const TypeId timestamp(TypeKind::TimestampNanos);
    expect_cases({
                  {"a conversion", "v", retyped(TypeId(TypeKind::Float64)),
                   "schema error: ALTER COLUMN TYPE from Int64 to Float64 requires an empty column or a "
                   "representation-compatible type"},
                  {"a payload change", "e", retyped(TypeId::embedding(16)),
                   "schema error: ALTER COLUMN TYPE from Embedding { dim: 8 } to Embedding { dim: 16 } requires an "
                   "empty column or a representation-compatible type"},
                  {"Int64 to TimestampNanos", "v", retyped(timestamp),
                   changed_column(2, "v", timestamp, ColumnFlags::kNullable)},
                  {"TimestampNanos to Int64", "at", retyped(int64),
                   changed_column(3, "at", int64, ColumnFlags::kNullable)},
                  {"NOT NULL over a NULL", "v", reflagged(0), "invalid argument: column 'v' contains NULL values"},
                  {"NOT NULL over a missing cell", "e", reflagged(0), "invalid argument: column 'e' contains NULL values"},
                  {"NOT NULL over values", "at", reflagged(0), changed_column(3, "at", timestamp, 0)},
              });
}

TEST_F(AlterColumnTest, StagedWritesComeFirst) {
    const std::string staged = "invalid argument: ALTER COLUMN requires committing staged writes first";
    f.table.mutable_staging(table_internal).staged.stage_row(Row{});
    EXPECT_EQ(outcome("nope", {}), staged);
    f.table.mutable_staging(table_internal).staged.clear();
    f.table.mutable_staging(table_internal).staged.stage_deletion(1);
    EXPECT_EQ(outcome("v", renamed("w")), staged);
}

TEST_F(AlterColumnTest, AnyStoredRowCountsAsHoldingRows) {
    const std::string refused =
        "schema error: ALTER COLUMN TYPE from Int64 to Float64 requires an empty column or a "
        "representation-compatible type";
    f.table.mutable_files(table_internal).retired_runs.push_back({1, 2});
    EXPECT_EQ(outcome("v", retyped(TypeId(TypeKind::Float64))), refused);
    f.table.mutable_files(table_internal).retired_runs.clear();

    // Deleted rows are still stored.
    with_rows();
    put_tombstone(f.table, 1, 2, std::nullopt, true);
    put_tombstone(f.table, 2, 2, std::nullopt, true);
    ASSERT_EQ(f.table.mutable_counters(table_internal).row_count, 0u);
    EXPECT_EQ(outcome("v", retyped(TypeId(TypeKind::Float64))), refused);
}

TEST_F(AlterColumnTest, TheSchemaIdNeverWraps) {
    f.table.mutable_identity(table_internal).schema.schema_id = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(outcome("v", renamed("w")), "schema error: schema id space exhausted");
    EXPECT_EQ(outcome("v", renamed("v")), "unchanged");
}

// Only the newest visible version of each row counts, and a row hidden by
// its TTL still does: clearing the policy would bring its NULL back.
TEST_F(AlterColumnTest, TheNullCheckReadsTheNewestVersionOfEveryStoredRow) {
    commit(1, 1, {{1, Value::int64(1)}, {2, Value::null()}, {5, Value::int64(1)}});
    commit(1, 2, {{1, Value::int64(1)}, {2, Value::int64(4)}, {5, Value::int64(1)}});
    commit(2, 1, {{1, Value::int64(2)}, {2, Value::null()}, {5, Value::int64(2)}});
    put_tombstone(f.table, 2, 3, std::nullopt, true);
    commit(3, 1, {{1, Value::int64(3)}, {2, Value::int64(9)}, {5, Value::int64(3)}});
    EXPECT_FALSE(column_has_nulls(f.table, 2, kLatest).value());
    // At an older read point the NULL of row 1 is the visible one.
    EXPECT_TRUE(column_has_nulls(f.table, 2, SnapshotStamp{{}, 1}).value());

    commit(4, 1, {{1, Value::int64(4)}, {2, Value::null()}, {3, Value::int64(0)}, {5, Value::int64(4)}});
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{3, 1};
    EXPECT_TRUE(column_has_nulls(f.table, 2, kLatest).value());
}

TEST_F(AlterColumnTest, TheNullCheckScansOnlyATableWithLiveRows) {
    f.in_new_run({{1, 1, 0}});
    const std::string path = run_file_at(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    std::filesystem::remove(path);

    // No live rows: nothing is read, so the missing run goes unnoticed.
    f.table.mutable_counters(table_internal).row_count = 0;
    EXPECT_EQ(outcome("v", reflagged(0)), changed_column(2, "v", TypeId(TypeKind::Int64), 0));

    f.table.mutable_counters(table_internal).row_count = 1;
    auto failed = alter_column_def(f.table, "v", reflagged(0), kLatest);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace rerazuder::core::testing

// PRAGMA foreign_key_check over a real database: typed key matching, the
// rows it reports, its meters and the keys it builds.

#include "query/src/commands/foreign_key_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/ddl/table_creation.h"
#include "query/src/session/sql_session.h"
#include "query/tests/ddl/ddl_session_fixture.h"

namespace rerazuder::query {
namespace {

using commands::encode_fk_composite_key;
using commands::ForeignKeyCheckLimits;
using commands::ForeignKeyTypes;
using core::TypeId;
using core::TypeKind;
using core::Value;

core::ColumnDef column(std::uint16_t id, std::string name, TypeId type) {
    core::ColumnDef def;
    def.id = id;
    def.name = std::move(name);
    def.ty = std::move(type);
    def.flags.bits = core::ColumnFlags::kNullable;
    return def;
}

// The key a parent row holding `value` gives.
std::optional<std::vector<std::uint8_t>> key_of(const Value& value) {
    core::ColumnMap cells;
    cells[1] = value;
    const std::vector<std::uint16_t> ids{1};
    auto key = encode_fk_composite_key(cells, ids, {}, {}, 1024);
    EXPECT_TRUE(key);
    return key ? key->bytes : std::nullopt;
}

TEST(ForeignKeyKey, AChildValueIsKeyedInTheParentColumnsTypeWhenItConvertsExactly) {
    const TypeId int64(TypeKind::Int64);
    const TypeId float64(TypeKind::Float64);
    const TypeId decimal = TypeId::decimal128(10, 2);
    struct Case {
        const char* what;
        Value child;
        TypeId from;
        TypeId to;
        std::optional<Value> parent;  // none: the child matches nothing
    };
    const std::vector<Case> cases = {
        {"integer to float", Value::int64(1), int64, float64, Value::float64(1.0)},
        {"float to integer", Value::float64(3.0), float64, int64, Value::int64(3)},
        {"fraction to integer", Value::float64(1.5), float64, int64, std::nullopt},
        {"integer to decimal", Value::int64(2), int64, decimal, Value::decimal(200)},
        {"decimal rescaled", Value::decimal(15), TypeId::decimal128(10, 1), decimal, Value::decimal(150)},
        {"decimal losing digits", Value::decimal(155), decimal, TypeId::decimal128(10, 1), std::nullopt},
        {"same type", Value::int64(7), int64, int64, Value::int64(7)},
    };
    for (const Case& c : cases) {
        core::ColumnMap cells;
        cells[1] = c.child;
        const std::vector<std::uint16_t> ids{1};
        const std::vector<TypeId> from{c.from};
        const std::vector<TypeId> to{c.to};
        auto key = encode_fk_composite_key(cells, ids, from, to, 1024);
        ASSERT_TRUE(key) << c.what;
        if (c.parent) {
            EXPECT_FALSE(key->unmatched) << c.what;
            EXPECT_EQ(key->bytes, key_of(*c.parent)) << c.what;
        } else {
            EXPECT_TRUE(key->unmatched) << c.what;
            EXPECT_FALSE(key->bytes) << c.what;
        }
    }
}

TEST(ForeignKeyKey, ANullOrAbsentColumnGivesNoKeyAndTheLimitBoundsTheKey) {
    core::ColumnMap cells;
    cells[1] = Value::float64(1.5);
    cells[2] = Value::null();
    const std::vector<std::uint16_t> both{1, 2};
    const std::vector<TypeId> from{TypeId(TypeKind::Float64), TypeId(TypeKind::Int64)};
    const std::vector<TypeId> to{TypeId(TypeKind::Int64), TypeId(TypeKind::Int64)};
    // The unconvertible first value does not matter: the NULL makes it keyless.
    auto keyless = encode_fk_composite_key(cells, both, from, to, 1024);
    ASSERT_TRUE(keyless);
    EXPECT_FALSE(keyless->bytes);
    EXPECT_FALSE(keyless->unmatched);
    const std::vector<std::uint16_t> absent{3};
    EXPECT_FALSE(encode_fk_composite_key(cells, absent, {}, {}, 1024)->bytes);
    const std::vector<std::uint16_t> one{1};
    EXPECT_EQ(encode_fk_composite_key(cells, one, {}, {}, 12)->bytes->size(), 12U);
    auto over = encode_fk_composite_key(cells, one, {}, {}, 11);
    ASSERT_FALSE(over);
    EXPECT_NE(to_string(over.error()).find("foreign key check composite key bytes"), std::string::npos);
}

core::Row row_of(std::uint64_t id, std::vector<std::pair<std::uint16_t, Value>> cells) {
    core::Row row;
    row.row_id = core::RowId{id};
    for (auto& [column, value] : cells) row.columns[column] = std::move(value);
    return row;
}

std::string text_of(const QueryResult<RecordBatches>& batches) {
    if (!batches) return "error: " + to_string(batches.error());
    return batches->empty() ? "" : providers::test::shown(*(*batches)[0]);
}

// c(pid Int64) -> p(id Float64): rows fed as the scans would.
class ForeignKeyCheckRows : public ::testing::Test {
protected:
    const core::ForeignKey key_{.id = 4, .name = "fk", .columns = {2}, .ref_table = "p", .ref_columns = {1},
                                .on_delete = core::FkAction::Restrict, .on_update = core::FkAction::Restrict};
    const ForeignKeyTypes types_{.from = {TypeId(TypeKind::Int64)}, .to = {TypeId(TypeKind::Float64)}};

    // Parent rows 1.0 and 2.0 (2.0 twice); child rows 10 -> 1, 11 -> 5,
    // 12 -> NULL, 13 -> 2, 14 -> 7.
    QueryResult<void> feed(commands::ForeignKeyCheckState& state, bool parent_present = true) {
        state.begin_key();
        if (parent_present) {
            for (auto [id, value] : std::vector<std::pair<std::uint64_t, double>>{{1, 1.0}, {2, 2.0}, {3, 2.0}}) {
                if (auto fed = state.parent_row(row_of(id, {{1, Value::float64(value)}}), key_); !fed) return fed;
            }
        }
        for (auto [id, value] : std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>>{
                 {10, 1}, {11, 5}, {12, std::nullopt}, {13, 2}, {14, 7}}) {
            const Value cell = value ? Value::int64(*value) : Value::null();
            auto fed = state.child_row(row_of(id, {{1, Value::int64(static_cast<std::int64_t>(id))}, {2, cell}}), "c",
                                       key_, types_, parent_present);
            if (!fed) return fed;
        }
        return {};
    }
};

TEST_F(ForeignKeyCheckRows, AChildKeyIsLookedUpInTheParentsTypeAndANullKeyIsNoViolation) {
    commands::ForeignKeyCheckState state{ForeignKeyCheckLimits{}};
    ASSERT_TRUE(feed(state));
    auto answer = state.answer();
    ASSERT_TRUE(answer);
    ASSERT_EQ((*answer)[0]->num_rows(), 2U);
    const std::string shown = text_of(answer);
    EXPECT_NE(shown.find("11"), std::string::npos) << shown;
    EXPECT_NE(shown.find("14"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("10"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("13"), std::string::npos) << shown;
}

TEST_F(ForeignKeyCheckRows, WithoutItsParentEveryKeyedRowViolates) {
    commands::ForeignKeyCheckState state{ForeignKeyCheckLimits{}};
    ASSERT_TRUE(feed(state, false));
    auto answer = state.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0]->num_rows(), 4U);
}

TEST_F(ForeignKeyCheckRows, EachMeterFailsOnceItsLimitIsPassedAndNotAtIt) {
    // Eight rows visited; keys of 12 bytes (a u32 length and 8 bytes), 7 of
    // them; two distinct parent keys of 52 charged bytes each; two
    // violations of 2 * (1 + 64 + 1) output bytes each.
    struct Case {
        ForeignKeyCheckLimits at_limit;
        ForeignKeyCheckLimits below;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{.row_visits = 8}, {.row_visits = 7}, "foreign key check row visits: requested 8, limit 7"},
        {{.total_key_bytes = 84}, {.total_key_bytes = 83}, "foreign key check total key bytes: requested 84, limit 83"},
        {{.parent_key_bytes = 104}, {.parent_key_bytes = 103}, "foreign key check parent key bytes: requested 104, limit 103"},
        {{.violations = 2}, {.violations = 1}, "foreign key check violations: requested 2, limit 1"},
        {{.output_bytes = 264}, {.output_bytes = 263}, "foreign key check output bytes: requested 264, limit 263"},
        {{.composite_key_bytes = 12}, {.composite_key_bytes = 11}, "foreign key check composite key bytes: requested 12, limit 11"},
    };
    for (const Case& c : cases) {
        commands::ForeignKeyCheckState fits{c.at_limit};
        EXPECT_TRUE(feed(fits)) << c.text;
        commands::ForeignKeyCheckState over{c.below};
        auto failed = feed(over);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_NE(to_string(failed.error()).find(c.text), std::string::npos) << to_string(failed.error());
    }
}

class ForeignKeyCheckPragma : public ddl::test::DdlStatements {};

TEST_F(ForeignKeyCheckPragma, ChecksTheCommittedRowsOfEveryTable) {
    create("p", {column(1, "id", TypeId(TypeKind::Int64))});
    insert("p", {{core::Cell{1, Value::int64(1)}}, {core::Cell{1, Value::int64(2)}}});
    core::Schema child;
    child.schema_id = 2;
    child.columns = {column(1, "id", TypeId(TypeKind::Int64)), column(2, "pid", TypeId(TypeKind::Int64))};
    child.constraints.foreign_keys.push_back({.id = 4, .name = "fk", .columns = {2}, .ref_table = "p",
                                              .ref_columns = {1}, .on_delete = core::FkAction::Restrict,
                                              .on_update = core::FkAction::Restrict});
    auto created = core::create_table(*db(), "c", core::LiveTable{}, child);
    ASSERT_TRUE(created) << created.error().message();
    ids_["c"] = *created;
    insert("c", {{core::Cell{1, Value::int64(1)}, core::Cell{2, Value::int64(2)}},
                 {core::Cell{1, Value::int64(2)}, core::Cell{2, Value::null()}}});
    EXPECT_EQ(shown("PRAGMA foreign_key_check"), "");
    EXPECT_EQ(shown("PRAGMA foreign_key_check(c)"), "");
    EXPECT_NE(shown("PRAGMA foreign_key_check(nosuch)").find("not found"), std::string::npos);
    auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
    ASSERT_TRUE(registered);
    auto limited = commands::pragma_foreign_key_check(*session_, *db(), std::nullopt, *registered,
                                                      ForeignKeyCheckLimits{.row_visits = 3});
    ASSERT_FALSE(limited);
    EXPECT_NE(to_string(limited.error()).find("foreign key check row visits: requested 4, limit 3"),
              std::string::npos)
        << to_string(limited.error());
}

}  // namespace
}  // namespace rerazuder::query

#include "core/src/recovery/recovered_schema_validation.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

using testing::test_column;

// Two Int64 columns: 1 "k" not nullable, 2 "v" nullable.
Schema base_schema() {
    Schema schema;
    schema.schema_id = 1;
    schema.columns = {test_column(1, "k", TypeId(TypeKind::Int64)),
                      test_column(2, "v", TypeId(TypeKind::Int64), ColumnFlags::kNullable)};
    return schema;
}

IndexDef bitmap(std::string name, uint16_t column_id) {
    IndexDef index;
    index.name = std::move(name);
    index.column_id = column_id;
    return index;
}

ForeignKey foreign_key(uint16_t id, std::string name, uint16_t column_id, FkAction on_delete, FkAction on_update) {
    return ForeignKey{id, std::move(name), {column_id}, "parent", {1}, on_delete, on_update};
}

struct Case {
    const char* label;
    std::function<void(Schema&)> edit;
    const char* refusal;  // nullptr: accepted
};

TEST(RecoveredSchemaValidation, RefusesEachStructuralFaultWithItsText) {
    const std::vector<Case> cases = {
        {"plain schema", [](Schema&) {}, nullptr},
        {"no columns, indexes, groups or constraints", [](Schema& s) { s.columns.clear(); }, nullptr},
        {"decimal 38 with scale -38",
         [](Schema& s) { s.columns.push_back(test_column(3, "d", TypeId::decimal128(38, -38))); }, nullptr},
        {"decimal precision 0",
         [](Schema& s) { s.columns.push_back(test_column(3, "d", TypeId::decimal128(0, 0))); },
         "column d has invalid decimal precision or scale"},
        {"decimal precision 39",
         [](Schema& s) { s.columns.push_back(test_column(3, "d", TypeId::decimal128(39, 0))); },
         "column d has invalid decimal precision or scale"},
        {"decimal scale -128",
         [](Schema& s) { s.columns.push_back(test_column(3, "d", TypeId::decimal128(38, -128))); },
         "column d has invalid decimal precision or scale"},
        {"enum with one variant",
         [](Schema& s) { s.columns.push_back(test_column(3, "e", TypeId::enumeration({"a"}))); }, nullptr},
        {"enum with a repeated variant",
         [](Schema& s) { s.columns.push_back(test_column(3, "e", TypeId::enumeration({"a", "a"}))); },
         "column e has invalid enum variants"},
        {"enum with an empty variant",
         [](Schema& s) { s.columns.push_back(test_column(3, "e", TypeId::enumeration({"a", ""}))); },
         "column e has invalid enum variants"},
        {"enum without variants",
         [](Schema& s) { s.columns.push_back(test_column(3, "e", TypeId::enumeration({}))); },
         "column e has invalid enum variants"},
        {"index with an empty name", [](Schema& s) { s.indexes = {bitmap("", 1)}; },
         "recovered index  references missing column 1"},
        {"two indexes of one name", [](Schema& s) { s.indexes = {bitmap("i", 1), bitmap("i", 2)}; },
         "recovered index i references missing column 2"},
        {"disjoint co-location groups", [](Schema& s) { s.colocation = {{1}, {2}}; }, nullptr},
        {"empty co-location group", [](Schema& s) { s.colocation = {{1}, {}}; },
         "recovered schema contains invalid column co-location groups"},
        {"column in two groups", [](Schema& s) { s.colocation = {{1, 2}, {2}}; },
         "recovered schema contains invalid column co-location groups"},
        {"column twice in one group", [](Schema& s) { s.colocation = {{1, 1}}; },
         "recovered schema contains invalid column co-location groups"},
        {"unknown column in a group", [](Schema& s) { s.colocation = {{7}}; },
         "recovered schema contains invalid column co-location groups"},
        {"unique and check sharing an id",
         [](Schema& s) {
             s.constraints.uniques = {UniqueConstraint{1, "u", {1}}};
             s.constraints.checks = {CheckConstraint{1, "c", CheckExpr::col(1)}};
         },
         "recovered schema contains duplicate or empty constraint identities"},
        {"unique constraint over a missing column",
         [](Schema& s) { s.constraints.uniques = {UniqueConstraint{1, "u", {9}}}; },
         "unique constraint u has invalid columns"},
        {"SET NULL on update over a nullable column",
         [](Schema& s) { s.constraints.foreign_keys = {foreign_key(1, "f", 2, FkAction::Restrict, FkAction::SetNull)}; },
         nullptr},
        {"SET NULL on update over a non-nullable column",
         [](Schema& s) { s.constraints.foreign_keys = {foreign_key(1, "f", 1, FkAction::Restrict, FkAction::SetNull)}; },
         "foreign key f uses SET NULL on a non-nullable column"},
        {"check naming a missing column only under Not",
         [](Schema& s) { s.constraints.checks = {CheckConstraint{1, "c", CheckExpr::negate(CheckExpr::col(9))}}; },
         "check constraint references unknown column 9"},
        {"IS NULL over a missing column",
         [](Schema& s) { s.constraints.checks = {CheckConstraint{1, "c", CheckExpr::is_null(8)}}; },
         "check constraint references unknown column 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Schema schema = base_schema();
        c.edit(schema);
        auto result = validate_recovered_schema(schema);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result.has_value()) << result.error().debug();
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is(ErrorKind::Schema));
        EXPECT_EQ(result.error().text(), c.refusal);
    }
}

TEST(RecoveredSchemaValidation, ColumnChecksOfNewSchemasComeFirst) {
    Schema schema = base_schema();
    schema.columns.push_back(test_column(3, "k", TypeId(TypeKind::Int64)));
    auto result = validate_recovered_schema(schema);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ErrorKind::Schema));
}

TEST(CheckConstraintColumns, VisitsLeftOperandFirst) {
    const CheckExpr expr =
        CheckExpr::binary(CheckExprKind::And, CheckExpr::is_not_null(5), CheckExpr::binary(CheckExprKind::Eq,
                                                                                             CheckExpr::col(6),
                                                                                             CheckExpr::col(1)));
    auto result = check_constraint_columns(expr, {1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "check constraint references unknown column 5");
    EXPECT_TRUE(check_constraint_columns(expr, {1, 5, 6}).has_value());
}

}  // namespace
}  // namespace rerazuder::core

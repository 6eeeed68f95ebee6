// The checks every write passes, as cases with their messages: NOT NULL and
// enum values, CHECK constraints over bare values, column defaults against
// their column types, and finding a column by name.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/check_eval.h"
#include "core/src/schema/column_by_name.h"
#include "core/src/schema/row_validation.h"
#include "core/src/schema/schema_validation.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

using testing::test_column;

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

// "" for success, else the error's text.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "" : result.error().text();
}

TEST(RowChecksTest, NotNullAndEnumValues) {
    Schema schema;
    schema.columns = {test_column(1, "id", TypeId(TypeKind::Int64), ColumnFlags::kPrimaryKey | ColumnFlags::kAutoIncrement),
                      test_column(2, "mood", TypeId::enumeration({"happy", "sad"}))};
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        std::string error;
    };
    const Case cases[] = {
        {"auto increment omitted", {{2, text("sad")}}, ""},
        {"auto increment null", {{1, Value()}, {2, text("sad")}}, ""},
        {"auto increment given", {{1, Value::int64(4)}, {2, text("happy")}}, ""},
        {"enum omitted: NOT NULL decides", {}, "column 'mood' (2) is NOT NULL but was omitted"},
        {"enum null: NOT NULL decides", {{2, Value()}}, "column 'mood' (2) is NOT NULL but got NULL"},
        {"enum letter case", {{2, text("Happy")}}, "column 'mood' (2) enum value \"Happy\" is not one of [\"happy\", \"sad\"]"},
        {"enum int", {{2, Value::int64(5)}}, "column 'mood' (2) enum requires a string/bytes value, got Int64(5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(validate_not_null_and_enums(schema, c.cells)), c.error);
    }
    schema.columns[1].flags.bits = ColumnFlags::kNullable;
    EXPECT_EQ(outcome(validate_not_null_and_enums(schema, {{2, Value()}})), "");
}

TEST(RowChecksTest, BareValueInCheckFailsOnlyWhenFalse) {
    const std::vector<CheckConstraint> checks = {{1, "ck_bare", CheckExpr::col(3)}};
    struct Case {
        const char* name;
        CheckRow row;
        std::string error;
    };
    const Case cases[] = {
        {"zero", {{3, Value::int64(0)}}, "CHECK constraint 'ck_bare' failed"},
        {"negative zero", {{3, Value::float64(-0.0)}}, "CHECK constraint 'ck_bare' failed"},
        {"empty bytes", {{3, Value::bytes({})}}, "CHECK constraint 'ck_bare' failed"},
        {"non-zero", {{3, Value::int64(2)}}, ""},
        {"null", {{3, Value()}}, ""},
        {"absent", {}, ""},
        {"json is unknown", {{3, Value::json("0")}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(enforce_check_constraints(checks, c.row)), c.error);
    }
}

TEST(RowChecksTest, DefaultsAgainstColumnTypes) {
    struct Case {
        const char* name;
        TypeId type;
        DefaultExpr def;
        std::string error;
    };
    const Case cases[] = {
        {"bytes on date64", TypeId(TypeKind::Date64), DefaultExpr::static_value(text("2024-01-01")), ""},
        {"int on uint32", TypeId(TypeKind::UInt32), DefaultExpr::static_value(Value::int64(1)),
         "DEFAULT value for column 'c' (Int64(1)) does not match type UInt32"},
        {"bool on embedding", TypeId::embedding(3), DefaultExpr::static_value(Value::boolean(true)),
         "DEFAULT value for column 'c' (Bool(true)) does not match type Embedding { dim: 3 }"},
        {"null on array", TypeId::array(4), DefaultExpr::static_value(Value()), ""},
        {"now on date32", TypeId(TypeKind::Date32), DefaultExpr::now(),
         "DEFAULT NOW() on column 'c' requires Bytes/TimestampNanos/Date64, is Date32"},
        {"now on timestamp", TypeId(TypeKind::TimestampNanos), DefaultExpr::now(), ""},
        {"uuid on bytes", TypeId(TypeKind::Bytes), DefaultExpr::uuid(), ""},
        {"uuid on decimal", TypeId::decimal128(10, 2), DefaultExpr::uuid(),
         "DEFAULT UUID() on column 'c' requires Uuid/Bytes, is Decimal128 { precision: 10, scale: 2 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema schema;
        schema.columns = {test_column(1, "c", c.type, ColumnFlags::kNullable)};
        schema.columns[0].default_value = c.def;
        auto result = validate_column_defaults(schema);
        EXPECT_EQ(outcome(result), c.error);
        if (!result) {
            EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
        }
    }
}

TEST(RowChecksTest, ColumnByNameIsExactAndFirst) {
    Schema schema;
    schema.columns = {test_column(1, "Name", TypeId(TypeKind::Bytes)), test_column(2, "name", TypeId(TypeKind::Bytes)),
                      test_column(3, "name", TypeId(TypeKind::Int64))};
    ASSERT_NE(find_column(schema, "name"), nullptr);
    EXPECT_EQ(find_column(schema, "name")->id, 2);
    EXPECT_EQ(find_column(schema, "Name")->id, 1);
    EXPECT_EQ(find_column(schema, "NAME"), nullptr);
    EXPECT_EQ(find_column(schema, "nam"), nullptr);
}

}  // namespace
}  // namespace rerazuder::core

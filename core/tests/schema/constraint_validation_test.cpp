/*
 * Checks which sets of table constraints are accepted over one fixed three-column schema, and with
 * which exact error the others are refused. cases() lists the sets, and the first test copies each
 * one into a fresh table() and passes it to both validate_table_constraints and validate_schema,
 * which must agree. Several cases break two rules at once, so the order in which rules are tried
 * is part of what is expected. The other two tests call the helpers directly: the identity check,
 * which records ids and names in sets owned by the caller, and the pattern check, which walks an
 * expression tree.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/schema_validation.h"

namespace rerazuder::core {
namespace {

using K = CheckExprKind;

// Columns 1 (nullable Int64), 2 (Int64, not nullable), 3 (nullable Bytes).
Schema table() {
    // Constraints stay empty here because the first test fills them in per case. Ids 7, 9 and
    // 65535 must remain unused, since cases name them as unknown columns.
    Schema s;
    const auto column = [](uint16_t id, const char* name, TypeKind type, bool nullable) {
        ColumnDef c;
        c.id = id;
        c.name = name;
        c.ty = TypeId(type);
        c.flags.bits = nullable ? ColumnFlags::kNullable : 0;
        return c;
    };
    s.columns = {column(1, "a", TypeKind::Int64, true), column(2, "b", TypeKind::Int64, false),
                 column(3, "t", TypeKind::Bytes, true)};
    return s;
}

// The default actions are Restrict, so a case spells out an action only when the SET NULL rule is
// its subject or when it wants a full valid set.
ForeignKey fk(std::vector<uint16_t> columns, std::vector<uint16_t> ref_columns,
              FkAction on_delete = FkAction::Restrict, FkAction on_update = FkAction::Restrict) {
    // The id 10 and the name "fk" are fixed, so two keys made here would clash with each other.
    // The check named "fk" in the shared-name case relies on this: its id 2 is free and the name
    // alone collides.
    return {10, "fk", std::move(columns), "parent", std::move(ref_columns), on_delete, on_update};
}

// The constraints are braced in the order uniques, foreign keys, checks.
struct Case {
    const char* what;
    TableConstraints constraints;
    ErrorKind kind;
    std::string expected;  // empty: accepted
};

// One text covers four faults: an empty name, a repeated id, a repeated name, and a repeat across
// different kinds of constraint.
const std::string kIdentity = "recovered schema contains duplicate or empty constraint identities";

std::vector<Case> cases() {
    // Reads as a >= 0 on column 1, a check that is valid by itself, so a case using it fails for
    // another reason.
    const CheckExpr ge = CheckExpr::binary(K::Ge, CheckExpr::col(1), CheckExpr::lit(Value::int64(0)));
    // Accepted cases carry this kind too, but it is not compared for them.
    const ErrorKind S = ErrorKind::Schema;
    // The last case fixes the order: the unique and the check share id 1, yet the foreign key's
    // unknown column 9 is reported, so each constraint's identity and columns are checked before
    // the next constraint is looked at. Patterns come before the column lookup: "a{2,1}" on
    // unknown column 9 gives the pattern error. For SET NULL one non-nullable column is enough, as
    // columns {1, 2} fail because of 2.
    return {
        {"a valid set of each kind",
         {{{1, "uq", {1, 2}}},
          {fk({1, 3}, {7, 8}, FkAction::SetNull, FkAction::Cascade)},
          {{2, "ck", ge}, {3, "re", CheckExpr::regex(3, "^[a-z]+$", false, true)}}},
         S, ""},
        {"empty constraint sets", {}, S, ""},
        {"empty unique name", {{{1, "", {1}}}, {}, {}}, S, kIdentity},
        {"empty check name", {{}, {}, {{1, "", ge}}}, S, kIdentity},
        {"unique and check share an id", {{{1, "uq", {1}}}, {}, {{1, "ck", ge}}}, S, kIdentity},
        {"foreign key and check share a name", {{}, {fk({1}, {1})}, {{2, "fk", ge}}}, S, kIdentity},
        {"two uniques share a name", {{{1, "u", {1}}, {2, "u", {2}}}, {}, {}}, S, kIdentity},
        {"unique without columns", {{{1, "uq", {}}}, {}, {}}, S, "unique constraint uq has invalid columns"},
        {"unique on an unknown column", {{{1, "uq", {1, 9}}}, {}, {}}, S, "unique constraint uq has invalid columns"},
        {"unique repeats a column", {{{1, "uq", {2, 2}}}, {}, {}}, S, "unique constraint uq has invalid columns"},
        {"foreign key without ref_table",
         {{}, {{10, "fk", {1}, "", {1}, FkAction::Restrict, FkAction::Restrict}}, {}}, S,
         "foreign key fk has invalid columns"},
        {"foreign key without columns", {{}, {fk({}, {})}, {}}, S, "foreign key fk has invalid columns"},
        {"foreign key lists of unequal length", {{}, {fk({1, 2}, {1})}, {}}, S, "foreign key fk has invalid columns"},
        {"foreign key on an unknown column", {{}, {fk({9}, {1})}, {}}, S, "foreign key fk has invalid columns"},
        {"foreign key repeats a column", {{}, {fk({1, 1}, {1, 2})}, {}}, S, "foreign key fk has invalid columns"},
        {"foreign key repeats a referenced column", {{}, {fk({1, 2}, {4, 4})}, {}}, S,
         "foreign key fk has invalid columns"},
        {"referenced columns are not looked up here", {{}, {fk({2}, {99})}, {}}, S, ""},
        {"SET NULL on delete over a non-nullable column", {{}, {fk({1, 2}, {1, 2}, FkAction::SetNull)}, {}}, S,
         "foreign key fk uses SET NULL on a non-nullable column"},
        {"SET NULL on update over a non-nullable column",
         {{}, {fk({2}, {1}, FkAction::Cascade, FkAction::SetNull)}, {}}, S,
         "foreign key fk uses SET NULL on a non-nullable column"},
        {"CASCADE over a non-nullable column", {{}, {fk({2}, {1}, FkAction::Cascade, FkAction::Cascade)}, {}}, S, ""},
        {"pattern that does not compile", {{}, {}, {{1, "re", CheckExpr::regex(3, "(", false, false)}}},
         ErrorKind::InvalidArgument, "invalid regex pattern: missing ): ("},
        {"pattern checked before columns",
         {{}, {}, {{1, "re", CheckExpr::negate(CheckExpr::regex(9, "a{2,1}", false, true))}}},
         ErrorKind::InvalidArgument, "invalid regex pattern: invalid repetition size: {2,1}"},
        {"check naming an unknown column",
         {{}, {}, {{1, "ck", CheckExpr::binary(K::And, ge, CheckExpr::is_not_null(7))}}}, S,
         "check constraint references unknown column 7"},
        {"regex on an unknown column", {{}, {}, {{1, "re", CheckExpr::regex(65535, "x", false, false)}}}, S,
         "check constraint references unknown column 65535"},
        {"a literal names no column", {{}, {}, {{1, "ck", CheckExpr::lit(Value::int64(9))}}}, S, ""},
        {"uniques are checked before checks",
         {{{1, "uq", {9}}}, {}, {{1, "ck", ge}}}, S, "unique constraint uq has invalid columns"},
        {"a later constraint's identity after an earlier one's columns",
         {{{1, "uq", {1}}}, {fk({9}, {1})}, {{1, "ck", ge}}}, S, "foreign key fk has invalid columns"},
    };
}

TEST(ConstraintValidation, EveryRuleWithItsMessage) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Schema schema = table();
        schema.constraints = c.constraints;
        // Both validators run on the same schema, so validate_schema has to pass the constraint
        // error through with its kind and text unchanged.
        for (auto result : {validate_table_constraints(schema), validate_schema(schema)}) {
            if (c.expected.empty()) {
                EXPECT_TRUE(result.has_value()) << result.error().message();
                continue;
            }
            // A wrongly accepted set ends the test here, because the lines below need an error to
            // read.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), c.kind);
            EXPECT_EQ(result.error().text(), c.expected);
        }
    }
}

// The id is looked at before the name, and the sets keep what earlier calls recorded, so these
// calls depend on their order.
TEST(ConstraintValidation, TakenIdStopsBeforeTheNameIsTaken) {
    std::set<uint16_t> ids;
    std::set<std::string, std::less<>> names;
    EXPECT_TRUE(check_constraint_identity(ids, names, 1, "a").has_value());
    // Id 1 is taken by the call above, which refuses this one although "b" is a new name.
    EXPECT_FALSE(check_constraint_identity(ids, names, 1, "b").has_value());
    // "b" was not recorded by the refused check, so it is still free.
    EXPECT_TRUE(check_constraint_identity(ids, names, 2, "b").has_value());
    // Here the id is new and the name is the repeated part.
    EXPECT_FALSE(check_constraint_identity(ids, names, 3, "a").has_value());
    // An empty name is refused even with a free id.
    EXPECT_FALSE(check_constraint_identity(ids, names, 4, "").has_value());
}

TEST(ConstraintValidation, EveryPatternInTheTreeIsCompiled) {
    EXPECT_TRUE(validate_check_patterns(CheckExpr::regex(1, "(?i)x", false, false)).has_value());
    EXPECT_TRUE(validate_check_patterns(CheckExpr::always_true()).has_value());
    // The bad pattern sits on the right side and under a negation, so it is found only if the walk
    // goes on past the valid left side and down through the inner node.
    const CheckExpr nested = CheckExpr::binary(K::Or, CheckExpr::regex(1, "ok", false, true),
                                               CheckExpr::negate(CheckExpr::regex(1, "[", true, false)));
    auto refused = validate_check_patterns(nested);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "invalid regex pattern: missing ]: [");
}

}  // namespace
}  // namespace rerazuder::core

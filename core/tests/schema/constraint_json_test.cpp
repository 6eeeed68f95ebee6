#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

// The constraint and check-expression forms read from the catalog's value
// tree and from schema text, next to the forms the writers produce.

template <class R>
auto read_tree(std::string_view text, R reader) {
    auto tree = platform::json::parse_json(text);
    if (!tree) throw std::runtime_error("test input is not JSON");
    return reader(json::Node(*tree));
}

TEST(ConstraintJson, AcceptedFormsReadAsTheWrittenRecord) {
    const ForeignKey cascade{7, "fk", {2}, "parent", {1}, FkAction::Cascade, FkAction::Restrict};
    const std::vector<std::string> cascade_forms = {
        R"({"id":7,"name":"fk","columns":[2],"ref_table":"parent","ref_columns":[1],"on_delete":{"Cascade":null}})",
        R"([7,"fk",[2],"parent",[1],"Cascade"])",
        R"({"ref_columns":[1],"on_delete":"Cascade","comment":{"any":[1,2]},"ref_table":"parent","columns":[2],"name":"fk","id":7})",
    };
    for (const std::string& text : cascade_forms) {
        SCOPED_TRACE(text);
        auto tree = read_tree(text, &read_foreign_key);
        ASSERT_TRUE(tree.has_value()) << tree.error().message;
        EXPECT_EQ(*tree, cascade);
        auto from_text = read_record_text(text, &read_foreign_key);
        ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
        EXPECT_EQ(*from_text, cascade);
    }
    auto restrict_both = read_tree(R"([7,"fk",[2],"parent",[1]])", &read_foreign_key);
    ASSERT_TRUE(restrict_both.has_value());
    EXPECT_EQ(restrict_both->on_delete, FkAction::Restrict);
    EXPECT_EQ(restrict_both->on_update, FkAction::Restrict);

    for (const char* empty : {"{}", "[]", R"({"uniques":[],"foreign_keys":[],"checks":[]})"}) {
        auto read = read_tree(empty, &read_table_constraints);
        ASSERT_TRUE(read.has_value()) << empty;
        EXPECT_EQ(to_compact_json(*read), R"({"uniques":[],"foreign_keys":[],"checks":[]})");
    }
    auto unique = read_tree(R"([65535,"u",[1,2]])", &read_unique_constraint);
    ASSERT_TRUE(unique.has_value());
    EXPECT_EQ(*unique, (UniqueConstraint{65535, "u", {1, 2}}));

    for (const char* t : {R"("True")", R"({"True":null})"}) {
        auto read = read_tree(t, &read_check_expr);
        ASSERT_TRUE(read.has_value()) << t;
        EXPECT_EQ(*read, CheckExpr::always_true());
    }
    const CheckExpr regex = CheckExpr::regex(3, "^a", false, true);
    auto shuffled = read_tree(R"({"Regex":{"case_insensitive":true,"negated":false,"pattern":"^a","col":3,"note":1}})",
                              &read_check_expr);
    ASSERT_TRUE(shuffled.has_value()) << shuffled.error().message;
    EXPECT_EQ(*shuffled, regex);
    EXPECT_EQ(to_compact_json(regex), R"({"Regex":{"col":3,"pattern":"^a","negated":false,"case_insensitive":true}})");
}

TEST(ConstraintJson, WriterLayoutOfATable) {
    TableConstraints constraints;
    constraints.uniques = {{1, "uq_email", {3}}};
    constraints.checks = {{2, "ck_qty", CheckExpr::binary(CheckExprKind::Ge, CheckExpr::col(4),
                                                         CheckExpr::lit(Value::int64(0)))}};
    EXPECT_EQ(to_compact_json(constraints),
              R"({"uniques":[{"id":1,"name":"uq_email","columns":[3]}],"foreign_keys":[],"checks":[{"id":2,"name":"ck_qty","expr":{"Ge":[{"Col":4},{"Lit":{"Int64":0}}]}}]})");
}

TEST(ConstraintJson, RefusalsCarryTheRecordsExpectations) {
    struct Case {
        std::string text;
        json::ReadResult<bool> (*read)(std::string_view);
        std::string expected_part;
    };
    auto fk = [](std::string_view t) -> json::ReadResult<bool> {
        auto r = read_tree(t, &read_foreign_key);
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto action = [](std::string_view t) -> json::ReadResult<bool> {
        auto r = read_tree(t, &read_fk_action);
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto unique = [](std::string_view t) -> json::ReadResult<bool> {
        auto r = read_tree(t, &read_unique_constraint);
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto unique_text = [](std::string_view t) -> json::ReadResult<bool> {
        auto r = read_record_text(t, &read_unique_constraint);
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto check_text = [](std::string_view t) -> json::ReadResult<bool> {
        auto r = read_record_text(t, &read_check_expr);
        if (!r) return json::Failure(r.error());
        return true;
    };
    const std::vector<Case> cases = {
        {R"([7,"fk",[2],"parent",[1],"Cascade","Restrict","SetNull"])", fk, "invalid length 8, expected fewer elements in array"},
        {R"({"Cascade":1})", action, "invalid type: integer `1`"},
        {R"({})", action, "expected map with a single key"},
        {R"({"Cascade":null,"Restrict":null})", action, "expected map with a single key"},
        {R"(5)", action, "expected string or map"},
        {R"([1,"u"])", unique, "invalid length 2, expected struct UniqueConstraint with 3 elements"},
        {R"([])", unique, "invalid length 0, expected struct UniqueConstraint with 3 elements"},
        {R"([65536,"u",[1]])", unique, "expected u16"},
        {R"([-1,"u",[1]])", unique, "expected u16"},
        {R"([1.0,"u",[1]])", unique, "expected u16"},
        {R"({"name":"u","columns":[]})", unique, "missing field `id`"},
        {R"(7)", unique, "expected struct UniqueConstraint"},
        {R"({"id":1,"name":"u","name":"u","columns":[1]})", unique_text, "duplicate field `name` at line 1 column "},
        {R"([1,"u",[1],2])", unique_text, "trailing characters at line 1 column "},
        {R"([1,"u",[1],])", unique_text, "trailing comma at line 1 column "},
        {R"({"IsNull":70000})", check_text, "expected u16"},
        {R"({"Regex":[3,"^a",false]})", check_text, "invalid length 3, expected struct variant CheckExpr::Regex with 4 elements"},
        {R"({"Regex":5})", check_text, "expected struct variant CheckExpr::Regex"},
        // A repeated variant key is a second key where the object must close.
        {R"({"Col":1,"Col":2})", check_text, "expected value at line 1 column "},
        {R"({"Col":1,"Lit":2})", check_text, "expected value at line 1 column "},
        {R"({"Col":1)", check_text, "EOF while parsing an object"},
        {R"({"Nope":1})", check_text, "unknown variant `Nope`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = c.read(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().message.find(c.expected_part), std::string::npos) << read.error().message;
    }
}

}  // namespace
}  // namespace rerazuder::core

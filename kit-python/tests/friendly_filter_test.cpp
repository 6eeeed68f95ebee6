/*
 * Checks the filter parser by drawing the expression it builds as a short text and comparing that
 * with a table. parsed() takes JSON text through the reader and parse_friendly_filter to
 * expr_text, and turns a failure into a text too, so good and bad input share one table. expr_text
 * and select_text call each other to follow subqueries down. OptionalFilterTest enters one step
 * earlier, with a Python object given to parse_optional_filter, and so needs the fixture's globals
 * and interpreter lock.
 */
#include <string>

#include <fmt/format.h>

#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/json_values.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"
#include "platform/include/json.h"
#include "kit-core/include/schema/job_record_json.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using kit::Expr;
using kit::ExprKind;
using kit::Literal;
using kit::LiteralKind;

// The kind in front keeps apart values that would print alike: the number 30 gives int:30, the
// string "30" gives text:30. Null has no value to show and stands alone.
std::string literal_text(const Literal& literal) {
    switch (literal.kind) {
        case LiteralKind::Null: return "null";
        case LiteralKind::Bool: return literal.boolean ? "bool:true" : "bool:false";
        case LiteralKind::Int: return fmt::format("int:{}", literal.integer);
        case LiteralKind::Float: return fmt::format("float:{}", literal.real);
        case LiteralKind::Text: return "text:" + literal.text;
        case LiteralKind::Json: return "json:" + json_to_string(literal.json);
    }
    // Each case above returns, so this is reached only by a kind outside those listed.
    return "?";
}

std::string select_text(const kit::Select& select);

// A compact picture of an expression: eq(age,int:30), and([...]).
std::string expr_text(const Expr& expr) {
    // Looked up by the enumerator's number before the switch, so kExprNames must follow the order
    // of ExprKind and have an entry even for the kinds that don't print their name.
    const std::string name(kit::kExprNames[static_cast<std::size_t>(expr.kind)]);
    switch (expr.kind) {
        case ExprKind::ColumnRef: return expr.text;
        case ExprKind::Literal: return literal_text(expr.literal);
        case ExprKind::In:
        case ExprKind::NotIn: {
            std::string items;
            // No literal gives an empty text, so empty items means the first one: [1,"x",null]
            // becomes int:1,text:x,null without a leading comma.
            for (const Literal& literal : expr.literals) items += (items.empty() ? "" : ",") + literal_text(literal);
            return fmt::format("{}({},[{}])", name, expr_text(expr.operands[0]), items);
        }
        case ExprKind::Like:
        case ExprKind::Contains:
        // The pattern is held in the expression's own text, not in a literal, so it prints without
        // a text: prefix, as in like(c,a%).
        case ExprKind::BytesPrefix: return fmt::format("{}({},{})", name, expr_text(expr.operands[0]), expr.text);
        case ExprKind::InSubquery:
            // The select is followed without a check: an expression of this kind must carry one.
            return fmt::format("{}({},{})", name, expr_text(expr.operands[0]), select_text(*expr.select));
        case ExprKind::Exists:
        case ExprKind::NotExists: return fmt::format("{}({})", name, select_text(*expr.select));
        default: {
            // Comparisons, null tests and and/or/not differ here only in their operands, written
            // in order. With none the brackets stay empty, so "and()" can be told from the
            // bool:true of an empty filter.
            std::string parts;
            for (const Expr& operand : expr.operands) parts += (parts.empty() ? "" : ",") + expr_text(operand);
            return fmt::format("{}({})", name, parts);
        }
    }
}

// Parts come in a fixed order: table, columns, filter, limit, offset. A dash marks an absent part,
// so an offset of 0 prints 0 and one that was dropped prints a dash.
std::string select_text(const kit::Select& select) {
    std::string columns;
    for (const Expr& column : select.columns) columns += (columns.empty() ? "" : ",") + expr_text(column);
    return fmt::format("select({};[{}];{};{};{})", select.table, columns,
                       select.filter ? expr_text(*select.filter) : "-",
                       select.limit ? fmt::format("{}", *select.limit) : "-",
                       select.offset ? fmt::format("{}", *select.offset) : "-");
}

// Text that is not a JSON object gives "bad test text", without the error prefix, so a mistyped
// case is not taken for a refusal by the filter parser.
std::string parsed(const std::string& text) {
    auto value = json::parse_json(text);
    if (!value || !value->is_object()) return "bad test text";
    auto expr = parse_friendly_filter(*value->as_object());
    if (!expr) return "error: " + expr.error().text();
    return expr_text(*expr);
}

using testing::Case;
using testing::expect_cases;

// One entry gives a bare condition, several are joined by "and" in entry order. An object value
// names an operator only when it has exactly one key: {"gt":1,"lt":9} and {} are compared as JSON
// values with eq, so a range needs an explicit "and" list.
TEST(FriendlyFilter, Conditions) {
    // Some input is passed over instead of refused: is_null ignores its value, and a subquery
    // drops a column that is no string, a limit of -1, an offset of 1.5 and a key it doesn't know.
    // An integer past the signed 64-bit range becomes a float.
    const Case cases[] = {
        {"{}", "bool:true"},
        {R"({"age":30})", "eq(age,int:30)"},
        {R"({"a":1,"b":2})", "and(eq(a,int:1),eq(b,int:2))"},
        {R"({"age":{"gte":18},"country":"NO"})", "and(gte(age,int:18),eq(country,text:NO))"},
        {R"({"age":{"gt":1,"lt":9}})", R"(eq(age,json:{"gt":1,"lt":9}))"},
        {R"({"age":{}})", "eq(age,json:{})"},
        {R"({"and":[{"age":{"gt":1}},{"age":{"lt":9}}]})", "and(gt(age,int:1),lt(age,int:9))"},
        {R"({"tags":[1,2]})", "eq(tags,json:[1,2])"},
        {R"({"tags":{"in":[1,"x",null]}})", "in(tags,[int:1,text:x,null])"},
        {R"({"tags":{"not_in":[]}})", "not_in(tags,[])"},
        {R"({"c":{"eq":null},"d":{"ne":true}})", "and(eq(c,null),ne(d,bool:true))"},
        {R"({"c":{"lte":1.5}})", "lte(c,float:1.5)"},
        {R"({"c":{"eq":18446744073709551615}})", "eq(c,float:1.8446744073709552e+19)"},
        {R"({"c":{"eq":9223372036854775807}})", "eq(c,int:9223372036854775807)"},
        {R"({"c":{"eq":-3}})", "eq(c,int:-3)"},
        {R"({"c":{"is_null":false}})", "is_null(c)"},
        {R"({"c":{"is_not_null":0}})", "is_not_null(c)"},
        {R"({"c":{"like":"a%"}})", "like(c,a%)"},
        {R"({"c":{"contains":"x"}})", "contains(c,x)"},
        {R"({"c":{"bytes_prefix":"ab"}})", "bytes_prefix(c,ab)"},
        {R"({"or":[{"a":1}],"not":{"b":2}})", "and(or(eq(a,int:1)),not(eq(b,int:2)))"},
        {R"({"and":[]})", "and()"},
        {R"({"exists":{"table":"t","limit":-1,"columns":["id",5]}})", "exists(select(t;[id];-;-;-))"},
        {R"({"not_exists":{"table":"t","filter":null,"limit":2,"offset":1.5}})", "not_exists(select(t;[];-;2;-))"},
        {R"({"id":{"in_subquery":{"table":"o","filter":{"x":1},"offset":0,"order":"ignored"}}})",
         "in_subquery(id,select(o;[];eq(x,int:1);-;0))"},
        {R"({"name":{"first":1}})", "error: validation error: unknown operator first"},
        {R"({"c":{"in":5}})", "error: validation error: in/not_in expects an array"},
        {R"({"c":{"not_in":"x"}})", "error: validation error: in/not_in expects an array"},
        {R"({"c":{"like":5}})", "error: validation error: like expects a string"},
        {R"({"c":{"bytes_prefix":null}})", "error: validation error: bytes_prefix expects a string"},
        {R"({"and":{"a":1}})", "error: validation error: and/or expects an array of filters"},
        {R"({"or":[5]})", "error: validation error: filter must be a JSON object"},
        {R"({"not":5})", "error: validation error: filter must be a JSON object"},
        {R"({"exists":5})", "error: validation error: subquery must be a JSON object"},
        {R"({"exists":{"filter":{}}})", "error: validation error: subquery requires a table"},
        {R"({"exists":{"table":"t","filter":3}})", "error: validation error: subquery filter must be an object"},
        {R"({"exists":{"table":"t","filter":{"c":{"x":1}}}})", "error: validation error: unknown operator x"},
        // The first failure in entry order, depth first.
        {R"({"a":{"bad":1},"b":{"in":2}})", "error: validation error: unknown operator bad"},
    };
    expect_cases(cases, [&](const char* input) { return parsed(input); });
}

class OptionalFilterTest : public testing::PythonTest {
protected:
    // Tells three results apart: an error with its Python class, "none" for no filter, and the
    // picture of a filter. None and '{}' therefore differ, the latter being a filter that is
    // bool:true.
    std::string optional(const std::string& expression) {
        PyRef object = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        if (!object) return "bad expression";
        auto filter = parse_optional_filter(object.get());
        if (!filter) return error_text(std::move(filter.error()));
        // The first dereference opens the successful result, the second the optional inside it,
        // which is empty for None.
        return *filter ? expr_text(**filter) : "none";
    }
};

// The class of the error depends on the stage that failed: text that can't be read as a JSON map
// gives StorageError, a readable map with an unknown operator gives ValidationError.
TEST_F(OptionalFilterTest, TextOrNone) {
    EXPECT_EQ(optional("None"), "none");
    EXPECT_EQ(optional("'{}'"), "bool:true");
    EXPECT_EQ(optional("'{\"a\": 1}'"), "eq(a,int:1)");
    EXPECT_EQ(optional("'[]'"),
              "rerazuder_kit_py.StorageError: storage error: invalid type: sequence, expected a map at line 1 "
              "column 0");
    // 46 is the length of the expected prefix, so the reader's own wording after it is left open.
    // A change to the prefix must change the number too.
    EXPECT_EQ(optional("'{'").substr(0, 46), "rerazuder_kit_py.StorageError: storage error: ");
    EXPECT_EQ(optional("'{\"a\":{\"zz\":1}}'"), "rerazuder_kit_py.ValidationError: validation error: unknown operator zz");
}

}  // namespace
}  // namespace rerazuder::kitpy

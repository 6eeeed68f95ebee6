// Fixed outputs of the check expression's writer and readers, the regex
// variant's struct form above all.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/check_expr.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

std::string written(const CheckExpr& expr) {
    return goldens::written_texts([&](json::JsonWriter& out) { write_json(out, expr); });
}

TEST(CheckExprFormsTest, Writer) {
    const CheckExpr expr = CheckExpr::binary(
        CheckExprKind::And, CheckExpr::regex(3, "a\"b", true, false),
        CheckExpr::negate(CheckExpr::binary(CheckExprKind::Eq, CheckExpr::col(1), CheckExpr::lit(Value::int64(2)))));
    goldens::expect_golden(written(expr) + "\n" + written(CheckExpr::always_true()) + "\n" +
                               written(CheckExpr::is_null(4)),
                           R"g({"And":[{"Regex":{"col":3,"pattern":"a\"b","negated":true,"case_insensitive":false}},{"Not":{"Eq":[{"Col":1},{"Lit":{"Int64":2}}]}}]}
{
  "And": [
    {
      "Regex": {
        "col": 3,
        "pattern": "a\"b",
        "negated": true,
        "case_insensitive": false
      }
    },
    {
      "Not": {
        "Eq": [
          {
            "Col": 1
          },
          {
            "Lit": {
              "Int64": 2
            }
          }
        ]
      }
    }
  ]
}
"True"
"True"
{"IsNull":4}
{
  "IsNull": 4
})g");
}

TEST(CheckExprFormsTest, Reader) {
    const auto show = [](const CheckExpr& expr) { return json::written_text([&](json::JsonWriter& out) { write_json(out, expr); }); };
    const std::vector<ReadCase> cases = {
        {R"({"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}})", R"g(tree+buffered: ok {"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}}
text: ok {"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}})g"},
        {R"({"Regex":{"case_insensitive":true,"negated":false,"pattern":"p","col":1,"x":0}})", R"g(tree+buffered: ok {"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}}
text: ok {"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}})g"},
        {R"({"Regex":[1,"p",false,true]})", R"g(tree+buffered: error invalid type: sequence, expected struct variant
text: ok {"Regex":{"col":1,"pattern":"p","negated":false,"case_insensitive":true}})g"},
        {R"({"Regex":[1,"p",false]})", R"g(tree+buffered: error invalid type: sequence, expected struct variant
text: error invalid length 3, expected struct variant CheckExpr::Regex with 4 elements at line 1 column 22)g"},
        {R"({"Regex":[1,"p",false,true,5]})", R"g(tree+buffered: error invalid type: sequence, expected struct variant
text: error trailing characters at line 1 column 28)g"},
        {R"({"Regex":{"pattern":"p","negated":false,"case_insensitive":true}})", R"g(tree+buffered: error missing field `col`
text: error missing field `col` at line 1 column 64)g"},
        {R"({"Regex":{"col":1,"negated":false,"case_insensitive":true}})", R"g(tree+buffered: error missing field `pattern`
text: error missing field `pattern` at line 1 column 58)g"},
        {R"({"Regex":{"col":1,"pattern":"p","case_insensitive":true}})", R"g(tree+buffered: error missing field `negated`
text: error missing field `negated` at line 1 column 56)g"},
        {R"({"Regex":{"col":1,"pattern":"p","negated":false}})", R"g(tree+buffered: error missing field `case_insensitive`
text: error missing field `case_insensitive` at line 1 column 48)g"},
        {R"({"Regex":{"col":1,"col":2,"pattern":"p","negated":false,"case_insensitive":true}})", R"g(tree+buffered: ok {"Regex":{"col":2,"pattern":"p","negated":false,"case_insensitive":true}}
text: error duplicate field `col` at line 1 column 23)g"},
        {R"({"Regex":{"col":"1","pattern":"p","negated":false,"case_insensitive":true}})", R"g(tree+buffered: error invalid type: string "1", expected u16
text: error invalid type: string "1", expected u16 at line 1 column 19)g"},
        {R"({"Regex":{"col":1,"pattern":"p","negated":0,"case_insensitive":true}})", R"g(tree+buffered: error invalid type: integer `0`, expected a boolean
text: error invalid type: integer `0`, expected a boolean at line 1 column 43)g"},
        {R"({"Regex":{"col":70000,"pattern":"p","negated":false,"case_insensitive":true}})", R"g(tree+buffered: error invalid value: integer `70000`, expected u16
text: error invalid value: integer `70000`, expected u16 at line 1 column 21)g"},
        {R"({"Regex":5})", R"g(tree+buffered: error invalid type: integer `5`, expected struct variant
text: error invalid type: integer `5`, expected struct variant CheckExpr::Regex at line 1 column 10)g"},
        {R"("Regex")", R"g(tree+buffered: error invalid type: unit variant, expected struct variant
text: error invalid type: unit variant, expected struct variant at line 1 column 7)g"},
        {R"({"Eq":[{"Col":1},{"Lit":{"Int64":2}}]})", R"g(tree+buffered: ok {"Eq":[{"Col":1},{"Lit":{"Int64":2}}]}
text: ok {"Eq":[{"Col":1},{"Lit":{"Int64":2}}]})g"},
        {R"({"Eq":[{"Col":1}]})", R"g(tree+buffered: error invalid length 1, expected tuple variant CheckExpr::Eq with 2 elements
text: error invalid length 1, expected tuple variant CheckExpr::Eq with 2 elements at line 1 column 17)g"},
        {R"({"Eq":[{"Col":1},{"Col":2},{"Col":3}]})", R"g(tree: error invalid length 3, expected fewer elements in array
buffered: error invalid length 3, expected 2 elements in sequence
text: error trailing characters at line 1 column 36)g"},
        {R"({"Not":"True"})", R"g(tree+buffered: ok {"Not":"True"}
text: ok {"Not":"True"})g"},
        {R"("True")", R"g(tree+buffered: ok "True"
text: ok "True")g"},
        {R"({"Like":1})", R"g(tree+buffered: error unknown variant `Like`, expected one of `True`, `Col`, `Lit`, `Add`, `Sub`, `Mul`, `Div`, `Mod`, `IsNull`, `IsNotNull`, `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, `Not`, `Regex`
text: error unknown variant `Like`, expected one of `True`, `Col`, `Lit`, `Add`, `Sub`, `Mul`, `Div`, `Mod`, `IsNull`, `IsNotNull`, `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, `Not`, `Regex` at line 1 column 10)g"},
    };
    goldens::expect_read_cases(cases, &read_check_expr, show);
}

}  // namespace
}  // namespace rerazuder::core

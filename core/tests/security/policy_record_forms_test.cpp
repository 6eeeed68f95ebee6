// Fixed outputs of permissions', security expressions' and row policies'
// writers and readers: every byte written and every message given stays as
// it is when their forms change.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/permission.h"
#include "core/src/security/row_policy.h"
#include "core/src/security/security_expr.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

// The writers' texts; the tree's compact text, or its failure.
template <class T>
std::string all_writes(const T& record) {
    std::string out = goldens::written_texts([&](json::JsonWriter& out) { json::write_own(out, record); });
    const std::string compact = out.substr(0, out.find('\n'));
    out += goldens::text_of_record(record) == compact ? "\ntext: same" : "\ntext: " + goldens::text_of_record(record);
    auto tree = goldens::tree_of_record(record);
    if constexpr (requires { tree.has_value(); }) {
        if (!tree) return out + "\ntree: error " + tree.error().message() + "\n" + goldens::debug_of_record(record);
        const std::string tree_text = json::to_json_string(*tree);
        out += tree_text == compact ? "\ntree: same" : "\ntree: " + tree_text;
    } else {
        const std::string tree_text = json::to_json_string(tree);
        out += tree_text == compact ? "\ntree: same" : "\ntree: " + tree_text;
    }
    return out + "\n" + goldens::debug_of_record(record);
}

const auto show_debug = [](const auto& record) { return goldens::debug_of_record(record); };

SecurityExpr sample_expr() {
    return SecurityExpr::binary(
        SecurityExprKind::And, SecurityExpr::column_eq_current_user(2),
        SecurityExpr::negate(SecurityExpr::binary(SecurityExprKind::Or, SecurityExpr{},
                                                  SecurityExpr::column_eq_value(3, Value::int64(-4)))));
}

TEST(PolicyRecordFormsTest, Writers) {
    std::string all;
    for (const Permission& p :
         {Permission::all(), Permission::ddl(), Permission::admin(), Permission::select("t"), Permission::insert("u"),
          Permission::update("v"), Permission::delete_rows("w\"x"), Permission::select_columns("t", {"a", "b"}),
          Permission::insert_columns("t", {}), Permission::update_columns("t", {"c"})}) {
        all += all_writes(p) + "\n--\n";
    }
    goldens::expect_golden(all, R"g({"kind":"all"}
{
  "kind": "all"
}
text: same
tree: same
All
--
{"kind":"ddl"}
{
  "kind": "ddl"
}
text: same
tree: same
Ddl
--
{"kind":"admin"}
{
  "kind": "admin"
}
text: same
tree: same
Admin
--
{"kind":"select","table":"t"}
{
  "kind": "select",
  "table": "t"
}
text: same
tree: same
Select { table: "t" }
--
{"kind":"insert","table":"u"}
{
  "kind": "insert",
  "table": "u"
}
text: same
tree: same
Insert { table: "u" }
--
{"kind":"update","table":"v"}
{
  "kind": "update",
  "table": "v"
}
text: same
tree: same
Update { table: "v" }
--
{"kind":"delete","table":"w\"x"}
{
  "kind": "delete",
  "table": "w\"x"
}
text: same
tree: same
Delete { table: "w\"x" }
--
{"kind":"select_columns","table":"t","columns":["a","b"]}
{
  "kind": "select_columns",
  "table": "t",
  "columns": [
    "a",
    "b"
  ]
}
text: same
tree: same
SelectColumns { table: "t", columns: ["a", "b"] }
--
{"kind":"insert_columns","table":"t","columns":[]}
{
  "kind": "insert_columns",
  "table": "t",
  "columns": []
}
text: same
tree: same
InsertColumns { table: "t", columns: [] }
--
{"kind":"update_columns","table":"t","columns":["c"]}
{
  "kind": "update_columns",
  "table": "t",
  "columns": [
    "c"
  ]
}
text: same
tree: same
UpdateColumns { table: "t", columns: ["c"] }
--
)g");
    goldens::expect_golden(all_writes(sample_expr()), R"g({"kind":"and","left":{"kind":"column_eq_current_user","column":2},"right":{"kind":"not","expression":{"kind":"or","left":{"kind":"true"},"right":{"kind":"column_eq_value","column":3,"value":{"Int64":-4}}}}}
{
  "kind": "and",
  "left": {
    "kind": "column_eq_current_user",
    "column": 2
  },
  "right": {
    "kind": "not",
    "expression": {
      "kind": "or",
      "left": {
        "kind": "true"
      },
      "right": {
        "kind": "column_eq_value",
        "column": 3,
        "value": {
          "Int64": -4
        }
      }
    }
  }
}
text: same
tree: same
And { left: ColumnEqCurrentUser { column: 2 }, right: Not { expression: Or { left: True, right: ColumnEqValue { column: 3, value: Int64(-4) } } } })g");
    goldens::expect_golden(all_writes(SecurityExpr::column_eq_value(1, Value::decimal(Int128(1) << 100))), R"g({"kind":"column_eq_value","column":1,"value":{"Decimal":1267650600228229401496703205376}}
{
  "kind": "column_eq_value",
  "column": 1,
  "value": {
    "Decimal": 1267650600228229401496703205376
  }
}
text: same
tree: error number out of range
ColumnEqValue { column: 1, value: Decimal(1267650600228229401496703205376) })g");
    goldens::expect_golden(all_writes(SecurityExpr::column_eq_value(1, Value::bytes({1, 2}))), R"g({"kind":"column_eq_value","column":1,"value":{"Bytes":[1,2]}}
{
  "kind": "column_eq_value",
  "column": 1,
  "value": {
    "Bytes": [
      1,
      2
    ]
  }
}
text: same
tree: same
ColumnEqValue { column: 1, value: Bytes([1, 2]) })g");
    const RowPolicy policy{"p\"1", "t", PolicyCommand::Update, {"alice", "public"}, false, sample_expr(),
                           SecurityExpr{}};
    goldens::expect_golden(all_writes(policy), R"g({"name":"p\"1","table":"t","command":"update","subjects":["alice","public"],"permissive":false,"using":{"kind":"and","left":{"kind":"column_eq_current_user","column":2},"right":{"kind":"not","expression":{"kind":"or","left":{"kind":"true"},"right":{"kind":"column_eq_value","column":3,"value":{"Int64":-4}}}}},"with_check":{"kind":"true"}}
{
  "name": "p\"1",
  "table": "t",
  "command": "update",
  "subjects": [
    "alice",
    "public"
  ],
  "permissive": false,
  "using": {
    "kind": "and",
    "left": {
      "kind": "column_eq_current_user",
      "column": 2
    },
    "right": {
      "kind": "not",
      "expression": {
        "kind": "or",
        "left": {
          "kind": "true"
        },
        "right": {
          "kind": "column_eq_value",
          "column": 3,
          "value": {
            "Int64": -4
          }
        }
      }
    }
  },
  "with_check": {
    "kind": "true"
  }
}
text: same
tree: same
RowPolicy { name: "p\"1", table: "t", command: Update, subjects: ["alice", "public"], permissive: false, using: Some(And { left: ColumnEqCurrentUser { column: 2 }, right: Not { expression: Or { left: True, right: ColumnEqValue { column: 3, value: Int64(-4) } } } }), with_check: Some(True) })g");
    goldens::expect_golden(all_writes(RowPolicy{}), R"g({"name":"","table":"","command":"all","subjects":[],"permissive":true,"using":null,"with_check":null}
{
  "name": "",
  "table": "",
  "command": "all",
  "subjects": [],
  "permissive": true,
  "using": null,
  "with_check": null
}
text: same
tree: same
RowPolicy { name: "", table: "", command: All, subjects: [], permissive: true, using: None, with_check: None })g");
    RowPolicy wide{.name = "w", .table = "t", .command = PolicyCommand::Select};
    wide.with_check = SecurityExpr::column_eq_value(1, Value::decimal(Int128(1) << 100));
    goldens::expect_golden(all_writes(wide), R"g({"name":"w","table":"t","command":"select","subjects":[],"permissive":true,"using":null,"with_check":{"kind":"column_eq_value","column":1,"value":{"Decimal":1267650600228229401496703205376}}}
{
  "name": "w",
  "table": "t",
  "command": "select",
  "subjects": [],
  "permissive": true,
  "using": null,
  "with_check": {
    "kind": "column_eq_value",
    "column": 1,
    "value": {
      "Decimal": 1267650600228229401496703205376
    }
  }
}
text: same
tree: error number out of range
RowPolicy { name: "w", table: "t", command: Select, subjects: [], permissive: true, using: None, with_check: Some(ColumnEqValue { column: 1, value: Decimal(1267650600228229401496703205376) }) })g");
}

TEST(PolicyRecordFormsTest, PermissionReader) {
    const std::vector<ReadCase> cases = {
        {R"({"kind":"all"})", R"g(tree+buffered: ok All
text: ok All)g"},
        {R"({"kind":"admin","table":"t"})", R"g(tree+buffered: ok Admin
text: ok Admin)g"},
        {R"({"kind":"select","table":"t","x":1})", R"g(tree+buffered: ok Select { table: "t" }
text: ok Select { table: "t" })g"},
        {R"({"table":"t","kind":"delete"})", R"g(tree+buffered: ok Delete { table: "t" }
text: ok Delete { table: "t" })g"},
        {R"({"kind":"update_columns","table":"t","columns":["a","b"]})", R"g(tree+buffered: ok UpdateColumns { table: "t", columns: ["a", "b"] }
text: ok UpdateColumns { table: "t", columns: ["a", "b"] })g"},
        {R"(["select","t"])", R"g(tree+buffered: ok Select { table: "t" }
text: ok Select { table: "t" })g"},
        {R"(["select"])", R"g(tree+buffered: error invalid length 0, expected struct variant Permission::Select with 1 element
text: error invalid length 0, expected struct variant Permission::Select with 1 element at line 1 column 10)g"},
        {R"(["select","t","u"])", R"g(tree+buffered: error invalid length 2, expected 1 element in sequence
text: error invalid length 2, expected 1 element in sequence at line 1 column 18)g"},
        {R"(["select_columns","t"])", R"g(tree+buffered: error invalid length 1, expected struct variant Permission::SelectColumns with 2 elements
text: error invalid length 1, expected struct variant Permission::SelectColumns with 2 elements at line 1 column 22)g"},
        {R"(["select_columns","t",["a"]])", R"g(tree+buffered: ok SelectColumns { table: "t", columns: ["a"] }
text: ok SelectColumns { table: "t", columns: ["a"] })g"},
        {R"(["ddl"])", R"g(tree+buffered: ok Ddl
text: ok Ddl)g"},
        {R"(["ddl",1])", R"g(tree+buffered: error invalid length 1, expected 0 elements in sequence
text: error invalid length 1, expected 0 elements in sequence at line 1 column 9)g"},
        {R"([])", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 2)g"},
        {R"({"kind":"select"})", R"g(tree+buffered: error missing field `table`
text: error missing field `table` at line 1 column 17)g"},
        {R"({"kind":"insert_columns","table":"t"})", R"g(tree+buffered: error missing field `columns`
text: error missing field `columns` at line 1 column 37)g"},
        {R"({"kind":"select","table":"t","table":"u"})", R"g(tree+buffered: ok Select { table: "u" }
text: ok Select { table: "u" })g"},
        {R"({"kind":"select","kind":"all"})", R"g(tree+buffered: ok All
text: ok All)g"},
        {R"({"kind":"select","table":1})", R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 27)g"},
        {R"({"kind":"select_columns","table":"t","columns":"a"})", R"g(tree+buffered: error invalid type: string "a", expected a sequence
text: error invalid type: string "a", expected a sequence at line 1 column 51)g"},
        {R"({"kind":"grant"})", R"g(tree+buffered: error unknown variant `grant`, expected one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, `insert_columns`, `update_columns`, `ddl`, `admin`
text: error unknown variant `grant`, expected one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, `insert_columns`, `update_columns`, `ddl`, `admin` at line 1 column 16)g"},
        {R"({"kind":2})", R"g(tree: error invalid type: integer `2`, expected variant identifier
buffered: error missing field `table`
text: error invalid type: integer `2`, expected variant identifier at line 1 column 10)g"},
        {R"({"table":"t"})", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 13)g"},
        {R"("all")", R"g(tree+buffered: error invalid type: string "all", expected internally tagged enum Permission
text: error invalid type: string "all", expected internally tagged enum Permission at line 1 column 5)g"},
        {R"(null)", R"g(tree+buffered: error invalid type: null, expected internally tagged enum Permission
text: error invalid type: null, expected internally tagged enum Permission at line 1 column 4)g"},
    };
    goldens::expect_read_cases(cases, &deserialize_permission, show_debug);
}

TEST(PolicyRecordFormsTest, SecurityExprReader) {
    const std::vector<ReadCase> cases = {
        {R"({"kind":"true"})", R"g(tree+buffered: ok True
text: ok True)g"},
        {R"({"kind":"column_eq_current_user","column":3})", R"g(tree+buffered: ok ColumnEqCurrentUser { column: 3 }
text: ok ColumnEqCurrentUser { column: 3 })g"},
        {R"({"kind":"column_eq_value","column":3,"value":{"Int64":5}})", R"g(tree+buffered: ok ColumnEqValue { column: 3, value: Int64(5) }
text: ok ColumnEqValue { column: 3, value: Int64(5) })g"},
        {R"({"kind":"column_eq_value","column":3,"value":"Null"})", R"g(tree+buffered: ok ColumnEqValue { column: 3, value: Null }
text: ok ColumnEqValue { column: 3, value: Null })g"},
        {R"({"kind":"and","left":{"kind":"true"},"right":{"kind":"not","expression":{"kind":"true"}}})", R"g(tree+buffered: ok And { left: True, right: Not { expression: True } }
text: ok And { left: True, right: Not { expression: True } })g"},
        {R"({"kind":"or","left":{"kind":"true"},"right":{"kind":"true"},"z":0})", R"g(tree+buffered: ok Or { left: True, right: True }
text: ok Or { left: True, right: True })g"},
        {R"(["column_eq_current_user",3])", R"g(tree+buffered: ok ColumnEqCurrentUser { column: 3 }
text: ok ColumnEqCurrentUser { column: 3 })g"},
        {R"(["column_eq_current_user"])", R"g(tree+buffered: error invalid length 0, expected struct variant SecurityExpr::ColumnEqCurrentUser with 1 element
text: error invalid length 0, expected struct variant SecurityExpr::ColumnEqCurrentUser with 1 element at line 1 column 26)g"},
        {R"(["column_eq_current_user",3,4])", R"g(tree+buffered: error invalid length 2, expected 1 element in sequence
text: error trailing characters at line 1 column 29)g"},
        {R"(["and",["true"]])", R"g(tree+buffered: error invalid length 1, expected struct variant SecurityExpr::And with 2 elements
text: error invalid length 1, expected struct variant SecurityExpr::And with 2 elements at line 1 column 16)g"},
        {R"(["true",1])", R"g(tree+buffered: error invalid length 1, expected 0 elements in sequence
text: error invalid length 1, expected 0 elements in sequence at line 1 column 10)g"},
        {R"([])", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 2)g"},
        {R"({"kind":"column_eq_value","column":3})", R"g(tree+buffered: error missing field `value`
text: error missing field `value` at line 1 column 37)g"},
        {R"({"kind":"and","right":{"kind":"true"}})", R"g(tree+buffered: error missing field `left`
text: error missing field `left` at line 1 column 38)g"},
        {R"({"kind":"not"})", R"g(tree+buffered: error missing field `expression`
text: error missing field `expression` at line 1 column 14)g"},
        {R"({"kind":"column_eq_current_user","column":3,"column":4})", R"g(tree+buffered: ok ColumnEqCurrentUser { column: 4 }
text: error duplicate field `column` at line 1 column 52)g"},
        {R"({"kind":"column_eq_current_user","column":70000})", R"g(tree+buffered: error invalid value: integer `70000`, expected u16
text: error invalid value: integer `70000`, expected u16 at line 1 column 48)g"},
        {R"({"kind":"column_eq_current_user","column":"3"})", R"g(tree+buffered: error invalid type: string "3", expected u16
text: error invalid type: string "3", expected u16 at line 1 column 46)g"},
        {R"({"kind":"not","expression":{"kind":"maybe"}})", R"g(tree+buffered: error unknown variant `maybe`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not`
text: error unknown variant `maybe`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not` at line 1 column 43)g"},
        {R"({"kind":"maybe"})", R"g(tree+buffered: error unknown variant `maybe`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not`
text: error unknown variant `maybe`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not` at line 1 column 16)g"},
        {R"({"kind":7})", R"g(tree: error invalid type: integer `7`, expected variant identifier
buffered: error invalid value: integer `7`, expected variant index 0 <= i < 6
text: error invalid type: integer `7`, expected variant identifier at line 1 column 10)g"},
        {R"({"column":1})", R"g(tree+buffered: error missing field `kind`
text: error missing field `kind` at line 1 column 12)g"},
        {R"("true")", R"g(tree+buffered: error invalid type: string "true", expected internally tagged enum SecurityExpr
text: error invalid type: string "true", expected internally tagged enum SecurityExpr at line 1 column 6)g"},
    };
    goldens::expect_read_cases(cases, &read_security_expr, show_debug);
}

TEST(PolicyRecordFormsTest, RowPolicyReader) {
    const std::vector<ReadCase> cases = {
        {R"({"name":"p","table":"t","command":"select","subjects":["a"],"permissive":false,"using":{"kind":"true"},"with_check":null})", R"g(tree+buffered: ok RowPolicy { name: "p", table: "t", command: Select, subjects: ["a"], permissive: false, using: Some(True), with_check: None }
text: ok RowPolicy { name: "p", table: "t", command: Select, subjects: ["a"], permissive: false, using: Some(True), with_check: None })g"},
        {R"({"command":"all","table":"t","name":"p","extra":[1]})", R"g(tree+buffered: ok RowPolicy { name: "p", table: "t", command: All, subjects: [], permissive: true, using: None, with_check: None }
text: ok RowPolicy { name: "p", table: "t", command: All, subjects: [], permissive: true, using: None, with_check: None })g"},
        {R"({"name":"p","table":"t","command":{"delete":null}})", R"g(tree+buffered: ok RowPolicy { name: "p", table: "t", command: Delete, subjects: [], permissive: true, using: None, with_check: None }
text: ok RowPolicy { name: "p", table: "t", command: Delete, subjects: [], permissive: true, using: None, with_check: None })g"},
        {R"({"name":"p","table":"t","command":"insert","using":null,"with_check":{"kind":"true"}})", R"g(tree+buffered: ok RowPolicy { name: "p", table: "t", command: Insert, subjects: [], permissive: true, using: None, with_check: Some(True) }
text: ok RowPolicy { name: "p", table: "t", command: Insert, subjects: [], permissive: true, using: None, with_check: Some(True) })g"},
        {R"(["p","t","update",["a"],true,null,null])", R"g(tree+buffered: ok RowPolicy { name: "p", table: "t", command: Update, subjects: ["a"], permissive: true, using: None, with_check: None }
text: ok RowPolicy { name: "p", table: "t", command: Update, subjects: ["a"], permissive: true, using: None, with_check: None })g"},
        {R"(["p","t","update",["a"],true,null])", R"g(tree+buffered: error invalid length 6, expected struct RowPolicy with 7 elements
text: error invalid length 6, expected struct RowPolicy with 7 elements at line 1 column 34)g"},
        {R"(["p","t","update"])", R"g(tree+buffered: error invalid length 3, expected struct RowPolicy with 7 elements
text: error invalid length 3, expected struct RowPolicy with 7 elements at line 1 column 18)g"},
        {R"(["p","t","update",[],true,null,null,1])", R"g(tree: error invalid length 8, expected fewer elements in array
buffered: error invalid length 8, expected 7 elements in sequence
text: error trailing characters at line 1 column 37)g"},
        {R"({"table":"t","command":"all"})", R"g(tree+buffered: error missing field `name`
text: error missing field `name` at line 1 column 29)g"},
        {R"({"name":"p","command":"all"})", R"g(tree+buffered: error missing field `table`
text: error missing field `table` at line 1 column 28)g"},
        {R"({"name":"p","table":"t"})", R"g(tree+buffered: error missing field `command`
text: error missing field `command` at line 1 column 24)g"},
        {R"({"name":"p","table":"t","command":"all","name":"q"})", R"g(tree+buffered: ok RowPolicy { name: "q", table: "t", command: All, subjects: [], permissive: true, using: None, with_check: None }
text: error duplicate field `name` at line 1 column 46)g"},
        {R"({"name":"p","table":"t","command":"all","permissive":"yes"})", R"g(tree+buffered: error invalid type: string "yes", expected a boolean
text: error invalid type: string "yes", expected a boolean at line 1 column 59)g"},
        {R"({"name":"p","table":"t","command":"all","subjects":"a"})", R"g(tree+buffered: error invalid type: string "a", expected a sequence
text: error invalid type: string "a", expected a sequence at line 1 column 55)g"},
        {R"({"name":"p","table":"t","command":"merge"})", R"g(tree+buffered: error unknown variant `merge`, expected one of `all`, `select`, `insert`, `update`, `delete`
text: error unknown variant `merge`, expected one of `all`, `select`, `insert`, `update`, `delete` at line 1 column 41)g"},
        {R"({"name":"p","table":"t","command":"Select"})", R"g(tree+buffered: error unknown variant `Select`, expected one of `all`, `select`, `insert`, `update`, `delete`
text: error unknown variant `Select`, expected one of `all`, `select`, `insert`, `update`, `delete` at line 1 column 42)g"},
        {R"({"name":"p","table":"t","command":3})", R"g(tree: error invalid type: integer `3`, expected string or map
buffered: ok RowPolicy { name: "p", table: "t", command: Update, subjects: [], permissive: true, using: None, with_check: None }
text: error expected value at line 1 column 35)g"},
        {R"({"name":"p","table":"t","command":{"select":1}})", R"g(tree+buffered: error invalid type: integer `1`, expected unit
text: error invalid type: integer `1`, expected unit at line 1 column 46)g"},
        {R"({"name":"p","table":"t","command":"all","using":{"kind":"never"}})", R"g(tree+buffered: error unknown variant `never`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not`
text: error unknown variant `never`, expected one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not` at line 1 column 64)g"},
        {R"({"name":"p","table":"t","command":"all","using":5})", R"g(tree+buffered: error invalid type: integer `5`, expected internally tagged enum SecurityExpr
text: error invalid type: integer `5`, expected internally tagged enum SecurityExpr at line 1 column 49)g"},
        {R"("p")", R"g(tree+buffered: error invalid type: string "p", expected struct RowPolicy
text: error invalid type: string "p", expected struct RowPolicy at line 1 column 3)g"},
    };
    goldens::expect_read_cases(cases, &read_row_policy, show_debug);
}

}  // namespace
}  // namespace rerazuder::core

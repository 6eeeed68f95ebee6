#include "core/src/security/security_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

template <class R>
auto read_tree(std::string_view text, R reader) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return reader(*doc);
}

struct ErrorCase {
    std::string text;
    std::string message;
};

template <class R>
void expect_errors(const std::vector<ErrorCase>& cases, R reader) {
    for (const auto& c : cases) {
        auto read = read_tree(c.text, reader);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

SecurityExpr owner_and_open() {
    return SecurityExpr::binary(
        SecurityExprKind::And, SecurityExpr::column_eq_current_user(1),
        SecurityExpr::negate(SecurityExpr::binary(SecurityExprKind::Or, SecurityExpr::column_eq_value(2, Value::int64(5)),
                                                  SecurityExpr::always_true())));
}

SecurityCatalog sample_catalog() {
    SecurityCatalog security;
    security.rls_tables = {"t"};
    security.policies.push_back(RowPolicy{.name = "own",
                                          .table = "t",
                                          .command = PolicyCommand::Update,
                                          .subjects = {"alice", "public"},
                                          .permissive = false,
                                          .using_ = owner_and_open(),
                                          .with_check = SecurityExpr::always_true()});
    security.policies.push_back(RowPolicy{.name = "bare", .table = "t", .command = PolicyCommand::All});
    security.masks.push_back(ColumnMask{.name = "m", .table = "t", .column = 3, .strategy = MaskStrategy::redact("***"),
                                        .exempt_subjects = {"auditors"}});
    security.masks.push_back(ColumnMask{.name = "n", .table = "t", .column = 4, .strategy = MaskStrategy::sha256()});
    return security;
}

TEST(SecurityCatalogJsonTest, WrittenFormsAndRoundTrips) {
    EXPECT_EQ(to_json_text(SecurityCatalog{}), R"({"rls_tables":[],"policies":[],"masks":[]})");
    EXPECT_EQ(read_tree("{}", &read_security_catalog), SecurityCatalog{});
    EXPECT_EQ(read_tree(R"([["t"]])", &read_security_catalog), (SecurityCatalog{.rls_tables = {"t"}}));

    const SecurityCatalog security = sample_catalog();
    const std::string text = to_json_text(security);
    EXPECT_EQ(text,
              R"({"rls_tables":["t"],"policies":[{"name":"own","table":"t","command":"update",)"
              R"("subjects":["alice","public"],"permissive":false,"using":{"kind":"and","left":)"
              R"({"kind":"column_eq_current_user","column":1},"right":{"kind":"not","expression":)"
              R"({"kind":"or","left":{"kind":"column_eq_value","column":2,"value":{"Int64":5}},)"
              R"("right":{"kind":"true"}}}},"with_check":{"kind":"true"}},{"name":"bare","table":"t",)"
              R"("command":"all","subjects":[],"permissive":true,"using":null,"with_check":null}],)"
              R"("masks":[{"name":"m","table":"t","column":3,"strategy":{"kind":"redact","replacement":"***"},)"
              R"("exempt_subjects":["auditors"]},{"name":"n","table":"t","column":4,"strategy":{"kind":"sha256"},)"
              R"("exempt_subjects":[]}]})");
    auto tree = security.to_json_value();
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_json_string(*tree), text);
    EXPECT_EQ(read_tree(text, &read_security_catalog), security);
    EXPECT_EQ(read_security_catalog_text(text), security);
}

TEST(SecurityCatalogJsonTest, DebugForms) {
    const SecurityCatalog security = sample_catalog();
    EXPECT_EQ(to_debug_text(*security.policies[0].using_),
              "And { left: ColumnEqCurrentUser { column: 1 }, right: Not { expression: Or { left: ColumnEqValue { "
              "column: 2, value: Int64(5) }, right: True } } }");
    EXPECT_EQ(to_debug_text(security.policies[1]),
              "RowPolicy { name: \"bare\", table: \"t\", command: All, subjects: [], permissive: true, using: None, "
              "with_check: None }");
    EXPECT_EQ(to_debug_text(security.masks[0]),
              "ColumnMask { name: \"m\", table: \"t\", column: 3, strategy: Redact { replacement: \"***\" }, "
              "exempt_subjects: [\"auditors\"] }");
    EXPECT_EQ(to_debug_text(SecurityCatalog{}), "SecurityCatalog { rls_tables: [], policies: [], masks: [] }");
}

TEST(RowPolicyJsonTest, ReaderDefaultsAndForms) {
    auto minimal = read_tree(R"({"command":"select","table":"t","name":"p"})", &read_row_policy);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (RowPolicy{.name = "p", .table = "t", .command = PolicyCommand::Select}));
    EXPECT_EQ(to_json_text(*minimal),
              R"({"name":"p","table":"t","command":"select","subjects":[],"permissive":true,"using":null,)"
              R"("with_check":null})");
    auto object_command = read_tree(R"({"name":"p","table":"t","command":{"delete":null}})", &read_row_policy);
    ASSERT_TRUE(object_command);
    EXPECT_EQ(object_command->command, PolicyCommand::Delete);
    auto array = read_tree(R"(["p","t","insert",["r"],false,null,{"kind":"true"}])", &read_row_policy);
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (RowPolicy{.name = "p",
                                 .table = "t",
                                 .command = PolicyCommand::Insert,
                                 .subjects = {"r"},
                                 .permissive = false,
                                 .with_check = SecurityExpr::always_true()}));
}

TEST(RowPolicyJsonTest, ReaderErrors) {
    const std::string commands = "one of `all`, `select`, `insert`, `update`, `delete`";
    expect_errors(
        {
            {R"({"name":"p","table":"t"})", "missing field `command`"},
            {R"({"table":"t","command":"all"})", "missing field `name`"},
            {R"({"name":"p","command":"all"})", "missing field `table`"},
            {R"({"name":"p","table":"t","command":"SELECT"})", "unknown variant `SELECT`, expected " + commands},
            {R"({"name":"p","table":"t","command":{"select":null,"insert":null}})",
             "invalid value: map, expected map with a single key"},
            {R"({"name":"p","table":"t","command":3})", "invalid type: integer `3`, expected string or map"},
            {R"({"name":"p","table":"t","command":"all","permissive":"yes"})",
             "invalid type: string \"yes\", expected a boolean"},
            {R"({"name":"p","table":"t","command":"all","subjects":"alice"})",
             "invalid type: string \"alice\", expected a sequence"},
            {R"(["p","t","all",[],true,null])", "invalid length 6, expected struct RowPolicy with 7 elements"},
            {R"(["p","t","all"])", "invalid length 3, expected struct RowPolicy with 7 elements"},
            {R"(["p","t","all",[],true,null,null,1])", "invalid length 8, expected fewer elements in array"},
            {"null", "invalid type: null, expected struct RowPolicy"},
        },
        &read_row_policy);
}

TEST(SecurityExprJsonTest, ReaderAcceptsEveryForm) {
    struct Case {
        std::string text;
        SecurityExpr expr;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"true"})", SecurityExpr::always_true()},
        {R"({"kind":"true","column":3,"left":{}})", SecurityExpr::always_true()},
        {R"({"column":3,"kind":"column_eq_current_user"})", SecurityExpr::column_eq_current_user(3)},
        {R"({"value":"Null","kind":"column_eq_value","column":65535})", SecurityExpr::column_eq_value(65535, Value())},
        {R"({"kind":"not","expression":{"kind":"true"},"other":1})", SecurityExpr::negate(SecurityExpr::always_true())},
        {R"(["true"])", SecurityExpr::always_true()},
        {R"(["column_eq_value",2,{"Bool":true}])", SecurityExpr::column_eq_value(2, Value::boolean(true))},
        {R"(["or",{"kind":"true"},["column_eq_current_user",1]])",
         SecurityExpr::binary(SecurityExprKind::Or, SecurityExpr::always_true(), SecurityExpr::column_eq_current_user(1))},
    };
    for (const auto& c : cases) EXPECT_EQ(read_tree(c.text, &read_security_expr), c.expr) << c.text;
}

TEST(SecurityExprJsonTest, ReaderErrors) {
    const std::string kinds = "one of `true`, `column_eq_current_user`, `column_eq_value`, `and`, `or`, `not`";
    expect_errors(
        {
            {R"({"column":1})", "missing field `kind`"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"xor"})", "unknown variant `xor`, expected " + kinds},
            {R"({"kind":"True"})", "unknown variant `True`, expected " + kinds},
            {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
            {R"("true")", "invalid type: string \"true\", expected internally tagged enum SecurityExpr"},
            {R"({"kind":"not"})", "missing field `expression`"},
            {R"({"kind":"column_eq_value","column":1})", "missing field `value`"},
            {R"({"kind":"column_eq_current_user"})", "missing field `column`"},
            {R"({"kind":"column_eq_current_user","column":65536})", "invalid value: integer `65536`, expected u16"},
            {R"({"kind":"column_eq_current_user","column":-1})", "invalid value: integer `-1`, expected u16"},
            {R"({"kind":"and","left":{"kind":"true"}})", "missing field `right`"},
            {R"({"kind":"not","expression":{"kind":"not","expression":{"kind":"or","left":{"kind":"true"}}}})",
             "missing field `right`"},
            {R"(["column_eq_value",2])",
             "invalid length 1, expected struct variant SecurityExpr::ColumnEqValue with 2 elements"},
            {R"(["column_eq_current_user"])",
             "invalid length 0, expected struct variant SecurityExpr::ColumnEqCurrentUser with 1 element"},
            {R"(["and",{"kind":"true"}])", "invalid length 1, expected struct variant SecurityExpr::And with 2 elements"},
            {R"(["or"])", "invalid length 0, expected struct variant SecurityExpr::Or with 2 elements"},
            {R"(["not"])", "invalid length 0, expected struct variant SecurityExpr::Not with 1 element"},
            {R"(["true",1])", "invalid length 1, expected 0 elements in sequence"},
        },
        &read_security_expr);
}

TEST(ColumnMaskJsonTest, ReaderDefaultsAndForms) {
    auto mask = read_tree(R"({"name":"m","table":"t","column":2,"strategy":{"replacement":"x","kind":"redact"}})",
                          &read_column_mask);
    ASSERT_TRUE(mask);
    EXPECT_EQ(*mask, (ColumnMask{.name = "m", .table = "t", .column = 2, .strategy = MaskStrategy::redact("x")}));
    auto array = read_tree(R"(["m","t",2,["null"]])", &read_column_mask);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->strategy, MaskStrategy::null());
    EXPECT_EQ(read_tree(R"({"kind":"sha256","replacement":"ignored"})", &read_mask_strategy), MaskStrategy::sha256());
    EXPECT_EQ(read_tree(R"(["redact","x"])", &read_mask_strategy), MaskStrategy::redact("x"));
    EXPECT_EQ(to_json_text(MaskStrategy::sha256()), R"({"kind":"sha256"})");
    EXPECT_EQ(to_json_text(MaskStrategy::null()), R"({"kind":"null"})");
    EXPECT_EQ(json::to_json_string(to_json_value(MaskStrategy::redact("x"))), R"({"kind":"redact","replacement":"x"})");
}

TEST(ColumnMaskJsonTest, ReaderErrors) {
    expect_errors(
        {
            {R"({"name":"m","table":"t","column":65536,"strategy":{"kind":"null"}})",
             "invalid value: integer `65536`, expected u16"},
            {R"({"name":"m","table":"t","column":-2,"strategy":{"kind":"null"}})",
             "invalid value: integer `-2`, expected u16"},
            {R"({"name":"m","table":"t","column":1})", "missing field `strategy`"},
            {R"({"name":"m","table":"t","strategy":{"kind":"null"}})", "missing field `column`"},
            {R"({"name":"m","table":"t","column":1,"strategy":{"kind":"redact"}})", "missing field `replacement`"},
            {R"({"name":"m","table":"t","column":1,"strategy":{"kind":"blur"}})",
             "unknown variant `blur`, expected one of `null`, `redact`, `sha256`"},
            {R"({"name":"m","table":"t","column":1,"strategy":"null"})",
             "invalid type: string \"null\", expected internally tagged enum MaskStrategy"},
            {R"(["m","t",1])", "invalid length 3, expected struct ColumnMask with 5 elements"},
            {"1", "invalid type: integer `1`, expected struct ColumnMask"},
        },
        &read_column_mask);
    expect_errors({{R"(["redact"])", "invalid length 0, expected struct variant MaskStrategy::Redact with 1 element"},
                   {R"({"replacement":"x"})", "missing field `kind`"}},
                  &read_mask_strategy);
}

TEST(SecurityCatalogJsonTest, ObjectFormTakesListsAndReadsPastOtherKeys) {
    EXPECT_EQ(read_tree(R"({"rls_tables":["t"],"extra":{"a":1}})", &read_security_catalog),
              (SecurityCatalog{.rls_tables = {"t"}}));
    for (const char* text : {R"({"rls_tables":"t"})", R"({"rls_tables":null})", R"({"policies":{}})"}) {
        auto read = read_tree(text, &read_security_catalog);
        ASSERT_FALSE(read) << text;
        EXPECT_THAT(read.error().message, ::testing::StartsWith("invalid type")) << text;
    }
}

TEST(SecurityCatalogTextTest, RefusesRepeatedKeysThatTheTreeWouldMerge) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"rls_tables":[],"rls_tables":["t"]})", "duplicate field `rls_tables` at line 1 column 29"},
        {R"({"policies":[{"name":"p","name":"q","table":"t","command":"all"}]})",
         "duplicate field `name` at line 1 column 31"},
        {R"({"policies":[{"name":"p","table":"t","command":"all","using":{"kind":"not","kind":"true"}}]})",
         "duplicate field `kind` at line 1 column 81"},
        {R"({"masks":[{"name":"m","table":"t","column":1,"strategy":{"kind":"redact","replacement":"a",)"
         R"("replacement":"b"}}]})",
         "duplicate field `replacement` at line 1 column 104"},
        {R"({"masks":[]} x)", "trailing characters at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto read = read_security_catalog_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
        // The catalog is read from its tree, where the later value wins.
        if (c.message.starts_with("duplicate")) {
            EXPECT_TRUE(read_tree(c.text, &read_security_catalog)) << c.text;
        }
    }
}

std::string nested_nots(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += R"({"kind":"not","expression":)";
    text += R"({"kind":"true"})";
    text += std::string(count, '}');
    return text;
}

TEST(SecurityCatalogTextTest, NestingBeyondTheReadersBudgetFailsToLoad) {
    // The catalog object, "policies" and the policy take three levels; each
    // Not one more, and the innermost True one.
    auto document = [](std::size_t nots) {
        return R"({"policies":[{"name":"p","table":"t","command":"all","using":)" + nested_nots(nots) + "}]}";
    };
    auto fits = read_security_catalog_text(document(123));
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(read_security_catalog_text(to_json_text(*fits)), *fits);
    auto deep = read_security_catalog_text(document(124));
    ASSERT_FALSE(deep);
    EXPECT_THAT(deep.error().message, ::testing::StartsWith("recursion limit exceeded"));
}

}  // namespace
}  // namespace rerazuder::core

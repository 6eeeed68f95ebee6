#include "core/src/security/row_security.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

Principal user(std::string name, std::vector<std::string> roles = {}, bool is_admin = false) {
    Principal out;
    out.user_id = 1;
    out.username = std::move(name);
    out.roles = std::move(roles);
    out.is_admin = is_admin;
    return out;
}

constexpr uint16_t kOwner = 1;
constexpr uint16_t kStatus = 2;

SecurityExpr owner_is_me() { return SecurityExpr::column_eq_current_user(kOwner); }
SecurityExpr status_is(std::string_view s) { return SecurityExpr::column_eq_value(kStatus, text(s)); }

RowPolicy policy(std::string name, PolicyCommand command, bool permissive, std::optional<SecurityExpr> using_expr,
                 std::optional<SecurityExpr> with_check = std::nullopt, std::vector<std::string> subjects = {},
                 std::string table = "docs") {
    return RowPolicy{.name = std::move(name),
                     .table = std::move(table),
                     .command = command,
                     .subjects = std::move(subjects),
                     .permissive = permissive,
                     .using_ = std::move(using_expr),
                     .with_check = std::move(with_check)};
}

ColumnMap row(std::string_view owner, std::string_view status) { return {{kOwner, text(owner)}, {kStatus, text(status)}}; }

TEST(SubjectsMatchPrincipalTest, Table) {
    const Principal alice = user("alice", {"staff"});
    struct Case {
        std::vector<std::string> subjects;
        bool matches;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"public"}, true},
        {{"PUBLIC"}, true},
        {{"Public"}, true},
        {{"publics"}, false},
        {{"publi"}, false},
        {{"alice"}, true},
        {{"Alice"}, false},
        {{"staff"}, true},
        {{"Staff"}, false},
        {{"bob", "carol"}, false},
        {{"bob", "staff"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subjects_match_principal(c.subjects, alice), c.matches)
            << (c.subjects.empty() ? std::string("(empty)") : c.subjects.front());
    }
}

TEST(EvalSecurityExprTest, Table) {
    const Principal alice = user("alice");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        SecurityExpr expr;
        ColumnMap row;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"true", SecurityExpr::always_true(), {}, true},
        {"owner as bytes", owner_is_me(), row("alice", "x"), true},
        {"owner in another case", owner_is_me(), row("Alice", "x"), false},
        {"owner as json text", owner_is_me(), {{kOwner, Value::json("alice")}}, false},
        {"owner column absent", owner_is_me(), {{kStatus, text("alice")}}, false},
        {"empty row", owner_is_me(), {}, false},
        {"value equal", status_is("open"), row("x", "open"), true},
        {"value differs", status_is("open"), row("x", "closed"), false},
        {"null matches null", SecurityExpr::column_eq_value(kStatus, Value()), {{kStatus, Value()}}, true},
        {"null against absent", SecurityExpr::column_eq_value(kStatus, Value()), {}, false},
        {"not over absent", SecurityExpr::negate(SecurityExpr::column_eq_value(kStatus, Value())), {}, true},
        {"nan never equal", SecurityExpr::column_eq_value(kStatus, Value::float64(nan)), {{kStatus, Value::float64(nan)}},
         false},
        {"zero signs equal", SecurityExpr::column_eq_value(kStatus, Value::float64(-0.0)),
         {{kStatus, Value::float64(0.0)}}, true},
        {"kinds differ", SecurityExpr::column_eq_value(kStatus, Value::int64(1)), {{kStatus, Value::float64(1.0)}},
         false},
        {"and", SecurityExpr::binary(SecurityExprKind::And, owner_is_me(), status_is("open")), row("alice", "open"),
         true},
        {"and, right false", SecurityExpr::binary(SecurityExprKind::And, owner_is_me(), status_is("open")),
         row("alice", "shut"), false},
        {"or, left true", SecurityExpr::binary(SecurityExprKind::Or, owner_is_me(), status_is("open")),
         row("alice", "shut"), true},
        {"or, both false", SecurityExpr::binary(SecurityExprKind::Or, owner_is_me(), status_is("open")),
         row("bob", "shut"), false},
        {"not", SecurityExpr::negate(owner_is_me()), row("bob", "x"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(eval_security_expr(c.expr, c.row, alice), c.holds) << c.label;
}

TEST(SecurityExprColumnsTest, DepthFirstLeftBeforeRightKeepingDuplicates) {
    const SecurityExpr expr = SecurityExpr::binary(
        SecurityExprKind::Or,
        SecurityExpr::binary(SecurityExprKind::And, SecurityExpr::column_eq_value(7, Value()),
                             SecurityExpr::negate(SecurityExpr::column_eq_current_user(3))),
        SecurityExpr::binary(SecurityExprKind::And, SecurityExpr::always_true(), SecurityExpr::column_eq_value(7, Value())));
    std::vector<uint16_t> columns{9};
    security_expr_columns(expr, columns);
    EXPECT_EQ(columns, (std::vector<uint16_t>{9, 7, 3, 7}));
}

// One table's policies judged for one principal: each case names the
// policies, the command, the mode and the rows that must pass.
TEST(RlsRowAllowedTest, DecisionsForReadAndCheckModes) {
    const Principal alice = user("alice", {"staff"});
    const ColumnMap mine_open = row("alice", "open");
    const ColumnMap mine_shut = row("alice", "shut");
    const ColumnMap theirs_open = row("bob", "open");
    const ColumnMap theirs_shut = row("bob", "shut");
    struct Case {
        const char* label;
        std::vector<std::string> rls_tables;
        std::vector<RowPolicy> policies;
        PolicyCommand command;
        bool check_mode;
        // Whether mine_open, mine_shut, theirs_open, theirs_shut pass.
        std::array<bool, 4> allowed;
    };
    const std::vector<Case> cases = {
        {"table not under row security", {"other"}, {policy("p", PolicyCommand::All, false, std::nullopt)},
         PolicyCommand::Select, false, {true, true, true, true}},
        {"no rls tables at all", {}, {}, PolicyCommand::Insert, true, {true, true, true, true}},
        {"listed without any policy", {"docs"}, {}, PolicyCommand::Select, false, {false, false, false, false}},
        {"listed, policies only for another table", {"docs"},
         {policy("p", PolicyCommand::All, true, SecurityExpr::always_true(), std::nullopt, {}, "other")},
         PolicyCommand::Select, false, {false, false, false, false}},
        {"one permissive owner policy", {"docs"}, {policy("own", PolicyCommand::All, true, owner_is_me())},
         PolicyCommand::Select, false, {true, true, false, false}},
        {"two permissive policies combine by or", {"docs"},
         {policy("own", PolicyCommand::Select, true, owner_is_me()),
          policy("open", PolicyCommand::Select, true, status_is("open"))},
         PolicyCommand::Select, false, {true, true, true, false}},
        {"only restrictive policies admit nothing", {"docs"},
         {policy("open", PolicyCommand::All, false, status_is("open"))}, PolicyCommand::Select, false,
         {false, false, false, false}},
        {"permissive true and a restrictive policy", {"docs"},
         {policy("all", PolicyCommand::All, true, SecurityExpr::always_true()),
          policy("open", PolicyCommand::All, false, status_is("open"))},
         PolicyCommand::Select, false, {true, false, true, false}},
        {"restrictive for All limits reads too", {"docs"},
         {policy("own", PolicyCommand::Select, true, owner_is_me()),
          policy("open", PolicyCommand::All, false, status_is("open"))},
         PolicyCommand::Select, false, {true, false, false, false}},
        {"policy for another command has no say", {"docs"},
         {policy("ins", PolicyCommand::Insert, true, SecurityExpr::always_true())}, PolicyCommand::Select, false,
         {false, false, false, false}},
        {"with_check only: reads refused", {"docs"},
         {policy("chk", PolicyCommand::All, true, std::nullopt, owner_is_me())}, PolicyCommand::Select, false,
         {false, false, false, false}},
        {"with_check only: writes judged by it", {"docs"},
         {policy("chk", PolicyCommand::All, true, std::nullopt, owner_is_me())}, PolicyCommand::Insert, true,
         {true, true, false, false}},
        {"using only: writes judged by using", {"docs"},
         {policy("use", PolicyCommand::All, true, status_is("open"))}, PolicyCommand::Update, true,
         {true, false, true, false}},
        {"with_check wins over using in check mode", {"docs"},
         {policy("both", PolicyCommand::All, true, status_is("open"), owner_is_me())}, PolicyCommand::Update, true,
         {true, true, false, false}},
        {"using serves reads when both are given", {"docs"},
         {policy("both", PolicyCommand::All, true, status_is("open"), owner_is_me())}, PolicyCommand::Update, false,
         {true, false, true, false}},
        {"no condition refuses reads and writes", {"docs"}, {policy("none", PolicyCommand::All, true, std::nullopt)},
         PolicyCommand::Delete, true, {false, false, false, false}},
        {"subject is one of the roles", {"docs"},
         {policy("staff", PolicyCommand::All, true, SecurityExpr::always_true(), std::nullopt, {"staff"})},
         PolicyCommand::Select, false, {true, true, true, true}},
        {"subject differing only in case does not apply", {"docs"},
         {policy("u", PolicyCommand::All, true, SecurityExpr::always_true(), std::nullopt, {"ALICE"})},
         PolicyCommand::Select, false, {false, false, false, false}},
        {"restrictive policy of another subject does not limit", {"docs"},
         {policy("all", PolicyCommand::All, true, SecurityExpr::always_true()),
          policy("bob", PolicyCommand::All, false, status_is("open"), std::nullopt, {"bob"})},
         PolicyCommand::Select, false, {true, true, true, true}},
        {"PUBLIC applies to everyone", {"docs"},
         {policy("pub", PolicyCommand::All, true, status_is("open"), std::nullopt, {"PUBLIC"})}, PolicyCommand::Select,
         false, {true, false, true, false}},
    };
    const std::array<const ColumnMap*, 4> rows = {&mine_open, &mine_shut, &theirs_open, &theirs_shut};
    for (const auto& c : cases) {
        SecurityCatalog security{.rls_tables = c.rls_tables, .policies = c.policies, .masks = {}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rls_row_allowed(security, "docs", c.command, *rows[i], alice, c.check_mode), c.allowed[i])
                << c.label << ", row " << i;
        }
    }
}

TEST(RlsRowAllowedTest, AdministratorsBypassEvenAListedTableWithoutPolicies) {
    const SecurityCatalog security{.rls_tables = {"docs"}, .policies = {}, .masks = {}};
    const Principal root = user("root", {}, true);
    for (bool check_mode : {false, true}) {
        EXPECT_TRUE(rls_row_allowed(security, "docs", PolicyCommand::Delete, row("x", "y"), root, check_mode));
    }
    // The admin permission is not the administrator flag.
    Principal granted = user("ops");
    granted.permissions = {Permission::admin()};
    EXPECT_FALSE(rls_row_allowed(security, "docs", PolicyCommand::Select, row("x", "y"), granted, false));
}

TEST(ReadPolicyColumnsTest, ColumnsOfApplicableReadPoliciesOnly) {
    const Principal alice = user("alice");
    SecurityCatalog security;
    security.policies = {
        policy("a", PolicyCommand::Select, true, SecurityExpr::column_eq_value(7, Value())),
        policy("b", PolicyCommand::All, false,
               SecurityExpr::binary(SecurityExprKind::And, SecurityExpr::column_eq_value(7, Value()),
                                    SecurityExpr::column_eq_current_user(2))),
        policy("c", PolicyCommand::Insert, true, SecurityExpr::column_eq_value(9, Value())),
        policy("d", PolicyCommand::Select, true, SecurityExpr::column_eq_value(5, Value()), std::nullopt, {"bob"}),
        policy("e", PolicyCommand::Select, true, std::nullopt, SecurityExpr::column_eq_value(11, Value())),
        policy("f", PolicyCommand::Select, true, SecurityExpr::column_eq_value(13, Value()), std::nullopt, {}, "other"),
    };
    EXPECT_EQ(read_policy_columns(security, "docs", alice), (std::vector<uint16_t>{2, 7}));
    // Neither rls_tables nor the administrator flag matter here.
    EXPECT_EQ(read_policy_columns(security, "docs", user("root", {}, true)), (std::vector<uint16_t>{2, 7}));
    SecurityCatalog using_less;
    using_less.policies = {policy("w", PolicyCommand::Select, true, std::nullopt)};
    EXPECT_TRUE(read_policy_columns(using_less, "docs", alice).empty());
}

TEST(SecurityMentionsTableTest, AnyOfTheThreeListsNamesIt) {
    SecurityCatalog security;
    security.rls_tables = {"listed"};
    security.policies = {policy("p", PolicyCommand::All, true, std::nullopt, std::nullopt, {}, "policed")};
    security.masks = {ColumnMask{.name = "m", .table = "masked", .column = 1, .strategy = MaskStrategy::null()}};
    for (const char* table : {"listed", "policed", "masked"}) EXPECT_TRUE(security_mentions_table(security, table));
    EXPECT_FALSE(security_mentions_table(security, "Listed"));
    EXPECT_FALSE(security_mentions_table(SecurityCatalog{}, "listed"));
}

TEST(RlsFilterRowIdsTest, AdmitsTheRowsAReadMaySee) {
    const Principal alice = user("alice");
    SecurityCatalog security{.rls_tables = {"docs"},
                             .policies = {policy("own", PolicyCommand::Select, true, owner_is_me())},
                             .masks = {}};
    const uint64_t far = uint64_t{1} << 40;
    std::map<uint64_t, ColumnMap> rows = {{1, row("alice", "a")}, {2, row("bob", "b")}, {far, row("alice", "c")}};
    RowIdBitmap allowed;
    rls_filter_row_ids(security, "docs", alice, std::move(rows), allowed);
    EXPECT_EQ(allowed.to_vector(), (std::vector<uint64_t>{1, far}));

    RowIdBitmap none;
    rls_filter_row_ids(security, "docs", alice, {}, none);
    EXPECT_TRUE(none.is_empty());
    RowIdBitmap unprotected;
    rls_filter_row_ids(security, "other", alice, {{4, {}}, {5, row("bob", "x")}}, unprotected);
    EXPECT_EQ(unprotected.to_vector(), (std::vector<uint64_t>{4, 5}));
}

}  // namespace
}  // namespace rerazuder::core

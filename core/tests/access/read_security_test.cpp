/*
 * Drives reads of a "docs" table through their gates: resolving the principal against the catalog,
 * checking column grants, filtering rows by policy and masking cells. The fixture mounts a core
 * with three committed rows and five users, and each test gets its own, so commits and cached row
 * sets do not leak between tests. A derived fixture repeats the setup with authentication off.
 * Visible row sets are shared through a cache held by the core, and the final tests check that
 * cache's eviction, byte accounting and principal keys directly.
 */
#include "core/src/access/read_security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/src/access/column_grants.h"
#include "core/src/database/catalog_access.h"
#include "core/src/value.h"
#include "core/tests/database/secure_table_fixture.h"

namespace rerazuder::core {
namespace {

using database_test::doc;
using database_test::docs_entry;
using database_test::MountedDocs;
using database_test::text;
using database_test::user;

RoleEntry role(std::string name, std::vector<Permission> permissions) {
    RoleEntry entry;
    entry.name = std::move(name);
    entry.permissions = std::move(permissions);
    return entry;
}

// Empty subjects make the policy apply to everyone. Permissive policies each add the rows they
// match, while one with permissive false removes rows the others admitted.
RowPolicy policy(std::string name, std::vector<std::string> subjects, bool permissive, SecurityExpr using_) {
    RowPolicy out;
    out.name = std::move(name);
    out.table = "docs";
    out.command = PolicyCommand::Select;
    out.subjects = std::move(subjects);
    out.permissive = permissive;
    out.using_ = std::move(using_);
    return out;
}

ColumnMask mask(std::string name, std::uint16_t column, MaskStrategy strategy, std::vector<std::string> exempt) {
    ColumnMask out;
    out.name = std::move(name);
    out.table = "docs";
    out.column = column;
    out.strategy = std::move(strategy);
    out.exempt_subjects = std::move(exempt);
    return out;
}

// Everyone sees the rows they own; auditors see every row but carol's; the
// secret is redacted for all but auditors, the score hidden from all but
// staff.
SecurityCatalog docs_security() {
    SecurityCatalog security;
    security.rls_tables = {"docs"};
    // For erin, an auditor, own_rows matches nothing, auditors_see_all admits rows 1 to 3 and
    // auditors_skip_carol takes out row 3, leaving 1 and 2. Alice is under own_rows alone and gets
    // row 1. Column 2 in these expressions is the owner.
    security.policies = {
        policy("own_rows", {}, true, SecurityExpr::column_eq_current_user(2)),
        policy("auditors_see_all", {"auditor"}, true, SecurityExpr::always_true()),
        policy("auditors_skip_carol", {"auditor"}, false,
               SecurityExpr::negate(SecurityExpr::column_eq_value(2, text("carol")))),
    };
    // The masks have different exempt roles, so neither role sees everything: staff gets the score
    // but a redacted secret, an auditor the secret but a null score. Bob has neither role and is
    // subject to both.
    security.masks = {
        mask("secret_redacted", 3, MaskStrategy::redact("***"), {"auditor"}),
        mask("score_hidden", 4, MaskStrategy::null(), {"staff"}),
    };
    return security;
}

// A second table "plain" (id 10) under neither row security nor a mask.
database_test::CoreOptions secured_options(bool require_auth) {
    database_test::CoreOptions options;
    options.catalog.tables = {docs_entry(), docs_entry(10, "plain")};
    options.catalog.require_auth = require_auth;
    options.catalog.security = docs_security();
    options.catalog.roles = {
        role("staff", {Permission::select("docs")}),
        role("auditor", {Permission::select("docs")}),
        role("partial", {Permission::select_columns("docs", {"id", "score"})}),
    };
    // Each user stands for one way through the gates: alice by a table grant, bob by column
    // grants, root by the administrator flag without a role, erin by the auditor policies and
    // exemption, and dave with no grant at all.
    options.catalog.users = {
        user(1, "alice", {"staff"}),   user(2, "bob", {"partial"}), user(3, "root", {}, true),
        user(4, "dave", {}),           user(5, "erin", {"auditor"}),
    };
    return options;
}

class SecureReadTest : public ::testing::Test {
protected:
    explicit SecureReadTest(bool require_auth = true) : docs_(secured_options(require_auth)) {
        // Mounting needs the live core, so it happens here in the body, after docs_ has been
        // built.
        plain_ = mount_on_core(docs_.core(), make_table_engine(10, "plain", database_test::docs_schema()));
        docs_.commit({doc(1, "alice", "a-key", 10), doc(2, "bob", "b-key", 20), doc(3, "carol", "c-key", 30)});
    }

    // Builds the principal from the core's live catalog, so its identity matches a current user.
    // An unknown name is reported with ADD_FAILURE, since the ASSERT macros cannot be used in a
    // function that returns a value, and the test goes on with a default principal.
    Principal principal(const std::string& name) const {
        std::optional<Principal> out;
        docs_.core().catalog().read([&](const Catalog& catalog) {
            for (const UserEntry& u : catalog.users) {
                if (u.username == name) out = build_principal(u, catalog.roles);
            }
        });
        if (!out) ADD_FAILURE() << "no user " << name;
        return out.value_or(Principal{});
    }

    // The check made under the scan's own catalog read says yes only where the
    // full column check would list every column read; every doubt goes to it.
    void expect_plainly_readable_as_listed(const Database& database) const {
        struct Case {
            std::string table;
            std::optional<Principal> who;
            std::vector<std::uint16_t> columns;
            bool plain;
        };
        const bool require_auth = database.core().catalog().require_auth();
        // Order and duplicates in the column list do not matter, as {4, 1, 4} passes for bob,
        // while an unknown column id or table gives false, the missing table even for root.
        // Without a principal the four docs columns are plain only when authentication is off, so
        // that row depends on the fixture in use.
        const std::vector<Case> cases = {
            {"docs", principal("bob"), {1, 4}, true},          {"docs", principal("bob"), {4, 1, 4}, true},
            {"docs", principal("bob"), {1, 2}, false},         {"docs", principal("bob"), {99}, false},
            {"docs", principal("alice"), {1, 2, 3, 4}, true},  {"docs", principal("dave"), {1}, false},
            {"docs", principal("root"), {2, 3}, true},         {"gone", principal("root"), {1}, false},
            {"docs", std::nullopt, {1, 2, 3, 4}, !require_auth}, {"docs", std::nullopt, {99}, false},
            {"gone", std::nullopt, {1}, false},
        };
        const Catalog catalog = catalog_snapshot(database);
        for (const Case& c : cases) {
            const std::optional<Principal> resolved = resolve_read_principal(database, catalog, c.who, false).value();
            const bool plain = columns_plainly_readable(database, catalog, c.table, c.columns, resolved);
            const std::string label = c.table + " " + (c.who ? c.who->username : "-") + " " +
                                      std::to_string(c.columns.front());
            EXPECT_EQ(plain, c.plain) << label;
            // False is not a refusal, only a reason to run the full check, so the comparison goes
            // one way: a plain yes must be contained in the full list.
            if (!plain) continue;
            auto listed = readable_column_ids(database, c.table, c.who);
            ASSERT_TRUE(listed) << label;
            for (const std::uint16_t id : c.columns) {
                EXPECT_NE(std::find(listed->begin(), listed->end(), id), listed->end()) << label;
            }
        }
    }

    MountedDocs docs_;
    TableHandle plain_;
};

// The rows as "id owner secret score" per row, a column left out shown as -.
std::string shown(const Result<std::vector<Row>>& rows) {
    if (!rows) return rows.error().message();
    std::string out;
    for (const Row& row : *rows) {
        if (!out.empty()) out += " | ";
        for (std::uint16_t id = 1; id <= 4; ++id) {
            if (id > 1) out += " ";
            // A missing cell means the column was not returned and shows as "-"; a masked score is
            // present with a null value and shows as "Null". The tests rely on telling the two
            // apart.
            auto cell = row.columns.find(id);
            if (cell == row.columns.end()) {
                out += "-";
            } else if (cell->second.kind() == ValueKind::Bytes) {
                const std::vector<std::uint8_t>& bytes = cell->second.as_bytes();
                out += std::string(bytes.begin(), bytes.end());
            } else {
                out += value_debug(cell->second);
            }
        }
    }
    return out;
}

TEST_F(SecureReadTest, EachPrincipalSeesItsRowsItsColumnsAndMaskedCells) {
    const std::vector<std::uint16_t> all = {1, 2, 3, 4};
    struct Case {
        const char* who;
        std::vector<std::uint16_t> columns;
        const char* sees;
    };
    // Bob's first row shows the gates adding up: own_rows leaves row 2, his grants leave columns 1
    // and 4, and the score is still nulled by its mask. For {4, 3}, column 4 is granted and 3 is
    // not, so the message names secret; dave holds nothing on the table, so his names no column.
    const Case cases[] = {
        // An administrator passes every gate.
        {"root", all, "Int64(1) alice a-key Int64(10) | Int64(2) bob b-key Int64(20) | Int64(3) carol c-key Int64(30)"},
        // Its own row; the secret redacted, the score shown to staff.
        {"alice", all, "Int64(1) alice *** Int64(10)"},
        // Every row but carol's (restrictive policy); real secrets, no score.
        {"erin", all, "Int64(1) alice a-key Null | Int64(2) bob b-key Null"},
        // Column grants on id and score: only those cells leave.
        {"bob", {1, 4}, "Int64(2) - - Null"},
        {"bob", {4, 3}, "permission denied: principal \"bob\" lacks SELECT (secret) ON docs"},
        {"dave", {1}, "permission denied: principal \"dave\" lacks SELECT ON docs"},
    };
    const Database database(docs_.shared(), std::nullopt);
    for (const Case& c : cases) {
        const auto rows =
            read_secure_rows(database, "docs", c.columns, principal(c.who), ReadTarget::current(), nullptr);
        EXPECT_EQ(shown(rows), c.sees) << c.who;
    }
    // The session's principal stands in for an absent explicit one.
    const Database alice_session(docs_.shared(), principal("alice"));
    EXPECT_EQ(shown(read_secure_rows(alice_session, "docs", all, std::nullopt, ReadTarget::current(), nullptr)),
              "Int64(1) alice *** Int64(10)");
    EXPECT_EQ(read_secure_rows(database, "docs", all, std::nullopt, ReadTarget::current(), nullptr).error().kind(),
              ErrorKind::AuthRequired);
}

TEST_F(SecureReadTest, ADroppedAndRecreatedUserIsNoLongerThePrincipal) {
    Principal stale = principal("alice");
    stale.created_epoch = 7;
    const Database database(docs_.shared(), std::nullopt);
    EXPECT_EQ(read_secure_rows(database, "docs", {1}, stale, ReadTarget::current(), nullptr).error().kind(),
              ErrorKind::AuthRequired);
    Catalog catalog = catalog_snapshot(database);
    EXPECT_EQ(resolve_read_principal(database, catalog, stale, false).error().kind(), ErrorKind::AuthRequired);

    // An unbound principal is taken as given, unless a refresh is demanded.
    Principal unbound;
    unbound.username = "ghost";
    unbound.permissions = {Permission::select("docs")};
    EXPECT_EQ(resolve_read_principal(database, catalog, unbound, false).value(), unbound);
    EXPECT_EQ(resolve_read_principal(database, catalog, unbound, true).error().kind(), ErrorKind::AuthRequired);
    // A bound one comes back with its roles' current grants.
    Principal granted_nothing = principal("alice");
    // The emptied copy must come back equal to a fresh principal: for a bound user, permissions
    // are taken from the catalog and not from what the caller carries.
    granted_nothing.permissions.clear();
    EXPECT_EQ(resolve_read_principal(database, catalog, granted_nothing, false).value(), principal("alice"));
}

TEST_F(SecureReadTest, ColumnGrantsNameTheFirstRefusedColumnAndSkipUnknownIds) {
    const Database database(docs_.shared(), std::nullopt);
    EXPECT_EQ(readable_column_ids(database, "docs", principal("bob")).value(), (std::vector<std::uint16_t>{1, 4}));
    EXPECT_EQ(readable_column_ids(database, "docs", principal("alice")).value(),
              (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(readable_column_ids(database, "docs", principal("dave")).error().message(),
              "permission denied: principal \"dave\" lacks SELECT ON docs");
    EXPECT_EQ(readable_column_ids(database, "gone", principal("bob")).error().message(),
              "not found: table gone not found");

    const std::vector<ColumnDef> columns = database_test::docs_schema().columns;
    // Id 99 is in no column definition and is passed over, and 4 and 1 are both granted, so the
    // check passes. In the one after it, 1 is granted and 2 is the first refused, so the message
    // names owner and does not get to secret.
    EXPECT_TRUE(check_column_grants("docs", columns, ColumnAccessKind::Select, {4, 99, 1}, principal("bob")));
    EXPECT_EQ(check_column_grants("docs", columns, ColumnAccessKind::Select, {1, 2, 3}, principal("bob"))
                  .error()
                  .message(),
              "permission denied: principal \"bob\" lacks SELECT (owner) ON docs");
    EXPECT_EQ(check_column_grants("docs", columns, ColumnAccessKind::Update, {1}, principal("alice")).error().message(),
              "permission denied: principal \"alice\" lacks UPDATE ON docs");
    EXPECT_TRUE(check_column_grants("docs", columns, ColumnAccessKind::Insert, {1, 2}, principal("root")));
}


TEST_F(SecureReadTest, ColumnsArePlainlyReadableOnlyWhereTheFullCheckListsThem) {
    expect_plainly_readable_as_listed(Database(docs_.shared(), std::nullopt));
}

class OpenSecureReadTest : public SecureReadTest {
protected:
    OpenSecureReadTest() : SecureReadTest(false) {}
};

// Without require_auth the session's grants still shape what it reads, and a
// table under row security or a mask is never read without a principal.
TEST_F(OpenSecureReadTest, RowSecurityNeedsAPrincipalEvenWithoutAuthentication) {
    const Database anonymous(docs_.shared(), std::nullopt);
    EXPECT_TRUE(authorize_table_columns(anonymous, "docs", ColumnAccessKind::Select, {1, 2, 3}, std::nullopt));
    EXPECT_EQ(read_secure_rows(anonymous, "docs", {1}, std::nullopt, ReadTarget::current(), nullptr).error().kind(),
              ErrorKind::AuthRequired);
    EXPECT_EQ(readable_column_ids(anonymous, "docs", std::nullopt).value(), (std::vector<std::uint16_t>{1, 2, 3, 4}));

    const Database bob_session(docs_.shared(), principal("bob"));
    EXPECT_TRUE(authorize_table_columns(bob_session, "docs", ColumnAccessKind::Select, {3}, std::nullopt))
        << "the session passes the column check when authentication is off";
    // The column check admitted the secret for this same session, yet the list is still cut to
    // bob's grants: turning authentication off lifts the check but not the shaping of results.
    EXPECT_EQ(readable_column_ids(bob_session, "docs", std::nullopt).value(), (std::vector<std::uint16_t>{1, 4}));

    expect_plainly_readable_as_listed(anonymous);

    std::vector<Row> rows = {doc(1, "alice", "a-key", 10)};
    EXPECT_EQ(apply_read_masks(anonymous, "docs", rows, std::nullopt).error().kind(), ErrorKind::AuthRequired);
    // Masks rewrite the given rows in place. Erin is exempt from the redaction but is not staff,
    // so the key stays and the score becomes null.
    ASSERT_TRUE(apply_read_masks(anonymous, "docs", rows, principal("erin")));
    EXPECT_EQ(shown(rows), "Int64(1) alice a-key Null") << "masked, never filtered";

    {
        // The inner block releases the table lock before the read that follows it.
        TableLockGuard guard = lock_table(plain_);
        table_engine_make_mut(guard).staged_writes().stage_row(doc(7, "zed", "z-key", 70));
        ASSERT_TRUE(commit_staged_writes(table_engine_make_mut(guard)));
    }
    // No policy or mask covers this table, so a caller without a principal gets the key
    // unredacted; the dashes are columns that were not asked for.
    EXPECT_EQ(shown(read_secure_rows(anonymous, "plain", {1, 3}, std::nullopt, ReadTarget::current(), nullptr)),
              "Int64(7) - z-key -");
}

TEST_F(SecureReadTest, VisibleRowSetsFollowThePoliciesAndChargeTheBudgetPerChunk) {
    const SecurityCatalog security = docs_security();
    // Held to the end of the test, so the sets below are all computed over the same three rows, at
    // the one read point taken next.
    const TableLockGuard guard = lock_table(docs_.handle());
    const SnapshotStamp at = current_read_point(docs_.core()).value();
    const auto visible = [&](const std::optional<Principal>& who, const AiQueryBudget* budget = nullptr) {
        return rls_visible_row_ids(docs_.core(), "docs", guard.table(), at, security, 1, who, budget);
    };
    const auto ids_of = [&](const std::optional<Principal>& who) -> std::string {
        auto rows = visible(who);
        if (!rows) return rows.error().message();
        std::string out;
        // Ids are joined without a separator, which stays readable because they are single digits:
        // "12" means rows 1 and 2.
        for (const std::uint64_t id : (**rows)->to_vector()) out += std::to_string(id);
        return out;
    };
    EXPECT_EQ(ids_of(principal("alice")), "1");
    EXPECT_EQ(ids_of(principal("erin")), "12");
    EXPECT_EQ(ids_of(principal("root")), "123");
    EXPECT_EQ(ids_of(principal("dave")), "") << "no policy matches a row of dave's";
    EXPECT_EQ(visible(std::nullopt).error().kind(), ErrorKind::AuthRequired);
    EXPECT_FALSE(rls_visible_row_ids(docs_.core(), "plain", guard.table(), at, security, 1, std::nullopt, nullptr)
                     .value()
                     .has_value())
        << "a table without row security needs no filter";

    Principal bob = principal("bob");
    // The three rows are charged as one chunk, and 3 exceeds the 2 units available, so the whole
    // charge is refused rather than part of it taken.
    const AiQueryBudget short_budget(new_cancellation_scope(std::nullopt), 2, 10);
    auto refused = visible(bob, &short_budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorkBudgetExceeded);
    EXPECT_EQ(short_budget.work_remaining(), 2u) << "a refused charge takes nothing";
    // Five units less the chunk of three leave two. Had the refused attempt left a usable set
    // behind, this call would have had nothing to compute.
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 5, 10);
    ASSERT_TRUE(visible(bob, &budget)) << "the failed computation was not cached";
    EXPECT_EQ(budget.work_remaining(), 2u) << "one chunk of three rows";
}

// A second read with nothing changed shares the first one's set; a write, a
// security change, another read point or another role list computes anew.
TEST_F(SecureReadTest, VisibleRowSetsAreComputedOncePerTableStateSecurityReadPointAndPrincipal) {
    const SecurityCatalog security = docs_security();
    const auto visible = [&](const Principal& who, std::uint64_t security_version, const SnapshotStamp& at) {
        const TableLockGuard guard = lock_table(docs_.handle());
        return *rls_visible_row_ids(docs_.core(), "docs", guard.table(), at, security, security_version, who, nullptr)
                    .value();
    };
    const Principal alice = principal("alice");
    const SnapshotStamp first_point = current_read_point(docs_.core()).value();
    const auto first = visible(alice, 1, first_point);
    // This compares shared pointers, not contents: equal means the very same set was handed out
    // again. The variable first keeps its set alive, so a newly computed one cannot reuse the
    // address and pass for it.
    EXPECT_EQ(visible(alice, 1, first_point), first);
    EXPECT_NE(visible(alice, 2, first_point), first);
    // Same user, longer role list: as an auditor she also gets every row but carol's, so her set
    // grows from row 1 to rows 1 and 2.
    Principal auditing_alice = alice;
    auditing_alice.roles.push_back("auditor");
    EXPECT_EQ(visible(auditing_alice, 1, first_point)->to_vector(), (std::vector<std::uint64_t>{1, 2}));

    docs_.commit({doc(4, "alice", "d-key", 40)});
    const SnapshotStamp second_point = current_read_point(docs_.core()).value();
    const auto after_write = visible(alice, 1, second_point);
    EXPECT_EQ(after_write->to_vector(), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(visible(alice, 1, first_point)->to_vector(), (std::vector<std::uint64_t>{1}))
        << "an older read point keeps its own set";
    // Six calls leave five entries, as only the immediate repeat was shared. The last call uses
    // the first read point again, yet counts as new because the commit in between changed the
    // table's state.
    EXPECT_EQ(docs_.core().rls_visibility_cache().entry_count(), 5u);
}

TEST(RlsVisibilityCacheTest, EvictsTheLeastRecentlyUsedToStayWithinItsBudget) {
    const auto key = [](std::uint64_t table_id) {
        return RlsCacheKey{table_id, "t", 0, 0, SnapshotStamp{}, "k"};
    };
    const auto rows = std::make_shared<const RowIdBitmap>(RowIdBitmap::of({1, 2}));
    const std::uint64_t each = RlsVisibilityCache::estimate_bytes(key(1), *rows);
    // The sum is 114 bytes for a key with two one-character strings and a set of two row ids, so
    // the budget of three entries below is 342.
    EXPECT_EQ(each, 1u + 1u + 2u * 24u + 64u);
    RlsVisibilityCache cache(3 * each);
    for (std::uint64_t id = 1; id <= 3; ++id) cache.insert(key(id), rows);
    // This lookup is also what renews entry 1; without it the next insert, which needs 456 bytes
    // against 342, would evict 1 instead of 2.
    EXPECT_NE(cache.find(key(1)), nullptr) << "table 2 is now the least recently used";
    cache.insert(key(4), rows);
    EXPECT_EQ(cache.find(key(2)), nullptr);
    for (const std::uint64_t id : {1, 3, 4}) EXPECT_NE(cache.find(key(id)), nullptr) << id;
    cache.insert(key(4), rows);
    EXPECT_EQ(cache.entry_count(), 3u);
    EXPECT_EQ(cache.bytes_in_use(), 3 * each) << "replacing an entry does not count it twice";

    RlsVisibilityCache small(each - 1);
    small.insert(key(1), rows);
    EXPECT_EQ(small.find(key(1)), nullptr) << "a set over the whole budget is used once, not kept";
    EXPECT_EQ(small.bytes_in_use(), 0u);
}

TEST(RlsVisibilityCacheTest, PrincipalKeysTellIdentitiesApart) {
    Principal a;
    a.user_id = 7;
    a.created_epoch = 2;
    a.username = "ann";
    a.roles = {"b", "a"};
    // Roles are sorted before they are written, so the order in which a principal lists them does
    // not split the cache into separate entries.
    EXPECT_EQ(rls_principal_key(a), "7:2:\"ann\":false:[\"a\",\"b\"]");
    Principal joined = a;
    // A single role whose name contains quotes and a comma. Written without escaping, it would
    // give the same text as the two roles a and b, and two different principals would share one
    // set of visible rows.
    joined.roles = {"a\",\"b"};
    EXPECT_NE(rls_principal_key(joined), rls_principal_key(a));
    Principal admin = a;
    admin.is_admin = true;
    EXPECT_NE(rls_principal_key(admin), rls_principal_key(a));
}

}  // namespace
}  // namespace rerazuder::core

// The scored reads on a principal's behalf: what each principal gets back
// (rows its policies admit, masked cells, readable columns only), the
// optimistic retry on a security change and its Conflict, and the SQL
// scan's read that pages through a large answer.

#include "core/src/access/scored_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/src/database/table_lookup.h"
#include "core/src/schema/sparse_vector.h"
#include "core/src/table/staged_commit.h"
#include "core/src/trace/trace_meters.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/support/security_change_hook.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using database_test::user;

// The catalog entry in options() and the table mounted on the core both carry this id, so the name
// docs and the mounted rows belong to one table.
constexpr std::uint64_t kTableId = 9;

Value text(const std::string& s) { return Value::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

// id (1), owner (2), secret (3), score (4), terms (5, a sparse vector under
// a sparse index), emb (6, an embedding of 2 under an ANN index).
Schema docs_schema() {
    Schema schema;
    schema.schema_id = 1;
    const auto column = [](std::uint16_t id, const char* name, TypeKind kind) {
        ColumnDef def;
        def.id = id;
        def.name = name;
        def.ty = TypeId(kind);
        // Every column is nullable, so doc() can leave column 6 empty for rows that have no
        // embedding.
        def.flags.bits = ColumnFlags::kNullable;
        return def;
    };
    schema.columns = {column(1, "id", TypeKind::Int64), column(2, "owner", TypeKind::Bytes),
                      column(3, "secret", TypeKind::Bytes), column(4, "score", TypeKind::Int64),
                      column(5, "terms", TypeKind::Bytes), column(6, "emb", TypeKind::Int64)};
    // The helper takes a bare kind and cannot express a dimension, so emb starts as Int64 and gets
    // its type here. The line relies on emb being last in the list.
    schema.columns.back().ty = TypeId::embedding(2);
    IndexDef sparse;
    sparse.name = "terms_idx";
    sparse.column_id = 5;
    sparse.kind = IndexKind::Sparse;
    IndexDef ann;
    ann.name = "emb_idx";
    ann.column_id = 6;
    ann.kind = IndexKind::Ann;
    schema.indexes = {sparse, ann};
    return schema;
}

RoleEntry role(std::string name, std::vector<Permission> permissions) {
    RoleEntry entry;
    entry.name = std::move(name);
    entry.permissions = std::move(permissions);
    return entry;
}

// Admits a row when column 2 holds the current user's name. doc() stores the owner as the bytes of
// that name, so alice is admitted to rows 1 and 3 and bob to row 2.
RowPolicy own_rows() {
    RowPolicy out;
    out.name = "own_rows";
    out.table = "docs";
    out.command = PolicyCommand::Select;
    out.permissive = true;
    out.using_ = SecurityExpr::column_eq_current_user(2);
    return out;
}

// Replaces the secret's text with three stars for readers under the mask. doc() writes s1, s2 and
// so on, so a masked cell is easy to tell from a bare one.
ColumnMask secret_mask() {
    ColumnMask out;
    out.name = "secret_redacted";
    out.table = "docs";
    out.column = 3;
    out.strategy = MaskStrategy::redact("***");
    return out;
}

// Sets up three kinds of reader over one table: alice with a grant on the whole table, bob with a
// grant on columns 1, 2 and 5, and root with no role but the administrator flag. The row policy
// and the mask are the same for the three, so differing answers come from who asks.
database_test::CoreOptions options() {
    database_test::CoreOptions options;
    CatalogEntry entry;
    entry.table_id = kTableId;
    entry.name = "docs";
    entry.schema = docs_schema();
    entry.state = LiveTable{};
    options.catalog.tables = {entry};
    options.catalog.require_auth = true;
    options.catalog.security.rls_tables = {"docs"};
    options.catalog.security.policies = {own_rows()};
    options.catalog.security.masks = {secret_mask()};
    options.catalog.security_version = 1;
    options.catalog.roles = {
        role("staff", {Permission::select("docs")}),
        role("partial", {Permission::select_columns("docs", {"id", "owner", "terms"})}),
    };
    // The order counts: the test on the missing commit timestamp picks root by position, as
    // users[2].
    options.catalog.users = {user(1, "alice", {"staff"}), user(2, "bob", {"partial"}), user(3, "root", {}, true)};
    return options;
}

// Builds a row whose weight sits on term 1, the term search() asks for. A heavier row therefore
// comes earlier in the hits: weights 3, 2 and 1 on rows 1, 2 and 3 give the order 1, 2, 3.
Row doc(std::uint64_t id, const std::string& owner, std::int64_t score, float weight,
        std::optional<std::vector<float>> embedding = std::nullopt) {
    Row row;
    row.row_id = RowId{id};
    row.columns[1] = Value::int64(static_cast<std::int64_t>(id));
    row.columns[2] = text(owner);
    row.columns[3] = text("s" + std::to_string(id));
    row.columns[4] = Value::int64(score);
    const std::vector<SparseEntry> terms = {{1, weight}};
    row.columns[5] = Value::bytes(encode_sparse_terms(terms).value());
    // Without an embedding the row gets no cell for column 6 at all, rather than a cell holding
    // null.
    if (embedding) row.columns[6] = Value::embedding(*embedding);
    return row;
}

using testing::SecurityChangeHook;

// Gives each test a fresh core with docs mounted and three rows committed: 1 and 3 owned by alice,
// 2 by bob, with scores 10, 20 and 30. Tests reach it through as(), which opens a database for a
// named principal, and may put a hook on the table to disturb reads.
class ScoredReadsTest : public ::testing::Test {
protected:
    ScoredReadsTest() : scratch_(options()) {
        scratch_.dir().mkdirs("docs/_runs");
        handle_ = mount_on_core(scratch_.core(),
                                testing::detached_table(scratch_.dir().at("docs"), kTableId, "docs", docs_schema()));
        commit({doc(1, "alice", 10, 3.0f, std::vector<float>{1.0f, 0.5f}),
                doc(2, "bob", 20, 2.0f, std::vector<float>{0.9f, 0.4f}),
                doc(3, "alice", 30, 1.0f, std::vector<float>{-1.0f, 0.5f})});
    }

    // Stages the rows and commits them together under one table lock. It is a separate void
    // function because an ASSERT macro cannot stand in the constructor itself. The macro returns
    // from here alone, so a caller in a test body runs on after a failed commit.
    void commit(std::vector<Row> rows) {
        TableLockGuard guard = lock_table(handle_);
        TableEngine& table = table_engine_make_mut(guard);
        for (Row& row : rows) table.staged_writes().stage_row(std::move(row));
        auto epoch = commit_staged_writes(table);
        ASSERT_TRUE(epoch) << epoch.error().message();
    }

    // Puts a fresh hook on the table in place of the one before and shares it with the caller, who
    // reads its call count. With 1 bump the first attempt of a read is disturbed and the second
    // gets through; with 100 each attempt is disturbed.
    std::shared_ptr<SecurityChangeHook> hook(int bumps) {
        auto made = std::make_shared<SecurityChangeHook>(scratch_.core(), bumps);
        TableLockGuard guard = lock_table(handle_);
        table_engine_make_mut(guard).set_read_hook(made);
        return made;
    }

    // Looks the user up in the core's catalog and resolves its roles there. An unknown name leaves
    // the optional empty, and value() then throws instead of handing back a principal without
    // rights.
    Principal principal(const std::string& name) const {
        std::optional<Principal> out;
        scratch_.core().catalog().read([&](const Catalog& catalog) {
            for (const UserEntry& u : catalog.users) {
                if (u.username == name) out = build_principal(u, catalog.roles);
            }
        });
        return out.value();
    }

    // Opens another handle on the same core, so handles for different users read the same rows. No
    // name gives a handle without a principal.
    Database as(const std::optional<std::string>& name) const {
        return Database(scratch_.shared(), name ? std::optional<Principal>(principal(*name)) : std::nullopt);
    }

    static HybridSpec search() {
        HybridSpec spec;
        spec.retrievers = {HybridNamedRetriever{"terms", HybridRetriever{5, 10, std::vector<SparseEntry>{{1, 1.0f}}}, 1}};
        // The limit exceeds the fixture's three rows, so a row absent from the hits was kept out
        // by a policy and not cut off.
        spec.limit = 10;
        return spec;
    }

    database_test::ScratchCore scratch_;
    TableHandle handle_;
};

// "id:cells" per hit, each cell as its column id (and the secret's text).
std::string shown(const std::vector<HybridHit>& hits) {
    std::string out;
    for (const HybridHit& hit : hits) {
        if (!out.empty()) out += " ";
        out += std::to_string(hit.row_id) + ":";
        // Cells are written in the order the hit holds them, so the expected strings check the
        // column order as well. Row 2 with cells 1, 2 and 5 becomes 2:1,2,5, with a comma after
        // the last cell too.
        for (const auto& [column, value] : hit.cells) {
            out += std::to_string(column);
            if (column == 3) {
                const std::vector<std::uint8_t>& b = value.as_bytes();
                out += "=" + std::string(b.begin(), b.end());
            }
            out += ",";
        }
    }
    return out;
}

TEST_F(ScoredReadsTest, HitsAreTheRowsThePrincipalMaySeeMaskedWithReadableColumnsSorted) {
    struct Case {
        std::string who;
        std::string sees;
    };
    const Case cases[] = {
        // Only alice's rows, in search order, the secret redacted.
        {"alice", "1:1,2,3=***,4,5, 3:1,2,3=***,4,5,"},
        // Bob's grants leave out the secret and the score.
        {"bob", "2:1,2,5,"},
        // An administrator: every row, nothing masked.
        {"root", "1:1,2,3=s1,4,5, 2:1,2,3=s2,4,5, 3:1,2,3=s3,4,5,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const Database database = as(c.who);
        HybridSpec spec = search();
        // The columns are asked for in descending order while the expected strings are ascending,
        // which shows that the read sorts them.
        spec.projection = std::vector<uint16_t>{5, 4, 3, 2, 1};
        // Bob's projection names just the columns he has grants for; asking for 3 or 4 would test
        // a refusal instead of the shape of his hits.
        if (c.who == "bob") spec.projection = std::vector<uint16_t>{5, 2, 1};
        auto hits = scored_read(database, "docs", spec, std::nullopt, std::nullopt);
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_EQ(shown(*hits), c.sees);
    }
}

// The policy compares the owner with the current user, and here there is none. The read has to
// fail rather than answer with an empty list, which would look like a table without matches.
TEST_F(ScoredReadsTest, RowSecurityWithoutAPrincipalIsAuthRequired) {
    const Database anonymous = as(std::nullopt);
    auto hits = scored_read(anonymous, "docs", search(), std::nullopt, std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().kind(), ErrorKind::AuthRequired);
}

TEST_F(ScoredReadsTest, ASecurityChangeDuringAnAttemptRetriesAndThreeInARowConflict) {
    const Database alice = as("alice");
    auto once = hook(1);
    // The frame is opened before the read so that it collects what the read records about its
    // attempts.
    ScopedTraceFrame frame;
    auto hits = scored_read(alice, "docs", search(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    // One call belongs to the attempt that was thrown away and one to the attempt that succeeded.
    EXPECT_EQ(once->calls.load(), 2);
    // Attempts are counted from 0, so 1 stands for the second.
    EXPECT_EQ(frame.frame().search.security_attempt, 1u);
    // Rows 1 and 3, each once: the abandoned attempt leaves nothing behind in the answer.
    EXPECT_EQ(hits->size(), 2u);

    auto always = hook(100);
    auto conflict = scored_read(alice, "docs", search(), std::nullopt, std::nullopt);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(conflict.error().text(), "security policy changed during scored read");
    // The hook had 97 bumps left, so the read stopped at its own bound of three attempts and not
    // because the changes ended.
    EXPECT_EQ(always->calls.load(), 3);

    // The same loop holds the condition query and the scan read.
    auto again = hook(100);
    RowQuery query;
    query.conditions = {QueryCondition{QueryCondition::Range{4, 0, 100}}};
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    auto rows = scored_query_rows(alice, "docs", query, std::nullopt, std::nullopt, false, scope);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), ErrorKind::Conflict);
    // The hook from above is still on the table with far more bumps than both reads use up, so the
    // scan meets a change in each attempt too.
    auto scan = scored_read_rows(alice, "docs", std::nullopt, 0, ScanReadRequest{std::nullopt, query.conditions});
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().kind(), ErrorKind::Conflict);
}

// Keeps the order of the rows as returned, so comparisons with it check the order as well as the
// set.
std::vector<std::uint64_t> row_ids(const std::vector<Row>& rows) {
    std::vector<std::uint64_t> ids;
    for (const Row& row : rows) ids.push_back(row.row_id.value);
    return ids;
}

TEST_F(ScoredReadsTest, PoliciesJudgeWholeRowsWhateverTheProjection) {
    RowQuery query;
    // The scores 10, 20 and 30 all lie between 0 and 100. The condition drops no row, and what is
    // absent from an answer was removed by the policy.
    query.conditions = {QueryCondition{QueryCondition::Range{4, 0, 100}}};
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    struct Case {
        std::string who;
        std::optional<std::vector<uint16_t>> projection;
        std::vector<std::uint64_t> ids;
        // Cells expected in each row. The policy needs the owner even when the caller did not ask
        // for it, and this count shows that such a column is not handed back.
        std::size_t cells;
    };
    const Case cases[] = {
        {"alice", std::vector<uint16_t>{1, 2}, {1, 3}, 2},  // with the policy's column
        {"alice", std::vector<uint16_t>{1, 4}, {1, 3}, 2},  // without it
        {"alice", std::vector<uint16_t>{}, {1, 3}, 0},      // no cells at all
        {"root", std::vector<uint16_t>{1}, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        // Each case sets a projection, if only an empty one. A case without one would dereference
        // an empty optional here.
        SCOPED_TRACE(c.who + " " + std::to_string(c.projection->size()));
        const Database database = as(c.who);
        auto rows = scored_query_rows(database, "docs", query, c.projection, std::nullopt, false, scope);
        ASSERT_TRUE(rows) << rows.error().message();
        EXPECT_EQ(row_ids(*rows), c.ids);
        for (const Row& row : *rows) EXPECT_EQ(row.columns.size(), c.cells);
        // The scan read gets the same projection and conditions and must agree with the condition
        // query on rows and cells.
        auto scan = scored_read_rows(database, "docs", std::nullopt, 0, ScanReadRequest{c.projection, query.conditions});
        ASSERT_TRUE(scan) << scan.error().message();
        EXPECT_EQ(row_ids(*scan), c.ids);
        for (const Row& row : *scan) EXPECT_EQ(row.columns.size(), c.cells);
    }
    // A projected column without a grant is refused before the query runs.
    auto refused = scored_query_rows(as("bob"), "docs", query, std::vector<uint16_t>{4}, std::nullopt, false, scope);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::PermissionDenied);
}

TEST_F(ScoredReadsTest, TheScanReadsEveryMatchingRowPastOnePage) {
    std::vector<Row> rows;
    // The ids start at 100 to stay clear of the fixture's rows 1 to 3. The score 50 puts the new
    // rows inside the range 40 to 60 used below, while the fixture's 10, 20 and 30 fall outside
    // it.
    for (std::uint64_t id = 100; id < 100 + 25000; ++id) rows.push_back(doc(id, "alice", 50, 1.0f));
    commit(std::move(rows));
    const std::vector<QueryCondition> conditions = {QueryCondition{QueryCondition::Range{4, 40, 60}}};
    // Alice asks for column 1 alone, so her policy must still be applied on each page although the
    // owner is not in the projection.
    auto alice = scored_read_rows(as("alice"), "docs", std::nullopt, 0,
                                  ScanReadRequest{std::vector<uint16_t>{1}, conditions});
    ASSERT_TRUE(alice) << alice.error().message();
    EXPECT_EQ(alice->size(), 25000u);
    auto root = scored_read_rows(as("root"), "docs", std::nullopt, 0, ScanReadRequest{std::nullopt, conditions});
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(root->size(), 25000u);
    // The right count could hide a page read twice and another skipped. The first and last ids
    // check both ends of the answer.
    EXPECT_EQ(root->front().row_id.value, 100u);
    EXPECT_EQ(root->back().row_id.value, 100u + 24999u);
    // Without conditions: every visible row the policies admit.
    auto everything = scored_read_rows(as("alice"), "docs", std::nullopt, 0, ScanReadRequest{});
    ASSERT_TRUE(everything) << everything.error().message();
    // The two extra rows are alice's own 1 and 3; bob's row 2 stays out.
    EXPECT_EQ(everything->size(), 25000u + 2u);
}

// Sorts the ids, so a comparison tests which rows came back and not how the index ranked them.
std::vector<std::uint64_t> candidate_ids(const std::vector<RetrieverCandidate>& candidates) {
    std::vector<std::uint64_t> ids;
    for (const RetrieverCandidate& c : candidates) ids.push_back(c.row_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(ScoredReadsTest, AnnReadReturnsOnlyVisibleRowsAndChecksTheProviderIdentity) {
    ScoredReadAuthorization authorization;
    authorization.required = {Permission::select("docs")};
    EmbeddingProviderRef made_with;
    made_with.provider_id = "p";
    made_with.dimension = 2;
    // The query vector is row 1's own embedding. Row 2 lies close to it and belongs to bob, so it
    // would show up in alice's candidates if the policy were not applied.
    const ScoredAnnRequest request{6, made_with, {1.0f, 0.5f}, 3};
    auto alice = scored_ann_read(as("alice"), "docs", std::nullopt, false, authorization, ReadTarget::current(), request);
    ASSERT_TRUE(alice) << alice.error().message();
    EXPECT_EQ(candidate_ids(*alice), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ((*alice)[0].rank, 1u);
    auto root = scored_ann_read(as("root"), "docs", std::nullopt, false, authorization, ReadTarget::current(), request);
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(candidate_ids(*root), (std::vector<std::uint64_t>{1, 2, 3}));
    // The empty authorization asks for no permission, so the refusal comes from the absent
    // principal and not from a failed grant.
    auto anonymous = scored_ann_read(as(std::nullopt), "docs", std::nullopt, false, ScoredReadAuthorization{},
                                     ReadTarget::current(), request);
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().kind(), ErrorKind::AuthRequired);

    // An index that records its vectors' identity takes queries made under
    // that identity only.
    {
        // The block gives up the table lock before the next read starts.
        TableLockGuard guard = lock_table(handle_);
        ASSERT_TRUE(table_engine_make_mut(guard).bind_ann_identity(6, made_with));
    }
    EXPECT_TRUE(scored_ann_read(as("alice"), "docs", std::nullopt, false, authorization, ReadTarget::current(), request));
    // Changes the provider's id and nothing else. The dimension still fits the column, so the
    // identity is what the read objects to.
    ScoredAnnRequest other = request;
    other.provider.provider_id = "q";
    auto mismatch = scored_ann_read(as("alice"), "docs", std::nullopt, false, authorization, ReadTarget::current(), other);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind(), ErrorKind::Other);
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    // The fingerprints that follow are left out of the comparison.
    EXPECT_EQ(mismatch.error().text().rfind("ANN generation semantic identity mismatch for column 6: expected fingerprint ", 0),
              0u)
        << mismatch.error().text();
}

TEST(ScoredReadStampTest, AReadPointWithoutItsCommitTimestampIsRefusedNotReadAtZero) {
    database_test::CoreOptions unstamped = options();
    // An empty timestamp takes the place of the one the options bring along. The test commits no
    // row either, so the read point stays at epoch 0.
    unstamped.visible_epoch_timestamp = types::HlcTimestamp{};
    database_test::ScratchCore scratch(std::move(unstamped));
    scratch.dir().mkdirs("docs/_runs");
    mount_on_core(scratch.core(), testing::detached_table(scratch.dir().at("docs"), kTableId, "docs", docs_schema()));
    std::optional<Principal> root;
    scratch.core().catalog().read([&](const Catalog& catalog) { root = build_principal(catalog.users[2], catalog.roles); });
    // Root is subject to neither grants nor the row policy here, so the refusal can be put down to
    // the timestamp.
    const Database database(scratch.shared(), root);
    HybridSpec spec;
    spec.retrievers = {HybridNamedRetriever{"terms", HybridRetriever{5, 10, std::vector<SparseEntry>{{1, 1.0f}}}, 1}};
    spec.limit = 10;
    auto hits = scored_read(database, "docs", spec, std::nullopt, std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().text(), "read point at epoch 0 has no recorded commit timestamp");
    auto rows = scored_read_rows(database, "docs", std::nullopt, 0, ScanReadRequest{});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text(), "read point at epoch 0 has no recorded commit timestamp");
}

TEST_F(ScoredReadsTest, AnnReadChecksItsAuthorizationAndTheTable) {
    const Database alice = as("alice");
    ScoredReadAuthorization authorization;
    authorization.required = {Permission::select("docs")};
    ScoredAnnRequest request{4, EmbeddingProviderRef{}, {1.0f}, 3};
    // The score column has no ANN index: the retriever check refuses it.
    auto got = scored_ann_read(alice, "docs", std::nullopt, false, authorization, ReadTarget::current(), request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid argument: column 4 has no ANN index");
    // The request still names column 4, so NotFound shows that the table is looked up before its
    // indexes are checked.
    auto missing = scored_ann_read(alice, "nope", std::nullopt, false, authorization, ReadTarget::current(), request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    // Alice's role grants select and not insert. The request is still wrong about column 4, so
    // PermissionDenied shows that the permissions are judged before the column.
    authorization.required = {Permission::insert("docs")};
    auto denied = scored_ann_read(alice, "docs", std::nullopt, false, authorization, ReadTarget::current(), request);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), ErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace rerazuder::core

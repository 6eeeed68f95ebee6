// Reads made for the caller pass the engine's read gates; reads that decide
// a write see the stored row.

#include <gtest/gtest.h>

#include "core/include/ddl/catalog_commands.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/security/user_accounts.h"
#include "kit-core/include/documents/document_readers.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::shown;
using testing::value;

// Checks what a user other than the admin can read through a kit transaction: under a row policy,
// without a select grant, and under a column mask. Each test creates the database as admin in an
// inner scope, sets up users and security through the engine, commits rows, and leaves that scope
// before the same path is opened as dave. Reads made for dave must come back filtered, masked or
// refused, while pk_exists still finds the stored row. The helpers agree by column id: owner is
// column 2 here, and the policy and the IsNotNull filters name it by that number.
Schema docs_schema() {
    Table docs = testing::table(1, "docs", {testing::column(1, "id"), testing::column(2, "owner", StorageType::Text)});
    docs.primary_key = {"id"};
    auto schema = Schema::from_tables({docs});
    EXPECT_TRUE(schema.has_value());
    return schema.value_or(Schema{});
}

// One permissive select policy on docs compares column 2 with the current user: dave passes on the
// row whose owner is "dave" and fails on erin's. The column is given by id, so renumbering the
// columns of docs_schema would change what is compared.
core::SecurityCatalog own_rows_only() {
    core::RowPolicy policy;
    policy.name = "own_rows";
    policy.table = "docs";
    policy.command = core::PolicyCommand::Select;
    policy.permissive = true;
    policy.using_ = core::SecurityExpr::column_eq_current_user(2);
    core::SecurityCatalog security;
    security.rls_tables = {"docs"};
    security.policies = {policy};
    return security;
}

class KitReadSecurityTest : public testing::KitDatabaseFixture {};

TEST_F(KitReadSecurityTest, PrincipalUnderARowPolicyReadsOnlyItsRows) {
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), docs_schema(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        const core::Database& engine = *(*admin)->engine();
        ASSERT_TRUE(core::create_role(engine, "reader"));
        ASSERT_TRUE(core::grant_permission(engine, "reader", core::Permission::select("docs")));
        // Both users get the same role, so a difference in the rows they see comes from the policy
        // and not from the grants.
        for (const char* name : {"dave", "erin"}) {
            ASSERT_TRUE(core::create_user(engine, name, "pw"));
            ASSERT_TRUE(core::grant_role(engine, name, "reader"));
        }
        auto secured = core::set_security_policy(engine, own_rows_only());
        ASSERT_TRUE(secured) << secured.error().message();
        commit_rows(**admin, "docs", {R"({"id": 1, "owner": "dave"})", R"({"id": 2, "owner": "erin"})"});
    }
    auto dave = KitDatabase::open_with_credentials(db_path(), "dave", "pw");
    ASSERT_TRUE(dave) << dave.error().text();
    KitTransaction txn = (*dave)->begin();
    auto rows = txn.table_rows("docs");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(shown(*rows), (std::vector<std::string>{R"({"id":1,"owner":"dave"})"}));

    // Row 2 is stored but belongs to erin. The lookup must succeed with an empty optional: a
    // hidden row is reported as absent, not as a refusal.
    auto erins = txn.get_by_pk("docs", value("2"));
    ASSERT_TRUE(erins) << erins.error().text();
    EXPECT_FALSE(erins->has_value());
    // Both stored rows have an owner and match this condition, so a size of 1 can come only from
    // the policy.
    auto filtered = txn.rows_where("docs", {core::QueryCondition{core::QueryCondition::IsNotNull{2}}});
    ASSERT_TRUE(filtered) << filtered.error().text();
    EXPECT_EQ(filtered->size(), 1u);

    // Aggregates count and group only the rows the policy shows, read
    // column by column or not.
    AggregateQuery grouped;
    grouped.table = "docs";
    auto terms = parse_aggregates_list(R"([{"func": "count", "alias": "n"}, {"func": "max", "column": "id", "alias": "top"}])");
    ASSERT_TRUE(terms);
    grouped.aggregates = *terms;
    // An empty group_by gives one row without a key, and owner puts the key in front. If erin's
    // row were counted, the first form would show n and top as 2, and the second would have
    // another group.
    for (const std::vector<std::string>& group_by : {std::vector<std::string>{}, std::vector<std::string>{"owner"}}) {
        grouped.group_by = group_by;
        auto counted = txn.aggregate(grouped);
        ASSERT_TRUE(counted) << counted.error().text();
        EXPECT_EQ(testing::text_of(*counted),
                  group_by.empty() ? R"([{"n":1,"top":1}])" : R"([{"owner":"dave","n":1,"top":1}])");
    }

    // The engine refuses the insert (no insert grant): a batch ends with the
    // same refusal as one row and leaves nothing staged, in the kit or the
    // engine.
    const auto refusal = [](const auto& result) { return result ? std::string("(succeeded)") : result.error().text(); };
    // The single insert's error text is the reference for the batch, so the test does not depend
    // on its wording. The check against "(succeeded)" is needed because two inserts that both went
    // through would also compare equal.
    const std::string refused = refusal(txn.insert("docs", object(R"({"id": 3, "owner": "dave"})")));
    EXPECT_NE(refused, "(succeeded)");
    EXPECT_EQ(refusal(txn.insert_many("docs", {object(R"({"id": 3, "owner": "dave"})"),
                                               object(R"({"id": 4, "owner": "dave"})")})),
              refused);
    EXPECT_TRUE(txn.staged_writes().empty());
    EXPECT_TRUE(txn.engine_txn().writes.empty());
    // Rows 3 and 4 name dave as owner, so the policy would not hide them here if the refused
    // inserts had left them behind.
    auto after = txn.table_rows("docs");
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(shown(*after), (std::vector<std::string>{R"({"id":1,"owner":"dave"})"}));

    // A flush is refused without the ddl grant, as a table's checkpoint is.
    const std::string flush_refused = refusal((*dave)->flush());
    EXPECT_NE(flush_refused, "(succeeded)");
    EXPECT_EQ(flush_refused, refusal((*dave)->flush_table("docs")));

    // A duplicate-key check still sees the stored row.
    auto exists = txn.pk_exists("docs", PrimaryKeyMap{{"id", value("2")}});
    ASSERT_TRUE(exists) << exists.error().text();
    // This is the key that get_by_pk reported as absent. Were the check filtered too, an insert of
    // key 2 would take it for free although the row is stored.
    EXPECT_TRUE(*exists);
    std::move(txn).rollback();
}

// Reads shown to the caller need the select grant; the checks behind a
// write (here the duplicate-key probe) read the stored row without it.
TEST_F(KitReadSecurityTest, ReadsShownToTheCallerNeedTheSelectGrant) {
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), docs_schema(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        const core::Database& engine = *(*admin)->engine();
        // Dave gets no role and no grant, and no policy is set, so the refusals below come from
        // the missing select grant alone.
        ASSERT_TRUE(core::create_user(engine, "dave", "pw"));
        commit_rows(**admin, "docs", {R"({"id": 1, "owner": "dave"})"});
    }
    auto dave = KitDatabase::open_with_credentials(db_path(), "dave", "pw");
    ASSERT_TRUE(dave) << dave.error().text();
    KitTransaction txn = (*dave)->begin();
    struct Read {
        const char* what;
        std::optional<KitError> error;
    };
    // The reads return results of different types. Reducing each to an optional copy of its error
    // lets them share one list.
    auto error_of = [](const auto& result) -> std::optional<KitError> {
        if (result) return std::nullopt;
        return result.error();
    };
    // The engine's own count and the evaluator's grouped one alike.
    AggregateQuery count_query;
    count_query.table = "docs";
    auto terms = parse_aggregates_list(R"([{"func": "count", "alias": "n"}])");
    ASSERT_TRUE(terms);
    count_query.aggregates = *terms;
    AggregateQuery grouped_query = count_query;
    grouped_query.group_by = {"owner"};
    // The reads run in this order as the list is built, all in one transaction, so a refusal must
    // not keep the next read or the later key check from being answered.
    const std::vector<Read> reads = {
        {"table_rows", error_of(txn.table_rows("docs"))},
        {"get_by_pk", error_of(txn.get_by_pk("docs", value("1")))},
        {"rows_where", error_of(txn.rows_where("docs", {core::QueryCondition{core::QueryCondition::IsNotNull{2}}}))},
        {"count", error_of(txn.aggregate(count_query))},
        {"grouped count", error_of(txn.aggregate(grouped_query))},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        ASSERT_TRUE(read.error.has_value());
        EXPECT_EQ(read.error->kind, KitErrorKind::PermissionDenied) << read.error->text();
    }
    auto exists = txn.pk_exists("docs", PrimaryKeyMap{{"id", value("1")}});
    ASSERT_TRUE(exists) << exists.error().text();
    EXPECT_TRUE(*exists);
    std::move(txn).rollback();
}

// A filter on a masked column is evaluated on what the reader sees: were it
// handed to the engine, rows would be picked by the stored value, and a
// reader could probe what the mask hides.
TEST_F(KitReadSecurityTest, FiltersOnAMaskedColumnNeverPickRowsByTheStoredValue) {
    Table pay = testing::table(1, "pay", {testing::column(1, "id"), testing::column(2, "salary")});
    pay.primary_key = {"id"};
    auto schema = Schema::from_tables({pay});
    ASSERT_TRUE(schema.has_value());
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), *schema, "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        const core::Database& engine = *(*admin)->engine();
        ASSERT_TRUE(core::create_role(engine, "reader"));
        // Dave may select from pay, so the reads below have to succeed and come back empty; a
        // refusal would not do.
        ASSERT_TRUE(core::grant_permission(engine, "reader", core::Permission::select("pay")));
        ASSERT_TRUE(core::create_user(engine, "dave", "pw"));
        ASSERT_TRUE(core::grant_role(engine, "dave", "reader"));
        core::SecurityCatalog security;
        core::ColumnMask mask;
        mask.name = "hide_salary";
        mask.table = "pay";
        mask.column = 2;
        mask.strategy = core::MaskStrategy::null();
        security.masks = {mask};
        auto secured = core::set_security_policy(engine, security);
        ASSERT_TRUE(secured) << secured.error().message();
        // The salaries lie on either side of the probe's 50. Judged by stored values the filter
        // would pick row 1; judged by what dave sees, null in both rows, it picks none.
        commit_rows(**admin, "pay", {R"({"id": 1, "salary": 100})", R"({"id": 2, "salary": 5})"});
    }
    auto dave = KitDatabase::open_with_credentials(db_path(), "dave", "pw");
    ASSERT_TRUE(dave) << dave.error().text();
    KitTransaction txn = (*dave)->begin();
    const char* probe = R"({"gte": [{"column": "salary"}, {"literal": {"int": 50}}]})";
    auto picked = txn.select(testing::select_of(std::string(R"({"table": "pay", "columns": [], "order_by": [], "filter": )") +
                                                probe + "}"));
    ASSERT_TRUE(picked) << picked.error().text();
    EXPECT_TRUE(picked->empty()) << testing::text_of(*picked);
    AggregateQuery count;
    count.table = "pay";
    auto terms = parse_aggregates_list(R"([{"func": "count", "alias": "n"}])");
    ASSERT_TRUE(terms);
    count.aggregates = *terms;
    count.filter = testing::expr(probe);
    auto counted = txn.aggregate(count);
    ASSERT_TRUE(counted) << counted.error().text();
    // A count shows no row, yet 1 here would still tell dave that a salary of at least 50 is
    // stored. 0 shows that the aggregate judges the filter by the masked value too.
    EXPECT_EQ(testing::text_of(*counted), R"([{"n":0}])");
    std::move(txn).rollback();
}

}  // namespace
}  // namespace rerazuder::kit

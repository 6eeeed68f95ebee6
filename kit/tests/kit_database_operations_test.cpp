#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/include/database/catalog_access.h"
#include "core/include/database/history_retention.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_lookup.h"
#include "kit/src/db/analytics.h"
#include "kit/src/db/history.h"
#include "kit/src/db/maintenance.h"
#include "kit/src/db/statistics.h"
#include "kit/src/db/tsv_exchange.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::shown;

// notes: id int64 key, body text, flag bool, tags json, and a column whose
// name holds a tab.
Schema notes_schema() {
    std::vector<Column> columns = {testing::column(1, "id"), testing::column(2, "body", StorageType::Text),
                                   testing::column(3, "flag", StorageType::Bool), testing::column(4, "tags", StorageType::Json),
                                   testing::column(5, "odd\tname", StorageType::Text)};
    for (std::size_t k = 1; k < columns.size(); ++k) columns[k].nullable = true;
    Table notes = testing::table(5, "notes", std::move(columns));
    notes.primary_key = {"id"};
    Index fm;
    fm.name = "fm_body";
    fm.kind = KitIndexKind::Fm;
    fm.columns = {"body"};
    notes.indexes.push_back(fm);
    std::vector<Table> tables = testing::two_table_schema().tables();
    tables.push_back(notes);
    auto schema = Schema::from_tables(tables);
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

class KitDatabaseOperationsTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(notes_schema());
        ASSERT_TRUE(db_);
    }
    std::vector<std::string> rows(std::string_view table) {
        KitTransaction txn = db_->begin();
        auto read = txn.table_rows(table);
        std::move(txn).rollback();
        EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text());
        return read ? shown(*read) : std::vector<std::string>{};
    }

    std::shared_ptr<KitDatabase> db_;
};

TEST_F(KitDatabaseOperationsTest, TsvRoundTrip) {
    commit_rows(*db_, "notes",
                {R"({"id": 1, "body": "a\tb", "flag": true, "tags": null, "odd\tname": "x"})",
                 R"({"id": 2, "body": "", "flag": false, "tags": null, "odd\tname": "back\\slash\nline"})"});
    auto exported = export_tsv(*db_, "notes");
    ASSERT_TRUE(exported.has_value()) << exported.error().text();
    EXPECT_EQ(*exported,
              "id\tbody\tflag\ttags\todd\\tname\n"
              "1\ta\\tb\ttrue\t\tx\n"
              "2\t\tfalse\t\tback\\\\slash\\nline\n");
    // Into a fresh copy of the table: the escaped header finds its column.
    auto truncated = [&] {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.truncate("notes").has_value());
        ASSERT_TRUE(std::move(txn).commit().has_value());
    };
    truncated();
    auto imported = import_tsv(*db_, "notes", *exported);
    ASSERT_TRUE(imported.has_value()) << imported.error().text();
    EXPECT_EQ(*imported, 2u);
    // The empty string comes back as null.
    EXPECT_EQ(rows("notes"), (std::vector<std::string>{
                                 R"({"id":1,"body":"a\tb","flag":true,"tags":null,"odd\tname":"x"})",
                                 R"({"id":2,"body":null,"flag":false,"tags":null,"odd\tname":"back\\slash\nline"})"}));
}

TEST_F(KitDatabaseOperationsTest, TsvImportRules) {
    auto two = import_tsv(*db_, "users", "id\tname\n1\tx\n\n2\ty\n");
    ASSERT_TRUE(two.has_value()) << two.error().text();
    EXPECT_EQ(*two, 2u);
    auto ignored = import_tsv(*db_, "users", "id\tnope\n3\tz\n");
    ASSERT_TRUE(ignored.has_value());
    EXPECT_EQ(rows("users"), (std::vector<std::string>{R"({"id":1,"name":"x"})", R"({"id":2,"name":"y"})",
                                                         R"({"id":3,"name":null})"}));
    EXPECT_EQ(import_tsv(*db_, "users", "").value_or(99), 0u);
    EXPECT_EQ(import_tsv(*db_, "users", "id\tname\n").value_or(99), 0u);
    // Text that is no integer stays a string, which the row check refuses:
    // nothing of the document is stored.
    auto bad = import_tsv(*db_, "users", "id\tname\n4\tok\n12a\tno\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, KitErrorKind::Validation);
    // Only "true" and "false" are booleans.
    auto upper = import_tsv(*db_, "notes", "id\tflag\n9\tTRUE\n");
    ASSERT_FALSE(upper.has_value());
    EXPECT_EQ(rows("users").size(), 3u);
    EXPECT_TRUE(rows("notes").empty());
    auto unknown = import_tsv(*db_, "ghost", "id\n1\n");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "validation error: unknown table 'ghost'");
}

TEST_F(KitDatabaseOperationsTest, HistoryReads) {
    commit_rows(*db_, "users", {R"({"id": 1, "name": "a"})"});
    auto before = snapshot_epoch(*db_);
    ASSERT_TRUE(before.has_value());
    commit_rows(*db_, "users", {R"({"id": 2, "name": "b"})"});
    auto now = snapshot_epoch(*db_);
    ASSERT_TRUE(now.has_value());
    ASSERT_GT(*now, *before);
    auto current = rows_at_epoch(*db_, "users", *now);
    ASSERT_TRUE(current.has_value()) << current.error().text();
    EXPECT_EQ(shown(*current), rows("users"));
    auto future = rows_at_epoch(*db_, "users", *now + 1);
    ASSERT_FALSE(future.has_value());
    EXPECT_EQ(future.error().message,
              fmt::format("epoch {} is in the future (current committed epoch is {})", *now + 1, *now));
    ASSERT_TRUE(set_history_retention_epochs(*db_, 100).has_value());
    EXPECT_EQ(history_retention_epochs(*db_), 100u);
    EXPECT_LE(earliest_retained_epoch(*db_), *now);
    EXPECT_FALSE(rows_at_epoch(*db_, "ghost", 1).has_value());
}

TEST_F(KitDatabaseOperationsTest, RenameChecksTheKitSideFirst) {
    commit_rows(*db_, "users", {R"({"id": 1, "name": "a"})"});
    auto reserved = rename_table(*db_, "users", "__kit_users");
    ASSERT_FALSE(reserved.has_value());
    EXPECT_EQ(reserved.error().message, "rename_table: names beginning with '__kit_' are reserved for internal tables");
    // The new name is taken in the kit schema: refused before the engine
    // renames anything, so both tables stay readable.
    auto taken = rename_table(*db_, "users", "pairs");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind, KitErrorKind::Integrity);
    EXPECT_EQ(taken.error().message, "rename_table: kit schema has no table 'users' (or 'pairs' already exists)");
    EXPECT_EQ(rows("users").size(), 1u);
    ASSERT_TRUE(rename_table(*db_, "users", "people").has_value());
    EXPECT_EQ(db_->schema().table("users"), nullptr);
    EXPECT_EQ(rows("people").size(), 1u);
    db_.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
    EXPECT_NE((*reopened)->schema().table("people"), nullptr);
}

// When the schema file cannot be published, the engine's table takes its
// old name back, so the kit still knows it.
TEST_F(KitDatabaseOperationsTest, RenameTakesTheEngineBackWhenTheSchemaFileFails) {
    commit_rows(*db_, "users", {R"({"id": 1, "name": "a"})"});
    const std::filesystem::path file = std::filesystem::path(db_path()) / "kit_schema.json";
    ASSERT_TRUE(std::filesystem::remove(file));
    std::filesystem::create_directories(file / "blocker");
    auto failed = rename_table(*db_, "users", "people");
    std::filesystem::remove_all(file);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().text().find("Is a directory"), std::string::npos) << failed.error().text();
    EXPECT_NE(db_->schema().table("users"), nullptr);
    EXPECT_EQ(rows("users").size(), 1u);
    EXPECT_TRUE(core::table_handle(*db_->engine(), "users").has_value());
    EXPECT_FALSE(core::table_handle(*db_->engine(), "people").has_value());
}

TEST_F(KitDatabaseOperationsTest, MaintenanceAndStatistics) {
    commit_rows(*db_, "users", {R"({"id": 1, "name": "a"})"});
    commit_rows(*db_, "users", {R"({"id": 2, "name": "b"})"});
    auto runs = table_run_count(*db_, "users");
    ASSERT_TRUE(runs.has_value());
    auto counted = table_memtable_len(*db_, "users");
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, 2u);
    auto compacted = compact_all(*db_);
    ASSERT_TRUE(compacted.has_value()) << compacted.error().text();
    EXPECT_EQ(compacted->compacted + compacted->skipped, core::catalog_entry_names(*db_->engine()).size());
    auto after = table_run_count(*db_, "users");
    ASSERT_TRUE(after.has_value());
    EXPECT_LE(*after, std::max<uint64_t>(*runs, 1));
    EXPECT_EQ(table_memtable_len(*db_, "users").value_or(0), 2u);
    EXPECT_TRUE(table_page_cache_stats(*db_, "users").has_value());
    EXPECT_TRUE(check(*db_).has_value());
    EXPECT_TRUE(vacuum(*db_).has_value());
    EXPECT_TRUE(gc(*db_).has_value());
    EXPECT_TRUE(analyze(*db_).has_value());
    EXPECT_FALSE(table_run_count(*db_, "ghost").has_value());
}

// A failed table neither stops the pass nor passes for skipped: the pass
// finishes, then reports the first failure with its table.
TEST(KitCompactionPassTest, FirstFailureIsReportedAfterThePass) {
    std::vector<std::string> seen;
    auto result = compaction_pass({"a", "b", "c", "d"}, [&](const std::string& name) -> core::Result<bool> {
        seen.push_back(name);
        if (name == "b") return core::fail(core::Error::other("disk on fire"));
        if (name == "c") return core::fail(core::Error::other("second failure"));
        return name == "a";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("table b"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("disk on fire"), std::string::npos) << result.error().message;
    auto fine = compaction_pass({"a", "d"}, [](const std::string& name) -> core::Result<bool> { return name == "a"; });
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->compacted, 1u);
    EXPECT_EQ(fine->skipped, 1u);
}

TEST_F(KitDatabaseOperationsTest, AnalyticsMessages) {
    commit_rows(*db_, "pairs", {R"({"a": 1, "b": "x", "v": 3})"});
    auto approx_sum = approx_aggregate(*db_, "pairs", ApproxKind::Sum, std::nullopt, 1.96);
    ASSERT_FALSE(approx_sum.has_value());
    EXPECT_EQ(approx_sum.error().message, "approx sum/avg requires a column");
    EXPECT_TRUE(approx_aggregate(*db_, "pairs", ApproxKind::Count, std::nullopt, 1.96).has_value());
    EXPECT_EQ(approx_aggregate(*db_, "pairs", ApproxKind::Sum, std::string("zz"), 1.96).error().message,
              "unknown column 'zz'");

    auto count = incremental_aggregate(*db_, "pairs", AggregateFunc::Count, std::nullopt, std::nullopt);
    ASSERT_TRUE(count.has_value()) << count.error().text();
    EXPECT_EQ(count->value, platform::json::JsonValue(uint64_t{1}));
    EXPECT_EQ(incremental_aggregate(*db_, "pairs", AggregateFunc::Sum, std::nullopt, std::nullopt).error().message,
              "sum/min/max/avg incremental aggregate requires a column");
    EXPECT_EQ(incremental_aggregate(*db_, "pairs", AggregateFunc::Count, std::nullopt,
                                    testing::expr(R"({"eq": [{"column": "v"}, {"literal": {"int": 3}}]})"))
                  .error()
                  .message,
              "filter is not index-translatable for an incremental aggregate");
    EXPECT_EQ(incremental_aggregate(*db_, "notes", AggregateFunc::Count, std::nullopt,
                                    testing::expr(R"({"like": [{"column": "body"}, "a%"]})"))
                  .error()
                  .message,
              "filter has a residual that an incremental aggregate cannot apply exactly");
    auto avg = incremental_aggregate(*db_, "notes", AggregateFunc::Avg, std::string("id"), std::nullopt);
    ASSERT_TRUE(avg.has_value()) << avg.error().text();
    EXPECT_TRUE(avg->value.is_null());
    EXPECT_EQ(incremental_aggregate_key(1, 2, AggregateFunc::Sum, {}),
              incremental_aggregate_key(1, 2, AggregateFunc::Sum, {}));
    EXPECT_NE(incremental_aggregate_key(1, 2, AggregateFunc::Sum, {}),
              incremental_aggregate_key(1, std::nullopt, AggregateFunc::Sum, {}));

    auto none = explain(*db_, "pairs", testing::expr(R"({"eq": [{"column": "v"}, {"literal": {"int": 3}}]})"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->index_accelerated);
    EXPECT_FALSE(none->exact);
    EXPECT_TRUE(none->pushed_conditions.empty());
    auto pk = explain(*db_, "users", testing::expr(R"({"and": [{"eq": [{"column": "id"}, {"literal": {"int": 3}}]},
        {"is_null": {"column": "name"}}]})"));
    ASSERT_TRUE(pk.has_value());
    EXPECT_TRUE(pk->index_accelerated);
    EXPECT_FALSE(pk->exact);
    EXPECT_EQ(pk->pushed_conditions, (std::vector<std::string>{"Pk", "IsNull"}));
    EXPECT_EQ(explain(*db_, "ghost", testing::expr(R"({"and": []})")).error().message, "unknown table 'ghost'");
}

TEST_F(KitDatabaseOperationsTest, SetSimilarity) {
    commit_rows(*db_, "notes", {R"({"id": 1, "tags": ["a"]})", R"({"id": 2, "tags": ["a", "b", "c"]})",
                                R"({"id": 3, "tags": ["x"]})", R"({"id": 4, "tags": "[\"a\", \"b\"]"})",
                                R"({"id": 5, "tags": [5, true]})", R"({"id": 6, "tags": "5"})"});
    auto hits = set_similarity(*db_, "notes", "tags", {"a", "b", "a"}, 10);
    ASSERT_TRUE(hits.has_value()) << hits.error().text();
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ(hits->at(0).row.values.find("id")->as_number()->as_f64(), 4);
    EXPECT_EQ(hits->at(0).similarity, 1.0);
    EXPECT_EQ(hits->at(1).row.values.find("id")->as_number()->as_f64(), 2);
    EXPECT_DOUBLE_EQ(hits->at(1).similarity, 2.0 / 3.0);
    EXPECT_EQ(hits->at(2).row.values.find("id")->as_number()->as_f64(), 1);
    EXPECT_EQ(hits->at(2).similarity, 0.5);
    auto numbers = set_similarity(*db_, "notes", "tags", {"5", "true"}, 10);
    ASSERT_TRUE(numbers.has_value());
    ASSERT_EQ(numbers->size(), 1u);
    EXPECT_EQ(numbers->at(0).row.values.find("id")->as_number()->as_f64(), 5);
    EXPECT_TRUE(set_similarity(*db_, "notes", "tags", {}, 10).value().empty());
    EXPECT_TRUE(set_similarity(*db_, "notes", "tags", {"a"}, 0).value().empty());
    EXPECT_EQ(set_similarity(*db_, "notes", "nope", {"a"}, 1).error().message, "unknown column 'nope' on table 'notes'");
}

// A column its MinHash index covers ranks the index's candidates: the same
// hits, best first, as the whole-table reading gives.
TEST_F(KitDatabaseOperationsTest, SetSimilarityOnAMinHashColumnRanksTheIndexCandidates) {
    Schema schema = notes_schema();
    std::vector<Table> tables = schema.tables();
    for (Table& table : tables) {
        if (table.name != "notes") continue;
        Index minhash;
        minhash.name = "mh_tags";
        minhash.kind = KitIndexKind::MinHash;
        minhash.columns = {"tags"};
        table.indexes.push_back(minhash);
    }
    auto with_index = Schema::from_tables(tables);
    ASSERT_TRUE(with_index.has_value());
    testing::ScratchDir dir;
    auto db = KitDatabase::create(dir.at("db"), *with_index);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    commit_rows(**db, "notes", {R"({"id": 1, "tags": ["a"]})", R"({"id": 2, "tags": ["a", "b", "c"]})",
                                R"({"id": 3, "tags": ["x"]})", R"({"id": 4, "tags": "[\"a\", \"b\"]"})"});
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed" : "in memory");
        if (flushed) ASSERT_TRUE((*db)->flush_table("notes", std::nullopt));
        auto hits = set_similarity(**db, "notes", "tags", {"a", "b"}, 10);
        ASSERT_TRUE(hits.has_value()) << hits.error().text();
        std::vector<std::pair<double, double>> ranked;
        for (const SimilarityHit& hit : *hits) {
            ranked.emplace_back(hit.row.values.find("id")->as_number()->as_f64(), hit.similarity);
        }
        EXPECT_EQ(ranked, (std::vector<std::pair<double, double>>{{4, 1.0}, {2, 2.0 / 3.0}, {1, 0.5}}));
        auto first = set_similarity(**db, "notes", "tags", {"a", "b"}, 1);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->size(), 1u);
    }
}

}  // namespace
}  // namespace rerazuder::kit

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/src/open/open_change_sets.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using IdSet = std::unordered_set<uint64_t>;

TEST(OpenChangeSets, SchemaChangesByEncoding) {
    Catalog catalog;
    catalog.tables = {live_table(1, "a"), live_table(2, "b"), live_table(3, "c")};
    EXPECT_EQ(collect_schema_changes(catalog.tables, catalog), IdSet{});

    std::vector<CatalogEntry> entries = catalog.tables;
    entries[1].schema.columns[0].name = "renamed";
    // Names and states are not compared, only schemas.
    entries[2].name = "other";
    entries[2].state = DroppedTable{4};
    entries.push_back(live_table(9, "only_here"));
    EXPECT_EQ(collect_schema_changes(entries, catalog), IdSet{2});

    // A check nested past the reader's limit cannot be encoded: it differs
    // from an encodable schema, and two such schemas are taken as equal.
    CheckExpr deep = CheckExpr::always_true();
    for (int i = 0; i < 200; ++i) deep = CheckExpr::negate(std::move(deep));
    Catalog unreadable = catalog;
    unreadable.tables[0].schema.constraints.checks.push_back(CheckConstraint{1, "deep", deep});
    EXPECT_EQ(collect_schema_changes(unreadable.tables, catalog), IdSet{1});
    EXPECT_EQ(collect_schema_changes(unreadable.tables, unreadable), IdSet{});
}

TEST(OpenChangeSets, CommittedTruncatesOnly) {
    auto record = [](uint64_t txn, Op::Variant op) { return WalRecord{0, txn, Op{std::move(op)}}; };
    const std::vector<WalRecord> records = {
        record(1, Op::Truncate{10}), record(2, Op::Truncate{20}), record(1, Op::Put{30, {}}),
        record(3, Op::Truncate{10}), record(1, Op::Delete{40, {}}),
    };
    const std::unordered_map<uint64_t, uint64_t> commits = {{1, 0}, {3, 0}};
    IdSet out;
    collect_committed_truncates(std::span(records), commits, out);
    // Transaction 2 never committed; table 10, truncated twice, is held once.
    EXPECT_EQ(out, IdSet{10});

    IdSet none;
    collect_committed_truncates(std::span(records), std::unordered_map<uint64_t, uint64_t>{}, none);
    EXPECT_EQ(none, IdSet{});
}

}  // namespace
}  // namespace rerazuder::core

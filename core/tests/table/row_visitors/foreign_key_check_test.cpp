// The foreign-key check over visible rows: composite keys, violations by
// table, foreign key and row id against a model, missing parents, and the
// statement's limits.

#include <set>

#include <gtest/gtest.h>

#include "core/src/table/row_visitors/foreign_key_check.h"
#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/tests/table/row_visitors/layered_table.h"
#include "core/tests/table/row_visitors/visitor_doubles.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Runs collect_parent_keys and check_child_keys as a statement would, and compares the violations
// and byte counts with results worked out by hand or from a model. For each foreign key the parent
// pass must come first, because the child pass looks its keys up in the set that the parent pass
// filled. That set starts empty for each foreign key, while one ForeignKeyCheck gathers visits,
// bytes and violations across all passes. When a pass stops, visitor_outcome draws the specific
// error from the shared context.
constexpr uint64_t kEpoch = 20;

// Spells out the expected encoding by hand: a four-byte length, then the value with its highest
// byte first. The value 5 becomes 0, 0, 0, 8, seven zero bytes and 5, so each integer takes 12
// bytes.
ByteKey int_key(std::initializer_list<int64_t> values) {
    ByteKey out;
    for (int64_t v : values) {
        out.insert(out.end(), {0, 0, 0, 8});
        for (int shift = 56; shift >= 0; shift -= 8) {
            // Converting to unsigned first keeps the two's complement bits, so -1 becomes eight
            // bytes of 255.
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
        }
    }
    return out;
}

TEST(ForeignKeyCompositeKeyTest, CaseTable) {
    Row row;
    row.columns = {{1, Value::int64(5)}, {2, Value::int64(-1)}, {3, Value::null()}, {4, Value::bytes({7, 8})}};
    struct Case {
        const char* name;
        std::vector<uint16_t> columns;
        std::optional<ByteKey> expected;
    };
    // An empty column list gives an empty key, which is not the same as no key. One null or absent
    // column makes the whole key incomplete, whatever the other columns hold. The key follows the
    // order of the list, not the order of the row's columns.
    const Case cases[] = {
        {"empty list", {}, ByteKey{}},
        {"one column", {1}, int_key({5})},
        {"list order", {2, 1}, int_key({-1, 5})},
        {"bytes", {4}, ByteKey{0, 0, 0, 2, 7, 8}},
        {"null column", {1, 3}, std::nullopt},
        {"missing column", {1, 9}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = encode_fk_composite_key(row, c.columns);
        // There are two layers: the outer result reports an error such as an oversized key, and
        // the inner optional is empty for an incomplete key.
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(*key, c.expected);
    }
    EXPECT_EQ(*encode_fk_composite_key(Row{}, std::vector<uint16_t>{1}), std::nullopt);

    Row large;
    // The length prefix takes four bytes, so this value fills the limit exactly. The boolean then
    // needs four more for its prefix and one for itself, which makes the request the limit plus 5.
    large.columns[1] = Value::bytes(std::vector<uint8_t>(kFkCompositeKeyByteLimit - 4, 0));
    large.columns[2] = Value::boolean(true);
    EXPECT_TRUE(encode_fk_composite_key(large, std::vector<uint16_t>{1}));
    auto over = encode_fk_composite_key(large, std::vector<uint16_t>{1, 2});
    ASSERT_FALSE(over);
    const Error& error = over.error().core_error();
    EXPECT_STREQ(error.static_text(), "foreign key check composite key bytes");
    EXPECT_EQ(error.requested(), kFkCompositeKeyByteLimit + 5);
    EXPECT_EQ(error.limit(), kFkCompositeKeyByteLimit);
}

// The statement around the visitors: per child table and per foreign key, a
// fresh parent key set, the parent pass when the parent exists, then the
// child pass.
struct CheckedTable {
    std::string name;
    const TableEngine* table;
};

QueryResult<void> check_foreign_keys(const std::vector<CheckedTable>& children,
                                     const std::map<std::string, const TableEngine*>& parents,
                                     VisibleRowVisitorContext& context, ForeignKeyCheck& check) {
    for (const CheckedTable& child : children) {
        for (const ForeignKey& fk : child.table->schema().constraints.foreign_keys) {
            // The key set must not outlive one foreign key. Keys left from another parent would
            // hide violations.
            ForeignKeyParents keys;
            auto parent = parents.find(fk.ref_table);
            // With no parent table the set stays empty and parent_exists stays false, so each
            // complete child key becomes a violation.
            if (parent != parents.end()) {
                keys.parent_exists = true;
                auto scanned = collect_parent_keys(*parent->second, {{}, kEpoch}, nullptr, context, fk, check, keys);
                // The outcome is checked before the child pass, since a parent set that was cut
                // short would report violations that do not exist.
                if (auto outcome = visitor_outcome(context, scanned); !outcome) return outcome;
            }
            auto scanned = check_child_keys(*child.table, child.name, {{}, kEpoch}, nullptr, context, fk, check, keys);
            if (auto outcome = visitor_outcome(context, scanned); !outcome) return outcome;
        }
    }
    return {};
}

ForeignKey fk(uint16_t id, uint16_t column, std::string ref_table, uint16_t ref_column) {
    ForeignKey out;
    out.id = id;
    out.name = "fk" + std::to_string(id);
    out.columns = {column};
    out.ref_table = std::move(ref_table);
    out.ref_columns = {ref_column};
    return out;
}

TEST(ForeignKeyCheckTest, ViolationsComeByTableThenForeignKeyThenRowIdAsTheModelSays) {
    LayeredTable parent(21, 120, 400);
    LayeredTable child_a(22, 200, 400);
    LayeredTable child_b(23, 150, 400);
    // child_a: value -> parent value, then key -> parent value; child_b: value -> a missing table.
    child_a.fixture.table.mutable_identity(table_internal).schema.constraints.foreign_keys = {fk(1, 2, "p", 2), fk(2, 1, "p", 2)};
    child_b.fixture.table.mutable_identity(table_internal).schema.constraints.foreign_keys = {fk(1, 2, "gone", 2)};

    std::set<int64_t> parent_values;
    for (const Row& row : parent.visible_at(kEpoch)) parent_values.insert(row.columns.at(2).as_int64());
    std::vector<ForeignKeyViolation> expected;
    // Column 2 belongs to foreign key 1 and column 1 to foreign key 2, so this order matches the
    // order in which the keys are declared.
    for (uint16_t column : {2, 1}) {
        for (const Row& row : child_a.visible_at(kEpoch)) {
            if (!parent_values.contains(row.columns.at(column).as_int64())) {
                expected.push_back({"a", row.row_id.value, "p", column == 2 ? 1u : 2u});
            }
        }
    }
    // The parent table is missing, so all visible rows of child_b are expected, with no comparison
    // of values.
    for (const Row& row : child_b.visible_at(kEpoch)) expected.push_back({"b", row.row_id.value, "gone", 1});

    FakeQuery query;
    VisibleRowVisitorContext context{nullptr, query};
    ForeignKeyCheck check;
    auto done = check_foreign_keys({{"a", &child_a.table()}, {"b", &child_b.table()}}, {{"p", &parent.table()}},
                                   context, check);
    ASSERT_TRUE(done) << done.error().message();
    // Guards against data so regular that hardly any violation would be left to compare.
    ASSERT_GT(expected.size(), 150u);
    EXPECT_EQ(check.violations, expected);
    // The parent and child_a are scanned twice, once for each of child_a's foreign keys. child_b
    // is scanned once and has no parent pass.
    const uint64_t visits = 2 * (parent.visible_at(kEpoch).size() + child_a.visible_at(kEpoch).size()) +
                            child_b.visible_at(kEpoch).size();
    EXPECT_EQ(check.row_visits, visits);
    // Each visited row yields one integer key of 12 bytes.
    EXPECT_EQ(check.total_key_bytes, 12 * visits);
    // The charge depends on the two table names: "a" and "p" give 2 * (1 + 64 + 1) = 132 per
    // violation, while "b" and "gone" give 2 * (1 + 64 + 4) = 138.
    EXPECT_EQ(check.output_bytes, 2 * (1 + 64 + 1) * (expected.size() - child_b.visible_at(kEpoch).size()) +
                                      2 * (1 + 64 + 4) * child_b.visible_at(kEpoch).size());
}

TEST(ForeignKeyCheckTest, IncompleteKeysAreNeverReportedAndAddNoParentKey) {
    TableFixture parent, child;
    put_cells(parent.table, 1, 1, {{2, Value::int64(10)}});
    put_cells(parent.table, 2, 1, {{2, Value::null()}});
    // This row has column 1 but not the referenced column 2, so it is incomplete just like the
    // null above it.
    put_cells(parent.table, 3, 1, {{1, Value::int64(3)}});
    put_cells(parent.table, 4, 1, {{2, Value::int64(10)}});  // a duplicate key
    put_cells(child.table, 1, 1, {{2, Value::int64(10)}});
    put_cells(child.table, 2, 1, {{2, Value::null()}});
    put_cells(child.table, 3, 1, {});
    put_cells(child.table, 4, 1, {{2, Value::int64(11)}});
    const ForeignKey key = fk(3, 2, "p", 2);
    FakeQuery query;
    VisibleRowVisitorContext context{nullptr, query};
    ForeignKeyCheck check;
    // The parent is marked as existing by hand, because this test calls the two passes directly
    // and not through check_foreign_keys.
    ForeignKeyParents parents{{}, 0, true};
    ASSERT_TRUE(collect_parent_keys(parent.table, {{}, 1}, nullptr, context, key, check, parents));
    EXPECT_EQ(parents.keys, (std::unordered_set<ByteKey, ByteKeyHash>{int_key({10})}));
    EXPECT_EQ(parents.key_bytes, 12u + 40u);      // the duplicate is charged once here
    EXPECT_EQ(check.total_key_bytes, 2 * 12u);  // and every time here
    // Rows without a complete key still count as visits, and the child pass adds its four to the
    // same counter.
    EXPECT_EQ(check.row_visits, 4u);
    ASSERT_TRUE(check_child_keys(child.table, "c", {{}, 1}, nullptr, context, key, check, parents));
    // Only child row 4 is reported: row 1 finds its key 10, and rows 2 and 3 have no complete key.
    EXPECT_EQ(check.violations, (std::vector<ForeignKeyViolation>{{"c", 4, "p", 3}}));
    EXPECT_EQ(check.row_visits, 8u);
}

// The statement's counters start just under each limit: the step that
// reaches a limit is taken, the one past it fails and leaves the counter.
TEST(ForeignKeyCheckTest, StatementLimits) {
    // The two parent keys differ, so both are charged to the key set. In the child cases the set
    // stays empty, so rows 5 and 6 both count as violations.
    TableFixture parent, child;
    put_cells(parent.table, 1, 1, {{2, Value::int64(1)}});
    put_cells(parent.table, 2, 1, {{2, Value::int64(2)}});
    put_cells(child.table, 1, 1, {{2, Value::int64(5)}});
    put_cells(child.table, 2, 1, {{2, Value::int64(6)}});
    const ForeignKey key = fk(1, 2, "p", 2);
    const uint64_t output_row = 2 * (1 + 64 + 1);
    struct Case {
        const char* resource;
        bool parent_pass;
        std::function<void(ForeignKeyCheck&, ForeignKeyParents&)> preset;
        uint64_t requested;
        uint64_t limit;
    };
    // In each case the first row brings the counter exactly to its limit and the second asks for
    // more. With parent key bytes preset to the limit minus 52, row 1 adds 12 + 40 and reaches it,
    // and row 2 requests the limit plus 52.
    const Case cases[] = {
        {"foreign key check row visits", true,
         [](ForeignKeyCheck& c, ForeignKeyParents&) { c.row_visits = kFkCheckRowVisitLimit - 1; },
         kFkCheckRowVisitLimit + 1, kFkCheckRowVisitLimit},
        {"foreign key check row visits", false,
         [](ForeignKeyCheck& c, ForeignKeyParents&) { c.row_visits = kFkCheckRowVisitLimit - 1; },
         kFkCheckRowVisitLimit + 1, kFkCheckRowVisitLimit},
        {"foreign key check total key bytes", true,
         [](ForeignKeyCheck& c, ForeignKeyParents&) { c.total_key_bytes = kFkCheckTotalKeyByteLimit - 12; },
         kFkCheckTotalKeyByteLimit + 12, kFkCheckTotalKeyByteLimit},
        {"foreign key check parent key bytes", true,
         [](ForeignKeyCheck&, ForeignKeyParents& p) { p.key_bytes = kFkCheckParentKeyByteLimit - 52; },
         kFkCheckParentKeyByteLimit + 52, kFkCheckParentKeyByteLimit},
        {"foreign key check violations", false,
         [](ForeignKeyCheck& c, ForeignKeyParents&) { c.violations.resize(kFkCheckViolationLimit - 1); },
         kFkCheckViolationLimit + 1, kFkCheckViolationLimit},
        {"foreign key check output bytes", false,
         [&](ForeignKeyCheck& c, ForeignKeyParents&) { c.output_bytes = kFkCheckOutputByteLimit - output_row; },
         kFkCheckOutputByteLimit + output_row, kFkCheckOutputByteLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        FakeQuery query;
        VisibleRowVisitorContext context{nullptr, query};
        ForeignKeyCheck check;
        ForeignKeyParents parents{{}, 0, true};
        c.preset(check, parents);
        // The copy is taken after the preset, so the final check compares against the violations
        // that the preset put in.
        const ForeignKeyCheck before = check;
        const SnapshotStamp at{{}, 1};
        auto scanned = c.parent_pass ? collect_parent_keys(parent.table, at, nullptr, context, key, check, parents)
                                     : check_child_keys(child.table, "c", at, nullptr, context, key, check, parents);
        ASSERT_FALSE(scanned);
        auto outcome = visitor_outcome(context, scanned);
        ASSERT_FALSE(outcome);
        const Error& error = outcome.error().core_error();
        EXPECT_STREQ(error.static_text(), c.resource);
        EXPECT_EQ(error.requested(), c.requested);
        EXPECT_EQ(error.limit(), c.limit);
        EXPECT_EQ(context.rows_seen, 2u);  // the first row reached the limit
        // The child pass records the first row's violation and stops before recording the second,
        // whichever limit ended it.
        EXPECT_EQ(check.violations.size(), before.violations.size() + (c.parent_pass ? 0 : 1));
    }
}

}  // namespace
}  // namespace rerazuder::core::testing

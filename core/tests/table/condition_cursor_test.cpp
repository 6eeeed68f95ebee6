// Condition reads through open_cursor against a model of the newest live
// versions: whichever road the read takes (a look-up per candidate, the
// pages of a lone run of single versions, the merging cursors), it returns
// exactly the rows the model keeps, with their newest values.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

SnapshotStamp read_at(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

// (row id, value) of every row the read returned, by row id: the merging
// cursors promise no order.
std::vector<std::pair<uint64_t, int64_t>> read_rows(const TableEngine& table, const QueryCondition& condition,
                                                    uint64_t epoch) {
    auto resolver = table_condition_resolver();
    auto read = open_cursor(table, *resolver, {condition}, std::vector<uint16_t>{1, 2}, read_at(epoch));
    EXPECT_TRUE(read) << describe(read.error());
    if (!read || !*read) return {};
    const ColumnSet& columns = **read;
    EXPECT_EQ(columns.size(), 2u);
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (std::size_t i = 0; i < columns[0].second.rows(); ++i) {
        const auto key = columns[0].second.get(i);
        const auto value = columns[1].second.get(i);
        out.emplace_back(key ? static_cast<uint64_t>(key->as_int64()) : 0, value ? value->as_int64() : -1);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Per row id its newest version at or before `epoch`: none for a deletion.
using Model = std::map<uint64_t, std::map<uint64_t, std::optional<int64_t>>>;

std::vector<std::pair<uint64_t, int64_t>> expected_rows(const Model& model, int64_t lo, int64_t hi, uint64_t epoch) {
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (const auto& [id, versions] : model) {
        auto it = versions.upper_bound(epoch);
        if (it == versions.begin()) continue;
        const std::optional<int64_t>& value = std::prev(it)->second;
        if (value && lo <= *value && *value <= hi) out.emplace_back(id, *value);
    }
    return out;
}

TEST(ConditionCursor, ALoneRunOfSingleVersionsIsNotReadAloneBesideANewerRun) {
    TableFixture f;
    std::vector<V> first;
    for (uint64_t id = 1; id <= 40; ++id) first.push_back({id, 1, static_cast<int64_t>(10 * id)});
    f.in_new_run(first, 1);
    f.in_new_run({{5, 2, 7}, {41, 2, 410}, {42, 2, 420}}, 2);
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 2u);
    auto run = kept_table_run(f.table, f.table.mutable_files(table_internal).run_refs.front().run_id);
    ASSERT_TRUE(run);
    // A flush of single live versions writes a run of that kind.
    EXPECT_TRUE(run_has_one_live_version_per_row(**run));

    const auto rows = read_rows(f.table, Q{Q::IsNotNull{2}}, 2);
    ASSERT_EQ(rows.size(), 42u);
    EXPECT_EQ(rows[4], std::make_pair(uint64_t{5}, int64_t{7}));
    EXPECT_EQ(rows.back(), std::make_pair(uint64_t{42}, int64_t{420}));
}

TEST(ConditionCursor, EveryRoadReturnsTheModelsRows) {
    std::mt19937_64 rng(5);
    // Rounds 6 to 8 keep every version in the memtable, where a request
    // for a slice of the rows walks that slice, jumping over the gaps.
    for (int round = 0; round < 9; ++round) {
        TableFixture f;
        Model model;
        uint64_t epoch = 0;
        constexpr uint64_t kRows = 400;
        // Runs, then the mutable run, then the memtable, each with updates
        // and deletions of rows placed before; some tables keep one run only.
        auto batch = [&](bool fresh_rows) {
            ++epoch;
            std::vector<V> versions;
            for (uint64_t id = 1; id <= kRows; ++id) {
                const bool exists = model.contains(id);
                if (fresh_rows ? exists : (!exists || rng() % 5 != 0)) continue;
                std::optional<int64_t> value = static_cast<int64_t>(rng() % 1000);
                if (!fresh_rows && rng() % 4 == 0) value.reset();
                versions.push_back({id, epoch, value});
                model[id][epoch] = value;
            }
            return versions;
        };
        if (round >= 6) {
            f.in_memtable(batch(true));
            f.in_memtable(batch(false));
            f.in_memtable(batch(false));
        } else {
            f.in_new_run(batch(true), epoch);
        }
        if (round < 6 && round % 2 == 1) {
            f.in_new_run(batch(false), epoch);
            f.in_mutable_run(batch(false));
            f.in_memtable(batch(false));
        }
        for (const auto& [lo, hi] : std::vector<std::pair<int64_t, int64_t>>{{0, 999}, {100, 109}, {500, 500}, {0, 300}, {0, 60}}) {
            for (uint64_t at : {epoch, uint64_t{1}}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " range " << lo << ".." << hi << " at " << at);
                EXPECT_EQ(read_rows(f.table, Q{Q::Range{2, lo, hi}}, at), expected_rows(model, lo, hi, at));
            }
        }
    }
}

// A range over the primary key, whose rows the memtable's key order names:
// with every version in the memtable the resolution hands its versions on
// to the read; with runs or a mutable run beside it the read looks them up.
// Either way, exactly the model's live rows in the range at the read point.
TEST(ConditionCursor, AKeyRangeReturnsTheModelsRowsWhereverItsVersionsLie) {
    std::mt19937_64 rng(38);
    for (int round = 0; round < 6; ++round) {
        TableFixture f(true);
        Model model;
        uint64_t epoch = 0;
        constexpr uint64_t kRows = 300;
        auto batch = [&](bool fresh_rows) {
            ++epoch;
            std::vector<V> versions;
            for (uint64_t id = 1; id <= kRows; ++id) {
                const bool exists = model.contains(id);
                if (fresh_rows ? (exists || rng() % 3 == 0) : (!exists || rng() % 4 != 0)) continue;
                std::optional<int64_t> value = static_cast<int64_t>(rng() % 1000);
                if (!fresh_rows && rng() % 3 == 0) value.reset();
                versions.push_back({id, epoch, value});
                model[id][epoch] = value;
            }
            return versions;
        };
        if (round >= 4) {
            const std::vector<V> first = batch(true);
            f.in_new_run(first, epoch);
        }
        if (round == 5) f.in_mutable_run(batch(false));
        f.in_memtable(batch(true));
        f.in_memtable(batch(false));
        f.in_memtable(batch(false));
        for (const auto& [lo, hi] :
             std::vector<std::pair<int64_t, int64_t>>{{0, 1000}, {1, 1}, {50, 120}, {299, 400}, {7, 6}}) {
            for (uint64_t at : {epoch, epoch - 1, uint64_t{1}}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " keys " << lo << ".." << hi << " at " << at);
                std::vector<std::pair<uint64_t, int64_t>> expected;
                for (const auto& [id, versions] : model) {
                    auto it = versions.upper_bound(at);
                    if (it == versions.begin() || static_cast<int64_t>(id) < lo || static_cast<int64_t>(id) > hi) continue;
                    if (const std::optional<int64_t>& value = std::prev(it)->second) expected.emplace_back(id, *value);
                }
                EXPECT_EQ(read_rows(f.table, Q{Q::Range{1, lo, hi}}, at), expected);
            }
        }
    }
}

// A range's rows from the memtable are read by the cells they hold: a cell
// missing, one of a column the projection leaves out, or one more than the
// projection names never moves another column's value into its place.
TEST(ConditionCursor, AKeyRangeReadsEachInMemoryRowByItsOwnCells) {
    TableFixture f(true);
    const std::vector<ColumnMap> rows = {
        {{1, Value::int64(1)}, {2, Value::int64(10)}},
        {{1, Value::int64(2)}},
        {{1, Value::int64(3)}, {3, Value::int64(30)}},
        {{1, Value::int64(4)}, {2, Value::int64(40)}, {3, Value::int64(41)}},
        {{0, Value::int64(7)}, {1, Value::int64(5)}},
        {{0, Value::int64(8)}, {1, Value::int64(6)}, {2, Value::int64(60)}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RowVersion version;
        version.row.row_id = RowId{i + 1};
        version.row.committed_epoch = 1;
        version.row.columns = rows[i];
        f.table.place_in_memtable(std::move(version));
    }
    const std::vector<std::pair<uint64_t, int64_t>> expected = {{1, 10}, {2, -1}, {3, -1}, {4, 40}, {5, -1}, {6, 60}};
    EXPECT_EQ(read_rows(f.table, Q{Q::Range{1, 1, 6}}, 1), expected);
}

// A point read by the primary key against the model: with every row in runs
// it reads the row straight from the run location the key index names; with
// later versions in the mutable run and the memtable (rounds 6 on) from the
// version the index lookup proved. Updates and deletions in later stores,
// older read points (with and without commit timestamps), a missing key, and
// an index entry naming a row that no longer carries its key (the read falls
// back to the scan and still finds the key's row). An answer served by the
// index counts one hit, a fallback none.
TEST(ConditionCursor, APointReadByKeyReturnsTheModelsRowWhereverItsVersionsLie) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 10; ++round) {
        TableFixture f(true);
        Model model;
        uint64_t epoch = 0;
        constexpr uint64_t kRows = 120;
        const bool stamped = round % 2 == 0;
        auto batch = [&](bool fresh_rows) {
            ++epoch;
            std::vector<V> versions;
            for (uint64_t id = 1; id <= kRows; ++id) {
                const bool exists = model.contains(id);
                if (fresh_rows ? exists : (!exists || rng() % 3 != 0)) continue;
                std::optional<int64_t> value = static_cast<int64_t>(rng() % 1000);
                if (!fresh_rows && rng() % 4 == 0) value.reset();
                std::optional<types::HlcTimestamp> ts;
                if (stamped) ts = types::HlcTimestamp{epoch * 10, 0, 0};
                versions.push_back({id, epoch, value, ts});
                model[id][epoch] = value;
            }
            return versions;
        };
        f.in_new_run(batch(true), epoch);
        const bool in_memory = round >= 6;
        for (int later = 0; later < (in_memory ? round - 6 : round / 2); ++later) {
            const std::vector<V> versions = batch(false);
            f.in_new_run(versions, epoch);
        }
        if (in_memory) {
            // Round 6 keeps the mutable run empty, round 7 the memtable.
            if (round != 6) f.in_mutable_run(batch(false));
            if (round != 7) f.in_memtable(batch(false));
            if (round == 9) f.in_memtable(batch(false));
        }
        for (uint64_t id = 1; id <= kRows; ++id) {
            f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(id))), id);
        }
        // Key 7's entry names row 8, which carries key 8.
        f.table.place_primary_key(value_key_bytes(Value::int64(7)), 8);
        ASSERT_EQ(in_memory_version_count(f.table) != 0, in_memory);
        const uint64_t hits_before = f.table.services().pk_lookup_counters->index_hits();
        for (uint64_t at : std::set<uint64_t>{epoch, std::max<uint64_t>(epoch - 1, 1), 1}) {
            for (uint64_t id = 0; id <= kRows + 1; ++id) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " key " << id << " at " << at);
                std::vector<std::pair<uint64_t, int64_t>> expected;
                if (auto row = model.find(id); row != model.end()) {
                    auto it = row->second.upper_bound(at);
                    if (it != row->second.begin() && std::prev(it)->second) expected.emplace_back(id, *std::prev(it)->second);
                }
                const uint64_t hits = f.table.services().pk_lookup_counters->index_hits();
                const uint64_t fallbacks = f.table.services().pk_lookup_counters->fallbacks();
                EXPECT_EQ(read_rows(f.table, Q{Q::Pk{value_key_bytes(Value::int64(static_cast<int64_t>(id)))}}, at),
                          expected);
                const uint64_t new_hits = f.table.services().pk_lookup_counters->index_hits() - hits;
                const uint64_t new_fallbacks = f.table.services().pk_lookup_counters->fallbacks() - fallbacks;
                EXPECT_EQ(new_hits + new_fallbacks, 1u);
                if (id == 7 || expected.empty()) EXPECT_EQ(new_hits, 0u);
            }
        }
        // The index served most reads (every live row but key 7's).
        EXPECT_GT(f.table.services().pk_lookup_counters->index_hits() - hits_before, kRows / 2);
    }
}

// Reads the table once more, through open_cursor, while it resolves a key
// condition, then checks that the projection it was handed for the outer
// read is still the one it was handed.
class NestedReadResolver final : public ConditionResolver {
public:
    Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                       const SnapshotStamp& at) const override {
        return inner_->condition_row_ids(table, condition, at);
    }
    Result<std::optional<ColumnSet>> primary_key_columns(const TableEngine& table, const QueryCondition& condition,
                                                         std::span<const ProjectedColumn> projected,
                                                         const SnapshotStamp& at) const override {
        std::vector<uint16_t> before;
        for (const ProjectedColumn& column : projected) before.push_back(column.column_id);
        auto nested = open_cursor(table, *inner_, {condition}, std::nullopt, at);
        EXPECT_TRUE(nested && *nested);
        if (nested && *nested) nested_columns = (**nested).size();
        std::vector<uint16_t> after;
        for (const ProjectedColumn& column : projected) after.push_back(column.column_id);
        EXPECT_EQ(after, before);
        return inner_->primary_key_columns(table, condition, projected, at);
    }

    mutable std::size_t nested_columns = 0;

private:
    std::shared_ptr<const ConditionResolver> inner_ = table_condition_resolver();
};

// A read made while another read on the same thread resolves its conditions
// keeps its own projection, and leaves the outer one's as it was.
TEST(ConditionCursor, AReadNestedInAResolutionKeepsEachReadsProjection) {
    TableFixture f(true);
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}}, 1);
    for (uint64_t id = 1; id <= 3; ++id) {
        f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(id))), id);
    }
    const NestedReadResolver resolver;
    for (const std::optional<std::vector<uint16_t>>& projection :
         {std::optional<std::vector<uint16_t>>(std::vector<uint16_t>{2}), std::optional<std::vector<uint16_t>>()}) {
        auto read = open_cursor(f.table, resolver, {Q{Q::Pk{value_key_bytes(Value::int64(2))}}}, projection,
                                read_at(1));
        ASSERT_TRUE(read && *read);
        const std::size_t expected = projection ? 1 : f.table.schema().columns.size();
        ASSERT_EQ((**read).size(), expected);
        EXPECT_EQ((**read).front().second.rows(), 1u);
        EXPECT_EQ(resolver.nested_columns, f.table.schema().columns.size());
    }
    // An ordinary read after them reads as before.
    EXPECT_EQ(read_rows(f.table, Q{Q::Pk{value_key_bytes(Value::int64(3))}}, 1),
              (std::vector<std::pair<uint64_t, int64_t>>{{3, 30}}));
}

// A key read answers the projection it was asked for, column by column in
// its order, however many columns it names (a few are held in place, more
// on the heap); an id the schema lacks reads as null.
TEST(ConditionCursor, APointReadAnswersItsProjectionInOrderAtAnyWidth) {
    TableFixture f(true);
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}}, 1);
    for (uint64_t id = 1; id <= 3; ++id) {
        f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(id))), id);
    }
    constexpr uint16_t kMissing = 99;
    ASSERT_EQ(f.table.schema().find_column(kMissing), nullptr);
    auto resolver = table_condition_resolver();
    for (std::size_t width : {1u, 7u, 8u, 9u, 13u}) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        std::vector<uint16_t> ids;
        for (std::size_t i = 0; i < width; ++i) ids.push_back(i % 3 == 0 ? 2 : (i % 3 == 1 ? 1 : kMissing));
        auto read = open_cursor(f.table, *resolver, {Q{Q::Pk{value_key_bytes(Value::int64(2))}}}, ids, read_at(1));
        ASSERT_TRUE(read && *read);
        const ColumnSet& columns = **read;
        ASSERT_EQ(columns.size(), width);
        for (std::size_t i = 0; i < width; ++i) {
            EXPECT_EQ(columns[i].first, ids[i]);
            ASSERT_EQ(columns[i].second.rows(), 1u);
            const std::optional<Value> cell = columns[i].second.get(0);
            if (ids[i] == kMissing) {
                EXPECT_FALSE(cell);
            } else {
                ASSERT_TRUE(cell);
                EXPECT_EQ(cell->as_int64(), ids[i] == 1 ? 2 : 20);
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing

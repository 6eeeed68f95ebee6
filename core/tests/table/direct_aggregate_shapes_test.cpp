// The direct column aggregate against the row-by-row fold of the visible
// rows, over tables of every shape the direct paths tell apart: rows only in
// memory, only in runs (one run seen whole, one seen in part, two runs),
// both, with newer versions, tombstones, null cells and sums past 64 bits,
// each read at several read points with and without commit timestamps.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/table_internals.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

using F = AggregateFunction;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One version: a value, a null cell (`null`), or a tombstone (`deleted`).
struct Cell {
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    int64_t value = 0;
    bool null = false;
    bool deleted = false;
    bool tombstone_cells = false;  // a tombstone carrying the cells before it, as a deletion writes one
};

types::HlcTimestamp ts_of(uint64_t epoch) { return types::HlcTimestamp{epoch * 10, 0, 0}; }

RowVersion version(const Cell& c) {
    RowVersion out;
    out.row.row_id = RowId{c.row_id};
    out.row.committed_epoch = c.epoch;
    out.row.deleted = c.deleted;
    if (!c.deleted || c.tombstone_cells) {
        out.row.columns[1] = Value::int64(static_cast<int64_t>(c.row_id));
        out.row.columns[2] = c.null ? Value::null() : Value::int64(c.value);
    }
    out.commit_ts = ts_of(c.epoch);
    return out;
}

// Where each group of versions goes, in order.
enum class Store { Run, Memtable, MutableRun };

struct Group {
    Store store;
    std::vector<Cell> cells;
    uint64_t run_epoch = 0;  // a run's creation epoch
};

struct Shape {
    std::string name;
    std::vector<Group> groups;
};

void place(TableFixture& f, const Group& group) {
    if (group.store == Store::Memtable) {
        for (const Cell& c : group.cells) f.table.place_in_memtable(version(c));
        return;
    }
    Memtable staging;
    for (const Cell& c : group.cells) memtable_put(staging, version(c));
    f.table.place_in_mutable_run(memtable_drain(staging));
    if (group.store == Store::MutableRun) return;
    auto flushed = flush_mutable_run(f.table, group.run_epoch);
    ASSERT_TRUE(flushed) << describe(flushed.error());
}

// The live rows at the newest read point: what the table's counters hold.
uint64_t live_rows(const std::vector<Group>& groups) {
    std::map<uint64_t, std::pair<uint64_t, bool>> newest;  // row id: epoch, deleted
    for (const Group& group : groups) {
        for (const Cell& c : group.cells) {
            auto [it, fresh] = newest.try_emplace(c.row_id, c.epoch, c.deleted);
            if (!fresh && c.epoch >= it->second.first) it->second = {c.epoch, c.deleted};
        }
    }
    uint64_t n = 0;
    for (const auto& [id, state] : newest) n += state.second ? 0 : 1;
    return n;
}

class NoSearch final : public ConditionResolver {
public:
    Result<RowIdSet> condition_row_ids(const TableEngine&, const QueryCondition&, const SnapshotStamp&) const override {
        return fail(Error::other("no search in this test"));
    }
};

std::vector<Shape> shapes() {
    const std::vector<Cell> first = {{1, 1, 5}, {2, 1, -3}, {3, 1, 0, true}, {4, 1, 40}, {5, 1, 7}};
    const std::vector<Cell> newer = {{2, 3, 30}, {4, 3, 0, false, true}, {6, 3, 0, true}, {7, 3, -8}};
    const std::vector<Cell> huge = {{1, 1, kMax}, {2, 1, kMax}, {3, 2, kMax}, {4, 2, kMin}, {5, 2, kMax}};
    // More rows than one batch of the memtable's column reads holds, some
    // null, some deleted later.
    std::vector<Cell> many;
    for (uint64_t id = 1; id <= 9000; ++id) {
        many.push_back({id, 1, static_cast<int64_t>(id) * 3 - 500, id % 7 == 0});
        if (id % 10 == 0) many.push_back({id, 2, 0, false, true});
    }
    // The same written in no order, the tombstones carrying the cells they
    // delete: the memtable's tree then buffers versions in its nodes
    // instead of taking them leaf after leaf.
    std::vector<Cell> scattered = many;
    for (Cell& c : scattered) {
        if (!c.deleted) continue;
        c.tombstone_cells = true;
        c.value = static_cast<int64_t>(c.row_id) * 3 - 500;
    }
    std::mt19937_64 rng(104);
    std::shuffle(scattered.begin(), scattered.end(), rng);
    // One commit's rows, in a run that a read point of the same epoch with
    // an older timestamp does not see row by row.
    std::vector<Cell> one_commit = first;
    for (Cell& c : one_commit) c.epoch = 2;
    return {
        {"memtable only", {{Store::Memtable, first}, {Store::Memtable, newer}}},
        {"one run of one later commit", {{Store::Run, one_commit, 2}}},
        {"mutable run and memtable", {{Store::MutableRun, first}, {Store::Memtable, newer}}},
        {"one run", {{Store::Run, first, 1}}},
        {"one run of two epochs", {{Store::Run, huge, 2}}},
        {"one run with versions and tombstones", {{Store::Run, [&] {
                                                      std::vector<Cell> all = first;
                                                      all.insert(all.end(), newer.begin(), newer.end());
                                                      return all;
                                                  }(),
                                                  3}}},
        {"one run under the memtable", {{Store::Run, first, 1}, {Store::Memtable, newer}}},
        {"two runs", {{Store::Run, first, 1}, {Store::Run, newer, 3}}},
        {"two runs under the memtable",
         {{Store::Run, first, 1}, {Store::Run, {{1, 2, kMax}, {8, 2, kMax}}, 2}, {Store::Memtable, newer}}},
        {"past 64 bits in memory", {{Store::Memtable, huge}}},
        {"many rows in memory", {{Store::Memtable, many}}},
        {"many rows in memory written in no order", {{Store::Memtable, scattered}}},
        {"past 64 bits in runs and memory", {{Store::Run, huge, 2}, {Store::Memtable, {{6, 3, kMax}}}}},
        {"only tombstones and nulls", {{Store::Run, {{1, 1, 0, true}}, 1}, {Store::Memtable, {{1, 2, 0, false, true}}}}},
    };
}

std::string describe_value(const AggregateValue& v) {
    return std::to_string(static_cast<int>(v.kind)) + " count " + std::to_string(v.count) + " value " +
           std::to_string(v.int_value) + " sum " +
           std::to_string(static_cast<int64_t>(v.int_sum)) + " hi " +
           std::to_string(static_cast<int64_t>(v.int_sum >> 64)) + " float " + std::to_string(v.float_value);
}

TEST(DirectAggregateShapes, AnswersAsTheRowFoldAtEveryReadPoint) {
    const F functions[] = {F::Sum, F::Count, F::Min, F::Max, F::Avg};
    for (const Shape& shape : shapes()) {
        TableFixture f;
        for (const Group& group : shape.groups) place(f, group);
        f.table.mutable_counters(table_internal).row_count = live_rows(shape.groups);
        NoSearch resolver;
        TableDirectAggregates direct(f.table, resolver);
        // Read points with no timestamp, with the epoch's own, and with an
        // older one than the epoch's (rows of the read epoch left out by
        // their timestamps; only the folds, which statistics never answer).
        for (uint64_t epoch = 0; epoch <= 4; ++epoch) {
            for (const int stamp : {0, 1, 2}) {
                const bool with_ts = stamp != 0;
                const SnapshotStamp at{with_ts ? ts_of(stamp == 1 ? epoch : epoch - 1) : types::HlcTimestamp{}, epoch};
                if (stamp == 2 && epoch == 0) continue;
                for (const std::optional<uint16_t> column : {std::optional<uint16_t>(2), std::optional<uint16_t>()}) {
                    for (const F function : functions) {
                        if (!column && function != F::Count) continue;
                        if (stamp == 2 && (!column || function != F::Sum)) continue;
                        const std::string where = shape.name + " at epoch " + std::to_string(epoch) +
                                                  (with_ts ? " with ts" : "") + (stamp == 2 ? " older" : "") + (column ? "" : " no column") +
                                                  " function " + std::to_string(static_cast<int>(function));
                        auto expected = aggregate_visible_rows(f.table, resolver, {}, column, function, at, nullptr);
                        ASSERT_TRUE(expected) << where << ": " << describe(expected.error());
                        auto got = aggregate_column_direct(direct, at, column, {}, function, nullptr);
                        ASSERT_TRUE(got) << where << ": " << describe(got.error());
                        ASSERT_TRUE(got->has_value()) << where << ": declined";
                        // The row fold calls a count of nothing Null, the
                        // direct answer a count of 0.
                        if (function == F::Count && expected->kind == AggregateValue::Kind::Null) {
                            *expected = AggregateValue::of_count(0);
                        }
                        EXPECT_EQ(**got, *expected)
                            << where << ": got " << describe_value(**got) << ", expected " << describe_value(*expected);
                    }
                }
            }
        }
    }
}

// The same under ranges of the key: a table held in the memtable alone or
// in one run of single live versions reads only the range's rows, found
// once per range and read point for every column folded over them; every
// other shape takes the filtered batches or rows. One adapter answers all
// the ranges in turn, as one statement's folds do.
TEST(DirectAggregateShapes, AnswersKeyRangesAsTheRowFold) {
    const F functions[] = {F::Count, F::Sum, F::Min, F::Max};
    const std::pair<int64_t, int64_t> ranges[] = {{2, 5}, {2, 5}, {3, 3}, {6, 1}, {kMin, kMax}, {7, 100}, {2, 5}};
    for (const Shape& shape : shapes()) {
        TableFixture f(true);
        for (const Group& group : shape.groups) place(f, group);
        f.table.mutable_counters(table_internal).row_count = live_rows(shape.groups);
        const std::shared_ptr<const ConditionResolver> resolver = table_condition_resolver();
        TableDirectAggregates direct(f.table, *resolver);
        // Key reads take read points that carry their epoch's timestamp.
        for (uint64_t epoch = 1; epoch <= 4; ++epoch) {
            for (const bool older : {false, true}) {
                const SnapshotStamp at{ts_of(older ? epoch - 1 : epoch), epoch};
                if (older && epoch == 1) continue;
                for (const auto& [lo, hi] : ranges) {
                    const std::vector<QueryCondition> conditions = {
                        QueryCondition{QueryCondition::Range{1, lo, hi}}};
                    for (const std::optional<uint16_t> column :
                         {std::optional<uint16_t>(), std::optional<uint16_t>(2), std::optional<uint16_t>(1)}) {
                        for (const F function : functions) {
                            if (!column && function != F::Count) continue;
                            const std::string where = shape.name + " at epoch " + std::to_string(epoch) +
                                                      (older ? " older ts" : "") + " keys " + std::to_string(lo) +
                                                      ".." + std::to_string(hi) + " column " +
                                                      std::to_string(column.value_or(0)) + " function " +
                                                      std::to_string(static_cast<int>(function));
                            auto expected =
                                aggregate_visible_rows(f.table, *resolver, conditions, column, function, at, nullptr);
                            ASSERT_TRUE(expected) << where << ": " << describe(expected.error());
                            auto got = aggregate_column_direct(direct, at, column, conditions, function, nullptr);
                            ASSERT_TRUE(got) << where << ": " << describe(got.error());
                            ASSERT_TRUE(got->has_value()) << where << ": declined";
                            if (function == F::Count && expected->kind == AggregateValue::Kind::Null) {
                                *expected = AggregateValue::of_count(0);
                            }
                            EXPECT_EQ(**got, *expected) << where << ": got " << describe_value(**got)
                                                        << ", expected " << describe_value(*expected);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/memtable/memtable.h"
#include "core/src/table/table_reads.h"
#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::hlc;
using test::tag_of;
using test::version;

// Of a row's versions in arrival order, the newest visible at `at`, read
// plainly from the rules: timestamps when both sides carry one, else
// epochs; of equally new ones the last to arrive.
const RowVersion* model_newest(const std::vector<RowVersion>& versions, const SnapshotStamp& at) {
    const RowVersion* best = nullptr;
    for (const RowVersion& v : versions) {
        const bool by_ts = at.ts != types::HlcTimestamp{} && v.commit_ts.has_value();
        if (!(by_ts ? *v.commit_ts <= at.ts : v.epoch() <= at.epoch)) continue;
        const bool older = best != nullptr && (best->commit_ts && v.commit_ts ? *best->commit_ts > *v.commit_ts
                                                                             : best->epoch() > v.epoch());
        if (!older) best = &v;
    }
    return best;
}

// The key column of the versions below, beside the tag in column 1.
constexpr uint16_t kKey = 2;

// The newest visible version's key when it is live and lies in [lo, hi].
bool model_live_in(const RowVersion* newest, int64_t lo, int64_t hi) {
    if (newest == nullptr || newest->row.deleted) return false;
    const auto cell = newest->row.columns.find(kKey);
    return cell != newest->row.columns.end() && lo <= cell->second.as_int64() && cell->second.as_int64() <= hi;
}

// The memtable shapes a request meets: one frozen layer alone (the shape a
// loaded table has once read), a layer with writes in the tree after it,
// several layers, the tree alone, and the tree alone written in key order
// (no node buffers a version: it is read leaf after leaf).
enum class Shape { OneLayer, LayerAndTree, Layers, TreeOnly, OrderedTree };

// Each request is also read as a key range's candidates, the live versions
// in the range kept: a row whose key moved out of the range, a deleted one
// and one whose only version is newer than the read point drop out, and a
// row's only version is kept without its cells being read. The same rows
// folded during the walk give the count and each column's fold of the
// listed versions (a column no row holds folds nothing).
TEST(MemtableVersionsOf, EachRequestedIdGetsItsNewestVisibleVersionWhateverTheShape) {
    std::mt19937_64 rng(20261221);
    for (const Shape shape : {Shape::OneLayer, Shape::LayerAndTree, Shape::Layers, Shape::TreeOnly, Shape::OrderedTree}) {
        for (int round = 0; round < 6; ++round) {
            // A third of the rounds keep the tree's order by the key as versions
            // arrive; the others find a range's candidates by a walk.
            Memtable m = memtable_keyed_by(round % 3 == 0 ? std::optional<uint16_t>(kKey) : std::nullopt);
            std::map<uint64_t, std::vector<RowVersion>> model;
            const bool stamped = round % 2 == 1;
            int64_t tag = 0;
            const int count = 1500;
            for (int i = 0; i < count; ++i) {
                // Mostly ascending ids, as a load writes them, some written
                // again with several versions; ids run past 1000 with gaps.
                uint64_t row = rng() % 4 != 0 ? static_cast<uint64_t>(i) * 2 / 3 : rng() % 1000;
                uint64_t epoch = rng() % 30;
                if (shape == Shape::OrderedTree) {
                    // Up to three versions a row, epochs rising, ids with gaps.
                    row = static_cast<uint64_t>(i) / 3 * 3 / 2;
                    epoch = static_cast<uint64_t>(i % 3) * 10 + rng() % 10;
                }
                std::optional<types::HlcTimestamp> ts;
                if (stamped && rng() % 4 != 0) ts = hlc(epoch * 10 + 3);
                RowVersion v = version(row, epoch, ++tag, ts, rng() % 10 == 0);
                // The key is mostly the row's own; some versions move it.
                v.row.columns.emplace(kKey, Value::int64(rng() % 8 != 0 ? static_cast<int64_t>(row)
                                                                         : static_cast<int64_t>(rng() % 1100)));
                model[row].push_back(v);
                memtable_put(m, std::move(v));
                if (shape == Shape::Layers && i % 400 == 399) memtable_freeze(m);
                if (shape == Shape::LayerAndTree && i == count - 200) memtable_freeze(m);
            }
            if (shape == Shape::OneLayer) memtable_freeze(m);
            ASSERT_EQ(m.frozen->size() == 1 && m.active.message_count == 0, shape == Shape::OneLayer);
            for (uint64_t epoch : {0u, 9u, 29u}) {
                const SnapshotStamp at = stamped ? SnapshotStamp{hlc(epoch * 10 + 5), (epoch + 11) % 30}
                                                 : SnapshotStamp{{}, epoch};
                // A dense slice, a sparse unordered list with repeats and ids
                // no version holds, and every id at once.
                std::vector<std::vector<uint64_t>> requests = {{}, {}, {}};
                for (uint64_t id = 400; id < 500; ++id) requests[0].push_back(id);
                for (int k = 0; k < 60; ++k) requests[1].push_back(rng() % 1100);
                for (const auto& [row, versions] : model) requests[2].push_back(row);
                for (const std::vector<uint64_t>& request : requests) {
                    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> expected;
                    std::vector<uint64_t> ids = request;
                    std::sort(ids.begin(), ids.end());
                    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                    for (uint64_t id : ids) {
                        auto found = model.find(id);
                        if (found == model.end()) continue;
                        if (const RowVersion* want = model_newest(found->second, at)) {
                            expected.emplace_back(id, want->epoch(), tag_of(*want));
                        }
                    }
                    auto got = memtable_versions_of(m, request, at, nullptr);
                    ASSERT_TRUE(got.has_value());
                    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> seen;
                    for (const InMemoryVersion& entry : *got) {
                        EXPECT_EQ(entry.row_id, entry.version->row_id());
                        seen.emplace_back(entry.row_id, entry.version->epoch(), tag_of(*entry.version));
                    }
                    EXPECT_EQ(seen, expected) << "shape " << static_cast<int>(shape) << " round " << round
                                              << " epoch " << epoch << " request of " << request.size();
                }
                for (const auto& [lo, hi] : {std::pair<int64_t, int64_t>{400, 499}, {-5, 3}, {0, 1100}, {700, 650}}) {
                    const QueryCondition::Range range{kKey, lo, hi};
                    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> expected;
                    for (const auto& [row, versions] : model) {
                        const RowVersion* want = model_newest(versions, at);
                        if (model_live_in(want, lo, hi)) expected.emplace_back(row, want->epoch(), tag_of(*want));
                    }
                    auto got = memtable_live_versions_in_range(m, memtable_row_ids_in_key_range(m, kKey, lo, hi),
                                                               range, at, nullptr);
                    ASSERT_TRUE(got.has_value());
                    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> seen;
                    for (const InMemoryVersion& entry : *got) {
                        seen.emplace_back(entry.row_id, entry.version->epoch(), tag_of(*entry.version));
                    }
                    EXPECT_EQ(seen, expected) << "shape " << static_cast<int>(shape) << " round " << round
                                              << " epoch " << epoch << " range " << lo << ".." << hi;
                    const uint16_t fold_columns[] = {kKey, 1, 9};
                    Int64Fold want_folds[3];
                    for (const InMemoryVersion& entry : *got) {
                        for (int c = 0; c < 3; ++c) fold_int64_cell(want_folds[c], entry.version->row, fold_columns[c]);
                    }
                    Int64Fold folds[3];
                    auto rows = fold_memtable_live_in_range(m, memtable_row_ids_in_key_range(m, kKey, lo, hi), range,
                                                            at, nullptr, fold_columns, folds);
                    ASSERT_TRUE(rows.has_value());
                    EXPECT_EQ(*rows, expected.size());
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(folds[c].count, want_folds[c].count) << "column " << fold_columns[c];
                        EXPECT_TRUE(folds[c].sum == want_folds[c].sum) << "column " << fold_columns[c];
                        EXPECT_EQ(folds[c].min, want_folds[c].min) << "column " << fold_columns[c];
                        EXPECT_EQ(folds[c].max, want_folds[c].max) << "column " << fold_columns[c];
                    }
                    EXPECT_EQ(folds[0].count, expected.size());
                    EXPECT_EQ(folds[2].count, 0u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core

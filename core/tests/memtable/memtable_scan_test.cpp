#include "core/src/memtable/memtable_scan.h"

#include <map>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/execution/cancellation_scope.h"
#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::hlc;
using test::tag_of;
using test::version;

// (row_id, epoch, tag) of every row the scan returns.
// With `from`, the scan that starts at that row id.
std::vector<std::tuple<uint64_t, uint64_t, int64_t>> scan_all(const Memtable& m, const SnapshotStamp& at,
                                                              std::optional<uint64_t> from = std::nullopt) {
    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> out;
    auto scan = from ? be_tree_cursor_from(m, at, *from) : be_tree_cursor(m, at);
    for (;;) {
        auto next = memtable_scan_next(scan);
        EXPECT_TRUE(next.has_value());
        if (!next || !*next) break;
        out.emplace_back((*next)->row_id, (*next)->committed_epoch, tag_of(*(*next)->version));
    }
    return out;
}

// The same rows as scan_all, handed out by MemtableScan::each; also the
// largest count of versions examined for one row, which must match the
// stepwise scan's.
std::pair<std::vector<std::tuple<uint64_t, uint64_t, int64_t>>, uint64_t> each_all(const Memtable& m,
                                                                                   const SnapshotStamp& at) {
    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> out;
    auto scan = be_tree_cursor(m, at);
    auto walked = scan.each(nullptr, [&](const RowVersion& v) -> Result<void> {
        out.emplace_back(v.row_id(), v.epoch(), tag_of(v));
        return {};
    });
    EXPECT_TRUE(walked.has_value());
    return {out, scan.max_versions_examined()};
}

uint64_t stepwise_max_examined(const Memtable& m, const SnapshotStamp& at) {
    auto scan = be_tree_cursor(m, at);
    for (;;) {
        auto next = memtable_scan_next(scan);
        if (!next || !*next) break;
    }
    return scan.max_versions_examined();
}

// The model: every version of a row in insertion order. The newest visible
// one is found by a plain reading of the rules, independent of the engine.
using Model = std::map<uint64_t, std::vector<RowVersion>>;

std::optional<RowVersion> model_newest(const std::vector<RowVersion>& versions, const SnapshotStamp& at) {
    auto visible = [&](const RowVersion& v) {
        bool by_ts = at.ts != types::HlcTimestamp{} && v.commit_ts.has_value();
        return by_ts ? *v.commit_ts <= at.ts : v.epoch() <= at.epoch;
    };
    auto newer = [](const RowVersion& a, const RowVersion& b) {  // a strictly newer than b
        if (a.commit_ts && b.commit_ts) return *a.commit_ts > *b.commit_ts;
        return a.epoch() > b.epoch();
    };
    std::optional<RowVersion> best;
    for (const auto& v : versions) {
        if (visible(v) && (!best || !newer(*best, v))) best = v;
    }
    return best;
}

TEST(MemtableModel, RandomVersionsMatchTheModelAtEveryReadPoint) {
    std::mt19937_64 rng(20240611);
    // Rounds freeze rarely (a few frozen layers), often (the frozen list
    // reaching its limit and merging, merged layers merged again) or almost
    // at every version (many tiny layers). From round 12 on, rows come mostly
    // in ascending order, as a load puts them, with some older rows written
    // again: layers then hold long stretches of row ids no other source
    // holds, next to ids several sources hold. From round 18 on nothing is
    // frozen: one active tree of several levels, its buffers holding
    // versions between the leaves' (rows at random) or few of them (rows
    // mostly ascending).
    for (int round = 0; round < 22; ++round) {
        const bool never_frozen = round >= 18;
        const bool ascending = round >= 12 && round != 18 && round != 19;
        const int shape = never_frozen ? 0 : ascending ? (round - 12) * 2 : round;
        const uint64_t freeze_one_in = never_frozen ? 0 : shape < 6 ? 400 : shape < 10 ? 40 : 3;
        Memtable m;
        Model model;
        std::vector<RowVersion> inserted;
        const bool stamped = round % 2 == 1;  // half the rounds carry commit timestamps
        int64_t tag = 0;
        uint64_t next_row = 0;
        for (int i = 0; i < 3000; ++i) {
            const uint64_t row = !ascending ? rng() % 300 : rng() % 8 != 0 ? next_row++ : rng() % (next_row + 1);
            const uint64_t epoch = rng() % 40;
            std::optional<types::HlcTimestamp> ts;
            // A commit's timestamp follows its epoch; some versions (replayed
            // ones) carry none.
            if (stamped && rng() % 4 != 0) ts = hlc(epoch * 10 + 3);
            auto v = version(row, epoch, ++tag, ts, rng() % 10 == 0);
            model[row].push_back(v);
            inserted.push_back(v);
            memtable_put(m, std::move(v));
            if (freeze_one_in != 0 && rng() % freeze_one_in == 0) memtable_freeze(m);
        }
        ASSERT_EQ(memtable_len(m), 3000u);
        if (never_frozen) ASSERT_TRUE(m.frozen->empty());
        ASSERT_LT(m.frozen->size(), kFrozenListLimit);
        for (uint64_t epoch : {0u, 7u, 20u, 39u}) {
            // The stamped point's epoch differs from its timestamp, so stamped
            // and unstamped versions are judged by different bounds.
            const SnapshotStamp points[] = {{{}, epoch}, {hlc(epoch * 10 + 5), (epoch + 13) % 40}};
            for (const auto& at : points) {
                std::vector<std::tuple<uint64_t, uint64_t, int64_t>> expected;
                for (const auto& [row, versions] : model) {
                    auto want = model_newest(versions, at);
                    auto got = be_tree_get(m, row, at);
                    ASSERT_EQ(want.has_value(), got.has_value()) << "row " << row;
                    if (want) {
                        EXPECT_EQ(*want, *got) << "row " << row << " epoch " << epoch;
                        expected.emplace_back(row, want->epoch(), tag_of(*want));
                    }
                }
                EXPECT_EQ(scan_all(m, at), expected) << "round " << round << " epoch " << epoch;
                auto [each_rows, each_examined] = each_all(m, at);
                EXPECT_EQ(each_rows, expected) << "each, round " << round << " epoch " << epoch;
                EXPECT_EQ(each_examined, stepwise_max_examined(m, at)) << "round " << round;
                // A scan started at a row id yields exactly the rest.
                for (uint64_t from : {uint64_t{0}, uint64_t{1}, uint64_t{57}, uint64_t{150}, uint64_t{299},
                                      uint64_t{300}, next_row / 2, next_row}) {
                    std::vector<std::tuple<uint64_t, uint64_t, int64_t>> rest;
                    for (const auto& item : expected) {
                        if (std::get<0>(item) >= from) rest.push_back(item);
                    }
                    EXPECT_EQ(scan_all(m, at, from), rest) << "round " << round << " from " << from;
                }
            }
        }
        // A drain gives every version sorted by key, equal keys in arrival order.
        std::stable_sort(inserted.begin(), inserted.end(),
                         [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
        EXPECT_EQ(memtable_drain(m), inserted) << "round " << round;
        EXPECT_EQ(memtable_len(m), 0u);
    }
}

TEST(TreeCursor, YieldsEveryVersionInKeyOrderWithTiesInArrivalOrder) {
    std::mt19937_64 rng(7);
    BeTree tree;
    std::vector<RowVersion> inserted;
    for (int i = 0; i < 4000; ++i) {
        auto v = version(rng() % 500, rng() % 4, i);
        inserted.push_back(v);
        be_tree_insert(tree, std::move(v));
    }
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
    // From 0 is the whole tree; from a row id, the versions at and past it
    // in the same order.
    for (uint64_t from : {0u, 1u, 233u, 499u, 500u}) {
        auto cursor = from == 0 ? be_tree_scan(tree.root) : be_tree_scan_from(tree.root, from);
        std::vector<int64_t> got;
        for (;;) {
            auto item = tree_cursor_next(cursor);
            ASSERT_TRUE(item);
            if (*item == nullptr) break;
            got.push_back(tag_of(**item));
        }
        std::vector<int64_t> want;
        for (const auto& v : inserted) {
            if (v.row_id() >= from) want.push_back(tag_of(v));
        }
        EXPECT_EQ(got, want) << "from " << from;
    }
}

TEST(MemtableScan, EdgeCases) {
    {
        Memtable m;
        memtable_put(m, version(3, 1, 9));
        auto scan = be_tree_cursor(m, SnapshotStamp{{}, 1});
        auto first = memtable_scan_next(scan);
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->row_id, 3u);
        for (int i = 0; i < 2; ++i) {
            auto end = memtable_scan_next(scan);
            ASSERT_TRUE(end);
            EXPECT_FALSE(end->has_value());
        }
    }
    {
        Memtable m;
        for (uint64_t e : {5u, 7u, 9u}) memtable_put(m, version(1, e, int64_t(e)));
        memtable_put(m, version(2, 1, 100));
        EXPECT_EQ(scan_all(m, SnapshotStamp{{}, 8}), (std::vector<std::tuple<uint64_t, uint64_t, int64_t>>{{1, 7, 7}, {2, 1, 100}}));
        EXPECT_EQ(scan_all(m, SnapshotStamp{{}, 4}), (std::vector<std::tuple<uint64_t, uint64_t, int64_t>>{{2, 1, 100}}));
    }
    {
        // Equal keys in a frozen tree and in the active tree: the active one wins.
        Memtable m;
        memtable_put(m, version(1, 2, 1));
        memtable_freeze(m);
        memtable_put(m, version(1, 2, 2));
        EXPECT_EQ(scan_all(m, SnapshotStamp{{}, 2}), (std::vector<std::tuple<uint64_t, uint64_t, int64_t>>{{1, 2, 2}}));
    }
    {
        // One layer, alone or ahead of another, whose row 5 has more versions
        // than a straight walk takes at once: the row comes out once, as its
        // newest visible version.
        for (bool second_layer : {false, true}) {
            Memtable m;
            for (uint64_t row = 0; row < 5; ++row) memtable_put(m, version(row, 1, int64_t(row)));
            for (uint64_t e = 1; e <= 600; ++e) memtable_put(m, version(5, e, int64_t(1000 + e)));
            memtable_put(m, version(6, 1, 6));
            memtable_freeze(m);
            if (second_layer) {
                memtable_put(m, version(7, 1, 7));
                memtable_freeze(m);
            }
            std::vector<std::tuple<uint64_t, uint64_t, int64_t>> want = {
                {0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 4}, {5, 400, 1400}, {6, 1, 6}};
            if (second_layer) want.emplace_back(7, 1, 7);
            EXPECT_EQ(scan_all(m, SnapshotStamp{{}, 400}), want) << second_layer;
            want.erase(want.begin(), want.begin() + 5);
            EXPECT_EQ(scan_all(m, SnapshotStamp{{}, 400}, 5), want) << second_layer;
        }
    }
    {
        // A buffered version equal to one in the leaf below: the leaf's comes
        // first from the cursor, and the scan answers with the buffered one.
        Memtable m;
        memtable_put(m, version(10, 1, 1));
        for (uint64_t i = 0; i < 40; ++i) memtable_put(m, version(100 + i, 1));
        memtable_put(m, version(10, 1, 2));
        ASSERT_FALSE(m.active.root.is_leaf());
        ASSERT_FALSE(m.active.root.buffer.empty());
        auto cursor = be_tree_scan(m.active.root);
        auto a = tree_cursor_next(cursor);
        auto b = tree_cursor_next(cursor);
        ASSERT_TRUE(a && b && *a && *b);
        EXPECT_EQ(tag_of(**a), 1);
        EXPECT_EQ(tag_of(**b), 2);
        auto scanned = scan_all(m, SnapshotStamp{{}, 1});
        ASSERT_FALSE(scanned.empty());
        EXPECT_EQ(scanned.front(), (std::tuple<uint64_t, uint64_t, int64_t>{10, 1, 2}));
    }
}

TEST(MemtableScan, EachHandsOutWhatTheStepwiseScanYields) {
    using Rows = std::vector<std::tuple<uint64_t, uint64_t, int64_t>>;
    // Each case builds a memtable layer by layer: a layer is a list of
    // (row, epoch, tag, deleted) frozen together; the last list stays active.
    struct Put {
        uint64_t row;
        uint64_t epoch;
        int64_t tag;
        bool deleted = false;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Put>> layers;
        uint64_t at_epoch;
        Rows want;
    };
    // A layer longer than one straight walk, and the rows it answers with
    // row 350 written again in the active tree.
    std::vector<Put> long_run;
    Rows long_want;
    for (uint64_t row = 0; row < 700; ++row) {
        long_run.push_back({row, 1, int64_t(row)});
        long_want.emplace_back(row, 1, int64_t(row));
    }
    long_want[350] = {350, 2, 1350};
    const Case cases[] = {
        {"empty memtable", {{}}, 5, {}},
        {"versions past the read point are skipped, the newest visible wins",
         {{{1, 2, 10}, {1, 4, 11}, {1, 9, 12}, {2, 6, 20}, {3, 1, 30}}, {}},
         5,
         {{1, 4, 11}, {3, 1, 30}}},
        {"deletions come out as versions; the newer insert over a deletion wins",
         {{{1, 1, 10}, {1, 2, 11, true}, {2, 1, 20, true}, {2, 3, 21}}, {}},
         5,
         {{1, 2, 11}, {2, 3, 21}}},
        {"a layer with no version visible at the read point",
         {{{1, 8, 10}, {2, 8, 20}}, {{3, 1, 30}}, {}},
         5,
         {{3, 1, 30}}},
        {"a layer's stretch ending in invisible rows before another layer's row",
         {{{1, 1, 10}, {2, 9, 20}, {3, 9, 30}, {6, 1, 60}}, {{4, 1, 40}, {5, 9, 50}}, {}},
         5,
         {{1, 1, 10}, {4, 1, 40}, {6, 1, 60}}},
        {"several layers and the active tree holding the same rows",
         {{{1, 1, 10}, {2, 1, 20}, {5, 1, 50}}, {{1, 3, 11}, {3, 2, 30}}, {{2, 4, 21, true}, {5, 2, 51}}},
         5,
         {{1, 3, 11}, {2, 4, 21}, {3, 2, 30}, {5, 2, 51}}},
        {"a layer longer than one straight walk, under a row of the active tree",
         {long_run, {{350, 2, 1350}}},
         5,
         long_want},
    };
    for (const auto& c : cases) {
        Memtable m;
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            for (const auto& p : c.layers[i]) memtable_put(m, version(p.row, p.epoch, p.tag, std::nullopt, p.deleted));
            if (i + 1 < c.layers.size()) memtable_freeze(m);
        }
        const SnapshotStamp at{{}, c.at_epoch};
        EXPECT_EQ(scan_all(m, at), c.want) << c.name;
        auto [rows, examined] = each_all(m, at);
        EXPECT_EQ(rows, c.want) << c.name;
        EXPECT_EQ(examined, stepwise_max_examined(m, at)) << c.name;
    }
}

TEST(MemtableScan, EachStopsAtTheVisitorsErrorAndAtCancellation) {
    Memtable m;
    for (uint64_t row = 0; row < 5000; ++row) memtable_put(m, version(row, 1, int64_t(row)));
    memtable_freeze(m);
    memtable_put(m, version(6000, 1, 6000));
    // The visitor's first error is the answer, inside a straight walk, at
    // its last row and at the active tree's row; nothing is visited after it.
    for (uint64_t stop_at : {uint64_t{3}, uint64_t{4999}, uint64_t{5000}}) {
        auto scan = be_tree_cursor(m, SnapshotStamp{{}, 1});
        uint64_t seen = 0;
        auto walked = scan.each(nullptr, [&](const RowVersion&) -> Result<void> {
            if (seen++ == stop_at) return tl::unexpected(Error::invalid_argument("stop"));
            return {};
        });
        ASSERT_FALSE(walked) << stop_at;
        EXPECT_TRUE(walked.error().is(ErrorKind::InvalidArgument));
        EXPECT_EQ(seen, stop_at + 1);
    }
    {
        const auto scope = new_cancellation_scope(std::nullopt);
        scope.cancel(CancellationReason::ClientRequest);
        auto scan = be_tree_cursor(m, SnapshotStamp{{}, 1});
        uint64_t seen = 0;
        auto walked = scan.each(&scope, [&](const RowVersion&) -> Result<void> {
            ++seen;
            return {};
        });
        ASSERT_FALSE(walked);
        EXPECT_TRUE(walked.error().is(ErrorKind::Cancelled));
        EXPECT_LT(seen, 5000u);
    }
}

TEST(MemtableScan, CancelledScopeStopsTreeScansButNotSmallLeaves) {
    const auto scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);

    // Five trees, each a single leaf of 20 versions: no check is ever due.
    Memtable leaves;
    for (uint64_t t = 0; t < 5; ++t) {
        for (uint64_t i = 0; i < 20; ++i) memtable_put(leaves, version(i, t));
        memtable_freeze(leaves);
    }
    auto calm = be_tree_cursor(leaves, SnapshotStamp{{}, 1000});
    uint64_t rows = 0;
    for (;;) {
        auto next = memtable_scan_next(calm, &scope);
        ASSERT_TRUE(next) << next.error().message();
        if (!*next) break;
        ++rows;
    }
    EXPECT_EQ(rows, 20u);
    EXPECT_EQ(calm.max_versions_examined(), 5u);

    Memtable deep;
    for (uint64_t i = 0; i < 100; ++i) memtable_put(deep, version(i, 1));
    auto scan = be_tree_cursor(deep, SnapshotStamp{{}, 1});
    auto first = memtable_scan_next(scan, &scope);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is(ErrorKind::Cancelled));
}

}  // namespace
}  // namespace rerazuder::core

/*
 * Feeds hand-built layers of optional row versions through a merging scan and compares the rows it
 * returns with literal tables. The helper wraps each layer in a slot source, drains the scan at
 * one epoch and can pass back its count of examined versions. Order carries meaning twice: between
 * layers and between slots of one layer, the later of two equal keys is expected to win.
 */
#include "core/src/memtable/mutable_run_scan.h"

#include <gtest/gtest.h>

#include "core/tests/memtable/version_fixtures.h"

namespace rerazuder::core {
namespace {

using test::tag_of;
using test::version;

using Layer = std::vector<std::optional<RowVersion>>;
using Rows = std::vector<std::tuple<uint64_t, uint64_t, int64_t, bool>>;

// Layers are given oldest first; the last one is the active layer.
Rows scan_layers(const std::vector<Layer>& layers, uint64_t epoch, uint64_t* max_examined = nullptr) {
    std::vector<std::unique_ptr<MutableRunLayerSource>> sources;
    for (const auto& layer : layers) sources.push_back(std::make_unique<SlotArraySource>(layer));
    // The fixtures carry no commit timestamp and the stamp's is left empty, so the epoch alone
    // decides what is visible.
    MutableRunScan scan(std::move(sources), SnapshotStamp{{}, epoch});
    Rows out;
    while (auto next = mutable_run_scan_next(scan)) {
        out.emplace_back(next->row_id, next->committed_epoch, tag_of(*next->version), next->version->row.deleted);
    }
    EXPECT_FALSE(mutable_run_scan_next(scan).has_value());  // the end repeats
    // Read after the drain, so that the maximum covers every row.
    if (max_examined) *max_examined = scan.max_versions_examined();
    return out;
}

TEST(MutableRunScan, Cases) {
    const std::nullopt_t gap = std::nullopt;
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        uint64_t epoch;
        Rows want;
    };
    // Across layers the epoch decides before the layer does: reading row 7 at 8 rules out epoch 9,
    // and 6 from the older layer beats 3 from the active one.
    const Case cases[] = {
        {"no versions", {Layer{gap, gap}, Layer{}}, 9, {}},
        {"invisible row skipped, later rows kept",
         {Layer{version(1, 5, 1), gap, version(2, 1, 2), gap, version(3, 2, 3)}},
         3,
         {{2, 1, 2, false}, {3, 2, 3, false}}},
        {"active layer wins an equal key",
         {Layer{version(4, 2, 1)}, Layer{gap, version(4, 2, 2)}},
         2,
         {{4, 2, 2, false}}},
        {"later slot wins within a layer",
         {Layer{version(4, 2, 1), gap, version(4, 2, 2)}},
         2,
         {{4, 2, 2, false}}},
        {"newest visible across layers",
         {Layer{version(7, 6, 1)}, Layer{version(7, 3, 2), version(7, 9, 3)}},
         8,
         {{7, 6, 1, false}}},
        {"tombstone returned",
         {Layer{version(8, 1, 1)}, Layer{version(8, 2, 2, std::nullopt, true)}},
         5,
         {{8, 2, 2, true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_layers(c.layers, c.epoch), c.want) << c.name;
}

TEST(MutableRunScan, CountsVersionsExaminedPerCall) {
    uint64_t max_examined = 0;
    scan_layers({Layer{version(1, 1), version(1, 2)}, Layer{version(1, 3), version(2, 1)}}, 9,
                &max_examined);
    // Row 1 has two versions in the old layer and one in the active layer, row 2 has one: the
    // largest count is 3, not the sum 4.
    EXPECT_EQ(max_examined, 3u);
}

}  // namespace
}  // namespace rerazuder::core

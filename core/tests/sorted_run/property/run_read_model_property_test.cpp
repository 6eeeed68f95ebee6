// Every read path of a run against a plain in-memory model, on random runs:
// random row ids, versions, epochs with ties, commit timestamps, tombstones,
// nulls and read points.

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/tests/sorted_run/access/access_test_support.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint16_t kAddedLater = 9;  // in the read schema, never written

// The reference answer that the run is checked against. The index of a version in the vector
// stands for its position in the run, so the vector must stay in the order in which the run stores
// its rows.
struct Model {
    std::vector<Version> versions;  // position order

    static bool visible(const SnapshotStamp& at, const Version& v) {
        // Timestamps decide only if both the read point and the version have one; otherwise epochs
        // do. At hlc(5) and epoch 2, a version with hlc(4) and epoch 6 is visible, while one
        // without a timestamp at epoch 3 is not.
        if (at.ts != types::HlcTimestamp{} && v.hlc) return *v.hlc <= at.ts;
        return v.epoch <= at.epoch;
    }
    static bool newer(const Version& a, const Version& b) {
        // Mixing the two orders can form a cycle. Take A with hlc(5) at epoch 1, B without a
        // timestamp at epoch 2 and C with hlc(3) at epoch 3: A beats C, C beats B and B beats A.
        // The winner then depends on the order of comparison.
        if (a.hlc && b.hlc) return *a.hlc > *b.hlc;
        return a.epoch > b.epoch;
    }
    // row id -> position of its chosen version; ties go to the later one.
    std::map<uint64_t, std::size_t> chosen(const SnapshotStamp& at) const {
        // Ordered by row id, so every list the test derives from it is in ascending row id order.
        std::map<uint64_t, std::size_t> out;
        for (std::size_t p = 0; p < versions.size(); ++p) {
            const Version& v = versions[p];
            if (!visible(at, v)) continue;
            auto it = out.find(v.row_id);
            if (it == out.end()) {
                // Versions are folded in position order and the held one stays only if it is
                // strictly newer. Two versions at epoch 4 without timestamps, at positions 0 and
                // 1, therefore leave position 1.
                out.emplace(v.row_id, p);
            } else if (!newer(versions[it->second], v)) {
                it->second = p;
            }
        }
        return out;
    }
};

Model random_model(std::mt19937_64& rng) {
    Model model;
    // Zero is a possible draw, so empty runs are covered as well.
    const int distinct = std::uniform_int_distribution<int>(0, 25)(rng);
    const bool with_hlcs = rng() % 2 == 0;
    uint64_t row_id = 0;
    for (int i = 0; i < distinct; ++i) {
        // Steps of 1 to 3 leave gaps between ids, which gives the point reads absent rows to look
        // for.
        row_id += 1 + rng() % 3;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < count; ++k) {
            std::optional<int64_t> value;
            // One value in four is null and the rest lie in -5 to 14, on both sides of the 0 to 7
            // range scanned later. Tombstones can carry a value too.
            if (rng() % 4 != 0) value = static_cast<int64_t>(rng() % 20) - 5;
            std::optional<types::HlcTimestamp> ts;
            // Even in a run with timestamps about a third of the versions lack one, so both
            // branches of the visibility rule are used within one row id.
            if (with_hlcs && rng() % 3 != 0) ts = hlc(1 + rng() % 8);
            model.versions.emplace_back(row_id, 1 + rng() % 6, rng() % 4 == 0, value, ts);
        }
    }
    return model;
}

SnapshotStamp random_read_point(std::mt19937_64& rng) {
    // Epochs run from 0 to 7 against written epochs of 1 to 6: by epoch alone, 0 sees nothing and
    // 6 or 7 sees everything.
    SnapshotStamp at{{}, rng() % 8};
    if (rng() % 2 == 0) at.ts = hlc(1 + rng() % 9);
    return at;
}

Value model_value(const Version& v) { return v.value ? Value::int64(*v.value) : Value::null(); }

TEST(RunReadModelProperty, EveryReadPathAgreesWithTheModel) {
    // The fixed seed repeats the same rounds on the same standard library. All draws share this
    // generator, so adding or removing one changes every later run and read point.
    std::mt19937_64 rng(20240611);
    RunSchema read_schema = two_column_schema();
    read_schema.columns.push_back({kAddedLater, TypeId(TypeKind::Int64)});
    for (int round = 0; round < 40; ++round) {
        const Model model = random_model(rng);
        SortedRun run = write_open(model.versions, {}, read_schema);
        for (int r = 0; r < 6; ++r) {
            const SnapshotStamp at = random_read_point(rng);
            SCOPED_TRACE(::testing::Message() << "round " << round << " epoch " << at.epoch << " hlc "
                                              << at.ts.physical_micros);
            const auto chosen = model.chosen(at);
            std::vector<uint64_t> live_positions, live_ids, deleted_ids, null_ids, not_null_ids, range_ids;
            std::vector<RowVersion> expected_rows;
            for (const auto& [id, p] : chosen) {
                const Version& v = model.versions[p];
                RowVersion row;
                row.row.row_id = RowId{id};
                row.row.committed_epoch = v.epoch;
                row.row.deleted = v.deleted;
                row.row.columns = {{1, model_value(v)}, {2, Value::null()}, {kAddedLater, Value::null()}};
                row.commit_ts = v.hlc;
                expected_rows.push_back(row);
                // Tombstones stay in expected_rows, with their values, but are left out of all the
                // live lists. A deleted version hides the row's older ones; it does not bring them
                // back.
                if (v.deleted) {
                    deleted_ids.push_back(id);
                    continue;
                }
                live_positions.push_back(p);
                live_ids.push_back(id);
                (v.value ? not_null_ids : null_ids).push_back(id);
                if (v.value && *v.value >= 0 && *v.value <= 7) range_ids.push_back(id);
            }

            auto visible = visible_rows(run, at);
            ASSERT_TRUE(visible) << describe(visible.error());
            EXPECT_EQ(*visible, expected_rows);
            auto scan = scan_run(run, at);
            ASSERT_TRUE(scan);
            EXPECT_EQ(scan->positions, live_positions);
            EXPECT_EQ(scan->row_ids, live_ids);
            EXPECT_EQ(visible_positions(run, at).value(), live_positions);
            EXPECT_EQ(value_visible_positions(run, at).value(), live_positions);
            EXPECT_EQ(live_rows(run, at).value().size(), live_ids.size());
            EXPECT_EQ(deleted_row_ids(run, at).value(), deleted_ids);
            EXPECT_EQ(scan_i64_range(run, 1, 0, 7, at).value(), range_ids);

            // Point reads of every row id, present or not.
            for (uint64_t id = 0; id <= (model.versions.empty() ? 1 : model.versions.back().row_id + 1); ++id) {
                // Ids go from 0 to one past the last, and neither end is ever written.
                auto it = chosen.find(id);
                auto probe = probe_value(run, id, at, 1);
                ASSERT_TRUE(probe);
                // A tombstone counts as a found version. Only a row without any version visible at
                // this read point gives an empty answer.
                ASSERT_EQ(probe->has_value(), it != chosen.end()) << "row " << id;
                if (it == chosen.end()) continue;
                const Version& v = model.versions[it->second];
                EXPECT_EQ((*probe)->version, (VersionProbe{v.hlc, v.epoch, v.deleted})) << "row " << id;
                EXPECT_EQ((*probe)->value, model_value(v)) << "row " << id;
                EXPECT_EQ(probe_version(run, id, at).value(), (*probe)->version);
                // Dereferencing loc relies on the model check above, which skipped the rows
                // without a visible version.
                auto loc = find_visible_version(run, id, at).value();
                EXPECT_EQ(read_row_at(run, loc->page, loc->index).value().row.columns.at(1), model_value(v));
            }

            // The column conditions: nulls on a column the run never stored
            // answer every live row.
            EXPECT_EQ(scan_nulls(run, kAddedLater, true, at).value(), live_ids);
            EXPECT_TRUE(scan_nulls(run, kAddedLater, false, at).value().empty());
            EXPECT_EQ(scan_nulls(run, 1, true, at).value(), null_ids);
            EXPECT_EQ(scan_nulls(run, 1, false, at).value(), not_null_ids);
            // The range candidates hold every visible match.
            auto candidates = scan_column_i64(run, 1, 0, 7).value();
            // The candidate scan takes no read point, so it may also return ids whose visible
            // version does not match, such as a row with an old 3 and a current 12. Only missing
            // ids are errors, hence no test for equality.
            for (uint64_t id : range_ids) {
                EXPECT_TRUE(std::find(candidates.begin(), candidates.end(), id) != candidates.end()) << id;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing

#include <cmath>

#include <gtest/gtest.h>

#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/tests/sorted_run/access/access_test_support.h"

namespace rerazuder::core::testing {
namespace {

std::vector<uint64_t> row_ids_of(const std::vector<RowVersion>& rows) {
    std::vector<uint64_t> out;
    for (const auto& r : rows) out.push_back(r.row_id());
    return out;
}

// Every reader answers the same version of row 9 at each read point: a tie
// of equal epochs (or equal timestamps) goes to the later position.
TEST(RunReadPaths, EveryPathChoosesTheSameVersionAtEveryReadPoint) {
    struct Case {
        const char* name;
        std::vector<Version> versions;
        SnapshotStamp at;
        std::optional<int64_t> value;  // of the chosen version; none: nothing visible
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"equal epochs, later wins", {{9, 5, false, 1}, {9, 5, false, 2}}, at_epoch(5), 2, false},
        {"equal epochs, later is a tombstone", {{9, 5, false, 1}, {9, 5, true, 2}}, at_epoch(9), 2, true},
        {"newer epoch first in position", {{9, 7, false, 1}, {9, 5, false, 2}}, at_epoch(7), 1, false},
        {"newer epoch invisible", {{9, 7, false, 1}, {9, 5, false, 2}}, at_epoch(6), 2, false},
        {"nothing visible", {{9, 7, false, 1}}, at_epoch(6), std::nullopt, false},
        {"equal hlcs, later wins", {{9, 5, false, 1, hlc(10)}, {9, 3, false, 2, hlc(10)}}, at_hlc(20, 1), 2, false},
        {"hlc beyond the read point hides a low epoch", {{9, 1, false, 1, hlc(30)}}, at_hlc(20, 9), std::nullopt,
         false},
        {"zero read hlc judges by epoch", {{9, 1, false, 1, hlc(30)}}, at_epoch(1), 1, false},
        {"hlc newer beats a larger epoch", {{9, 8, false, 1, hlc(10)}, {9, 2, false, 2, hlc(11)}}, at_hlc(20, 1), 2,
         false},
        {"a version without hlc compares by epoch", {{9, 8, false, 1}, {9, 2, false, 2, hlc(11)}}, at_hlc(20, 9), 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neighbours on both sides so the group walks have borders to find.
        std::vector<Version> versions = {{3, 1, false, 30}};
        versions.insert(versions.end(), c.versions.begin(), c.versions.end());
        versions.push_back({12, 1, false, 120});
        SortedRun run = write_open(versions);
        const std::optional<uint64_t> row9_position = [&]() -> std::optional<uint64_t> {
            if (!c.value) return std::nullopt;
            for (std::size_t i = 0; i < c.versions.size(); ++i) {
                // Values are unique within a case.
                if (c.versions[i].value == c.value) return i + 1;
            }
            return std::nullopt;
        }();
        const bool live = c.value && !c.deleted;

        auto found = find_visible_version(run, 9, c.at);
        ASSERT_TRUE(found) << describe(found.error());
        ASSERT_EQ(found->has_value(), c.value.has_value());
        auto probe = probe_value(run, 9, c.at, 1);
        ASSERT_TRUE(probe);
        auto version = probe_version(run, 9, c.at);
        ASSERT_TRUE(version);
        if (c.value) {
            EXPECT_EQ((*found)->index, *row9_position);
            EXPECT_EQ((*probe)->value, Value::int64(*c.value));
            EXPECT_EQ((*probe)->version.deleted, c.deleted);
            EXPECT_EQ((*version)->deleted, c.deleted);
            auto row = read_row_at(run, (*found)->page, (*found)->index);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->row.columns.at(1), Value::int64(*c.value));
        }

        auto visible = visible_rows(run, c.at);
        ASSERT_TRUE(visible);
        std::vector<uint64_t> expected_visible = {3};
        if (c.value) expected_visible.push_back(9);
        expected_visible.push_back(12);
        EXPECT_EQ(row_ids_of(*visible), expected_visible);
        if (c.value) {
            EXPECT_EQ((*visible)[1].row.columns.at(1), Value::int64(*c.value));
        }

        std::vector<uint64_t> expected_live = {0};
        if (live) expected_live.push_back(*row9_position);
        expected_live.push_back(versions.size() - 1);
        auto scan = scan_run(run, c.at);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->positions, expected_live);
        EXPECT_EQ(visible_positions(run, c.at).value(), expected_live);
        EXPECT_EQ(value_visible_positions(run, c.at).value(), expected_live);
        auto live_versions = live_rows(run, c.at);
        ASSERT_TRUE(live_versions);
        EXPECT_EQ(live_versions->size(), expected_live.size());

        auto deleted = deleted_row_ids(run, c.at);
        ASSERT_TRUE(deleted);
        EXPECT_EQ(*deleted, c.deleted ? std::vector<uint64_t>{9} : std::vector<uint64_t>{});
    }
}

TEST(RunReadPaths, EmptyRunAnswersNothingAndStillPollsCancellation) {
    SortedRun run = write_open({});
    EXPECT_FALSE(find_visible_version(run, 1, at_epoch(9)).value().has_value());
    EXPECT_TRUE(visible_rows(run, at_epoch(9)).value().empty());
    EXPECT_TRUE(scan_run(run, at_epoch(9)).value().positions.empty());
    EXPECT_TRUE(deleted_row_ids(run, at_epoch(9)).value().empty());
    auto scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);
    auto rows = materialize_rows(run, &scope, 10);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), ErrorKind::Cancelled);
}

TEST(RunReadPaths, MaterializeRowsHonoursItsLimit) {
    SortedRun run = write_open({{1, 1, false, 1}, {2, 1, true, 2}, {3, 1, false, 3}});
    auto all = materialize_rows(run, nullptr, 3);
    ASSERT_TRUE(all);
    EXPECT_EQ(row_ids_of(*all), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE((*all)[1].row.deleted);
    auto refused = materialize_rows(run, nullptr, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "execution resource limit exceeded for controlled run row materialization: requested 3, limit 2");
}

TEST(RunReadPaths, ColumnsMissingFromTheRunReadAsNull) {
    RunSchema wider = two_column_schema();
    wider.columns.push_back({9, TypeId(TypeKind::Int64)});
    SortedRun run = write_open({{1, 1, false, 10}}, {}, wider);
    EXPECT_FALSE(read_cell(run, 0, 0, 0, 9).value().has_value());
    auto memo = run.column_values(9);
    ASSERT_FALSE(memo);
    EXPECT_EQ(memo.error().message(), "column not found: column 9");
    EXPECT_EQ(row_at(run, 0).value().row.columns.at(9), Value::null());
    EXPECT_EQ(read_row_at(run, 0, 0).value().row.columns.at(9), Value::null());
    auto probe = probe_value(run, 1, at_epoch(1), 9);
    ASSERT_TRUE(probe && probe->has_value());
    EXPECT_FALSE((*probe)->value.has_value());
    EXPECT_EQ((*probe)->version.epoch, 1u);
}

TEST(RunReadPaths, UniqueRunScanTakesEveryRowAndFiltersByHlc) {
    RunWriteOptions options = options_for(two_column_schema(), 1, 5);
    options.unique_row_ids = true;
    SortedRun run = write_open({{1, 5, false, 1}, {2, 5, false, 2, hlc(50)}, {4, 5, false, 3}}, options);
    EXPECT_EQ(scan_run(run, at_epoch(5)).value().row_ids, (std::vector<uint64_t>{1, 2, 4}));
    EXPECT_EQ(scan_run(run, at_hlc(40, 5)).value().row_ids, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(visible_positions(run, at_hlc(40, 5)).value(), (std::vector<uint64_t>{0, 2}));
}

// The same over two pages of sparse row ids: the ids are read page after
// page, in order, with the rows past the read point's timestamp left out on
// both pages.
TEST(RunReadPaths, UniqueRunScanOverTwoPagesKeepsEveryIdInOrder) {
    RunWriteOptions options = options_for(two_column_schema(), 1, 5);
    options.unique_row_ids = true;
    constexpr uint64_t kRows = 65536 + 300;
    std::vector<Version> versions;
    versions.reserve(kRows);
    std::vector<uint64_t> all_ids, early_ids, early_positions;
    for (uint64_t p = 0; p < kRows; ++p) {
        const uint64_t id = 4 + 3 * p;
        const bool late = p % 7 == 3;
        versions.push_back({id, 5, false, static_cast<int64_t>(p), late ? std::optional(hlc(50)) : std::nullopt});
        all_ids.push_back(id);
        if (!late) {
            early_ids.push_back(id);
            early_positions.push_back(p);
        }
    }
    SortedRun run = write_open(versions, options);
    ASSERT_EQ(run.column(kRowIdColumn)->pages.size(), 2u);
    auto every = scan_run(run, at_epoch(5));
    ASSERT_TRUE(every);
    EXPECT_EQ(every->row_ids, all_ids);
    ASSERT_EQ(every->positions.size(), kRows);
    EXPECT_EQ(every->positions.back(), kRows - 1);
    auto early = scan_run(run, at_hlc(40, 5));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->row_ids, early_ids);
    EXPECT_EQ(early->positions, early_positions);
}

// The newest commit timestamp of a run of two pages, one of which holds a
// single timestamp (its statistics say it, unread) and one of several:
// whichever page holds the newest, a reader before it does not see the run
// whole, and a range read after the newest is known still leaves out the
// rows past its timestamp, while one at the newest takes every row.
TEST(RunReadPaths, NewestCommitTimestampSpansPagesOfOneAndOfManyTimestamps) {
    constexpr uint64_t kRows = 65536 + 300;
    struct Case {
        const char* name;
        uint64_t single;  // every row of the first page
        uint64_t newest;
    };
    for (const Case& c : {Case{"the newest on the page of one", 90, 90}, Case{"the newest on the mixed page", 20, 70}}) {
        SCOPED_TRACE(c.name);
        RunWriteOptions options = options_for(two_column_schema(), 1, 5);
        options.unique_row_ids = true;
        std::vector<Version> versions;
        versions.reserve(kRows);
        for (uint64_t p = 0; p < kRows; ++p) {
            const uint64_t micros = p < 65536 ? c.single : 10 + p % 61;  // 10..70 on the second page
            versions.push_back({1 + p, 5, false, static_cast<int64_t>(p), hlc(micros)});
        }
        SortedRun run = write_open(versions, options);
        ASSERT_EQ(run.column(kCommitHlcColumn)->pages.size(), 2u);
        ASSERT_TRUE(run.page_single_commit_ts(0).has_value());
        ASSERT_FALSE(run.page_single_commit_ts(1).has_value());
        EXPECT_FALSE(run.known_to_reach_newest_commit(hlc(1000))) << "unknown before it is asked for";
        auto newest = run.newest_commit_ts();
        ASSERT_TRUE(newest) << describe(newest.error());
        EXPECT_EQ(*newest, hlc(c.newest));
        EXPECT_FALSE(run_wholly_visible(run, at_hlc(c.newest - 1, 5)).value());
        EXPECT_TRUE(run_wholly_visible(run, at_hlc(c.newest, 5)).value());
        EXPECT_TRUE(run.known_to_reach_newest_commit(hlc(c.newest)));
        EXPECT_FALSE(run.known_to_reach_newest_commit(hlc(c.newest - 1)));
        for (const uint64_t ts : {c.newest - 1, c.newest}) {
            auto ranged = select_unique_run_i64_range(run, 1, 0, static_cast<int64_t>(kRows), at_hlc(ts, 5));
            ASSERT_TRUE(ranged && ranged->has_value());
            std::vector<uint64_t> expected;
            for (const Version& v : versions) {
                if (v.hlc->physical_micros <= ts) expected.push_back(v.row_id);
            }
            EXPECT_EQ((*ranged)->row_ids, expected) << "at " << ts;
        }
    }
}

TEST(RunReadPaths, AssignedEpochReplacesTheStoredEpochs) {
    RunWriteOptions options = options_for(two_column_schema(), 1, 0);
    options.deferred_epoch = true;
    SortedRun run = write_open({{1, 0, false, 1}, {2, 0, false, 2}}, options);
    run.assign_epoch(9);
    EXPECT_TRUE(scan_run(run, at_epoch(8)).value().positions.empty());
    EXPECT_EQ(scan_run(run, at_epoch(9)).value().positions, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(probe_version(run, 2, at_epoch(9)).value()->epoch, 9u);
    EXPECT_EQ(run.column_values(kEpochColumn).value()->at(1), Value::int64(9));
    EXPECT_EQ(row_at(run, 0).value().epoch(), 9u);
    RunVersionCursor cursor(run, false);
    EXPECT_EQ(cursor.next(nullptr).value()->epoch, 9u);
}

// Every road that reads a run of lone versions by position answers what the
// version choice answers: a flushed run read at, past and before its
// creation epoch, and a commit's run (its rows' epoch assigned at the
// commit, its header's creation epoch not theirs) read at, past and before
// the assigned epoch, with and without a read timestamp.
TEST(RunReadPaths, RunsOfLoneVersionsAreReadByPositionAsTheVersionChoiceReads) {
    struct Case {
        const char* name;
        std::optional<uint64_t> assigned;  // a commit's run; none: a run flushed at epoch 5
        SnapshotStamp at;
        RunSight sight;
        std::vector<uint64_t> visible;  // positions
    };
    const std::vector<Case> cases = {
        {"flushed, at its epoch", std::nullopt, at_epoch(5), RunSight::Positions, {0, 1, 2, 3, 4, 5}},
        {"flushed, a row past the read timestamp", std::nullopt, at_hlc(40, 5), RunSight::Positions, {0, 1, 2, 4, 5}},
        {"flushed, before its epoch", std::nullopt, at_epoch(4), RunSight::Versions, {0, 2, 5}},
        {"a commit's, at its epoch", 9, at_epoch(9), RunSight::Positions, {0, 1, 2, 3, 4, 5}},
        {"a commit's, past its epoch", 9, at_epoch(12), RunSight::Positions, {0, 1, 2, 3, 4, 5}},
        {"a commit's, with a read timestamp", 9, at_hlc(40, 9), RunSight::Positions, {0, 1, 2, 3, 4, 5}},
        {"a commit's, before its epoch", 9, at_epoch(8), RunSight::None, {}},
        {"a commit's, before its epoch but past its header's", 120, at_epoch(110), RunSight::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunWriteOptions options = options_for(two_column_schema(), 1, c.assigned ? 0 : 5);
        options.unique_row_ids = true;
        options.deferred_epoch = c.assigned.has_value();
        // Dense ids 10..15, value 10 * id.
        std::vector<Version> versions;
        const std::vector<uint64_t> flushed_epochs = {3, 5, 4, 5, 5, 2};
        for (uint64_t p = 0; p < 6; ++p) {
            const uint64_t epoch = c.assigned ? 0 : flushed_epochs[p];
            const auto late = !c.assigned && p == 3 ? std::optional(hlc(50)) : std::nullopt;
            versions.push_back({10 + p, epoch, false, static_cast<int64_t>(100 + 10 * p), late});
        }
        SortedRun run = write_open(versions, options);
        if (c.assigned) run.assign_epoch(*c.assigned);
        std::vector<uint64_t> ids, ranged_ids;
        for (uint64_t p : c.visible) {
            ids.push_back(10 + p);
            if (p >= 1 && p <= 4) ranged_ids.push_back(10 + p);
        }

        EXPECT_EQ(run_sight(run, c.at), c.sight);
        EXPECT_EQ(visible_positions(run, c.at).value(), c.visible);
        EXPECT_EQ(scan_run(run, c.at).value().positions, c.visible);
        EXPECT_EQ(scan_run(run, c.at).value().row_ids, ids);
        EXPECT_EQ(run_wholly_visible(run, c.at).value(), c.visible.size() == versions.size());
        EXPECT_TRUE(deleted_row_ids(run, c.at).value().empty());
        // Which ids hold a value in range is asked of the pages alone.
        EXPECT_EQ(scan_column_i64(run, 1, 110, 140).value(), (std::vector<uint64_t>{11, 12, 13, 14}));

        const std::vector<uint64_t> wanted = {9, 10, 11, 12, 13, 14, 15, 16};
        auto selected = select_unique_run_rows(run, wanted, c.at);
        ASSERT_TRUE(selected) << describe(selected.error());
        auto ranged = select_unique_run_i64_range(run, 1, 110, 140, c.at);
        ASSERT_TRUE(ranged) << describe(ranged.error());
        ASSERT_EQ(selected->has_value(), c.sight != RunSight::Versions);
        ASSERT_EQ(ranged->has_value(), c.sight != RunSight::Versions);
        if (c.sight == RunSight::Versions) continue;
        EXPECT_EQ((*selected)->row_ids, ids);
        EXPECT_EQ((*ranged)->row_ids, ranged_ids);
        std::vector<uint64_t> positions;
        for (const PageSelection& page : (*selected)->pages) {
            for (uint64_t p : page.positions) positions.push_back(p);
        }
        EXPECT_EQ(positions, c.visible);
    }
}

TEST(RunReadPaths, VersionsStraddlingAPageBoundaryAreChosenAcrossPages) {
    std::vector<Version> versions;
    for (uint64_t i = 0; i < kMaxRowsPerPage - 1; ++i) versions.push_back({i, 1, false, 0});
    versions.push_back({kMaxRowsPerPage, 2, false, 1});  // last row of page 0
    versions.push_back({kMaxRowsPerPage, 4, true, 2});   // first row of page 1
    versions.push_back({kMaxRowsPerPage, 3, false, 3});
    SortedRun run = write_open(versions);
    ASSERT_EQ(run.column(kRowIdColumn)->pages.size(), 2u);
    const uint64_t id = kMaxRowsPerPage;
    EXPECT_EQ(find_visible_version(run, id, at_epoch(4)).value(), (VersionLocation{std::nullopt, 4, 1, 0}));
    EXPECT_EQ(find_visible_version(run, id, at_epoch(3)).value(), (VersionLocation{std::nullopt, 3, 1, 1}));
    EXPECT_EQ(deleted_row_ids(run, at_epoch(4)).value(), (std::vector<uint64_t>{id}));
    EXPECT_EQ(scan_run(run, at_epoch(3)).value().positions.back(), kMaxRowsPerPage + 1);
}

TEST(RunReadPaths, RangeScansPruneByStatisticsAndMatchTheirBounds) {
    RunSchema schema = two_column_schema();
    schema.columns.push_back({3, TypeId(TypeKind::Float64)});
    RunScratch scratch;
    std::vector<Row> rows;
    const std::vector<std::optional<double>> floats = {1.0, 2.0, std::nan(""), std::nullopt, 1.0};
    for (uint64_t i = 0; i < floats.size(); ++i) {
        Row row;
        row.row_id = RowId{i + 1};
        row.committed_epoch = i == 4 ? 9 : 1;
        row.columns[1] = Value::int64(static_cast<int64_t>(i) - 2);
        row.columns[3] = floats[i] ? Value::float64(*floats[i]) : Value::null();
        rows.push_back(std::move(row));
    }
    ASSERT_TRUE(write_run_at(scratch.at("r.sr"), options_for(schema), rows));
    SortedRun run = std::move(*open_run(scratch.at("r.sr"), schema));
    struct Case {
        double low;
        bool low_inclusive;
        double high;
        bool high_inclusive;
        std::vector<uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {1.0, true, 1.0, true, {1}},  // row 5 holds 1.0 but is not visible at epoch 1
        {1.0, true, 1.0, false, {}},
        {1.0, false, 2.0, true, {2}},
        {0.0, true, 10.0, true, {1, 2}},
        {std::nan(""), true, 10.0, true, {}},
    };
    for (const Case& c : cases) {
        auto got = scan_f64_range(run, 3, c.low, c.low_inclusive, c.high, c.high_inclusive, at_epoch(1));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected) << c.low << " " << c.high;
    }
    EXPECT_EQ(scan_f64_range(run, 3, 1.0, true, 1.0, true, at_epoch(9)).value(), (std::vector<uint64_t>{1, 5}));
    EXPECT_EQ(scan_i64_range(run, 1, -1, 1, at_epoch(1)).value(), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(scan_i64_range(run, 1, 5, 9, at_epoch(9)).value(), (std::vector<uint64_t>{}));
    EXPECT_TRUE(scan_i64_range(run, 7, 0, 1, at_epoch(1)).value().empty());
}

}  // namespace
}  // namespace rerazuder::core::testing

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core {
namespace {

using namespace testing;
using Ids = std::vector<uint64_t>;

constexpr uint16_t kInt = 1;
constexpr uint16_t kFloat = 2;
constexpr uint16_t kAdded = 3;  // a column added after some runs were written
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

RunSchema schema_with(bool added_column) {
    RunSchema schema;
    schema.schema_id = 1;
    schema.columns = {{kInt, TypeId(TypeKind::Int64)}, {kFloat, TypeId(TypeKind::Float64)}};
    if (added_column) schema.columns.push_back({kAdded, TypeId(TypeKind::Int64)});
    return schema;
}

Row version(uint64_t id, uint64_t epoch, std::optional<int64_t> i, std::optional<double> f, bool deleted = false) {
    Row row;
    row.row_id = RowId{id};
    row.committed_epoch = epoch;
    row.deleted = deleted;
    row.columns[kInt] = i ? Value::int64(*i) : Value::null();
    row.columns[kFloat] = f ? Value::float64(*f) : Value::null();
    return row;
}

SnapshotStamp at_epoch(uint64_t epoch) { return SnapshotStamp{{}, epoch}; }

class ConditionScan : public ::testing::Test {
protected:
    SortedRun write_and_open(const std::vector<Row>& rows, const RunSchema& written, const RunSchema& opened,
                             bool unique = false, std::span<const std::optional<types::HlcTimestamp>> hlcs = {}) {
        RunWriteOptions options = options_for(written, ++next_id_, 100);
        options.unique_row_ids = unique;
        const std::string path = dir_.at("r" + std::to_string(static_cast<uint64_t>(next_id_)) + ".sr");
        auto header = write_run_at(path, options, rows, hlcs);
        EXPECT_TRUE(header) << describe(header.error());
        auto run = open_run(path, opened);
        EXPECT_TRUE(run) << describe(run.error());
        return std::move(*run);
    }

    RunScratch dir_;
    RunId next_id_ = 0;
};

TEST_F(ConditionScan, RangeScansSeeEveryVersionAndAnswerEachIdOnce) {
    const std::vector<Row> rows = {
        version(1, 1, 5, 1.0), version(1, 2, 7, 1.0),  // both versions match the same ranges
        version(2, 1, std::nullopt, kNan),
        version(3, 1, -3, 2.5),
        version(4, 9, 6, 3.0, true),  // a later tombstone's cells still count: no visibility here
    };
    SortedRun run = write_and_open(rows, schema_with(false), schema_with(false));

    struct F64 {
        const char* name;
        double low, high;
        bool low_inc, high_inc;
        Ids expected;
    };
    const F64 f64_cases[] = {
        {"point inclusive", 1.0, 1.0, true, true, {1}},
        {"point, high open", 1.0, 1.0, true, false, {}},
        {"point, low open", 1.0, 1.0, false, true, {}},
        {"everything but NaN", -kInf, kInf, true, true, {1, 3, 4}},
        {"NaN low bound", kNan, kInf, true, true, {}},
        {"NaN high bound", -kInf, kNan, true, true, {}},
        {"open interval", 1.0, 3.0, false, false, {3}},
    };
    for (const F64& c : f64_cases) {
        auto got = scan_column_f64(run, kFloat, c.low, c.low_inc, c.high, c.high_inc);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }

    struct I64 {
        int64_t low, high;
        Ids expected;
    };
    for (const I64& c : {I64{5, 7, {1, 4}}, I64{-10, 0, {3}}, I64{8, 100, {}}, I64{INT64_MIN, INT64_MAX, {1, 3, 4}}}) {
        auto got = scan_column_i64(run, kInt, c.low, c.high);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected) << c.low << ".." << c.high;
    }

    for (uint16_t missing : {uint16_t{kAdded}, uint16_t{77}}) {
        EXPECT_EQ(*scan_column_f64(run, missing, -kInf, true, kInf, true), Ids{});
        EXPECT_EQ(*scan_column_i64(run, missing, INT64_MIN, INT64_MAX), Ids{});
    }
}

TEST_F(ConditionScan, RowIdsAcrossPagesInDenseAndSparseRuns) {
    // Two pages; a dense run answers ids arithmetically from min_row_id, a
    // sparse one reads the row-id page. Both must agree with the stored ids.
    constexpr uint64_t kRows = 65536 + 100;
    for (const bool dense_ids : {true, false}) {
        std::vector<Row> rows;
        rows.reserve(kRows);
        for (uint64_t p = 0; p < kRows; ++p) {
            const uint64_t id = dense_ids ? 100 + p : 100 + 3 * p;
            rows.push_back(version(id, 1, static_cast<int64_t>(p), static_cast<double>(p) / 2));
        }
        SortedRun run = write_and_open(rows, schema_with(false), schema_with(false), true);
        ASSERT_EQ(run.column(kInt)->pages.size(), 2u);
        const auto id_at = [&](uint64_t p) { return rows[p].row_id.value; };

        auto ints = scan_column_i64(run, kInt, 5, 5);
        ASSERT_TRUE(ints);
        EXPECT_EQ(*ints, Ids{id_at(5)});
        auto boundary = scan_column_i64(run, kInt, 65535, 65537);
        ASSERT_TRUE(boundary);
        EXPECT_EQ(*boundary, (Ids{id_at(65535), id_at(65536), id_at(65537)}));
        auto floats = scan_column_f64(run, kFloat, 32768.0, true, 32768.5, true);
        ASSERT_TRUE(floats);
        EXPECT_EQ(*floats, (Ids{id_at(65536), id_at(65537)}));
    }
}

// A page whose integers ascend is searched for a range's two ends instead of
// tested row by row; any other page is tested row by row. Every shape must
// answer what a filter over all the stored versions answers.
TEST_F(ConditionScan, IntegerRangesAgreeWithAFilterWhetherOrNotThePageAscends) {
    struct Shape {
        const char* name;
        uint64_t rows;
        bool unique;
        bool ascends;  // what the run says of its first page
        std::function<Row(uint64_t)> row_at;
    };
    const Shape shapes[] = {
        {"ascending keys, dense ids, two pages", 65536 + 300, true, true,
         [](uint64_t p) { return version(10 + p, 1, static_cast<int64_t>(2 * p) - 40, 0.5); }},
        {"ascending keys, sparse ids, two pages", 65536 + 300, true, true,
         [](uint64_t p) { return version(10 + 3 * p, 1, static_cast<int64_t>(2 * p) - 40, 0.5); }},
        {"repeated keys and versions", 600, false, true,
         [](uint64_t p) { return version(1 + p / 3, 1 + p % 3, static_cast<int64_t>(p / 5), 0.5); }},
        {"ascending but for one null", 600, true, false,
         [](uint64_t p) { return version(1 + p, 1, p == 300 ? std::nullopt : std::optional<int64_t>(p), 0.5); }},
        {"descending keys", 600, true, false,
         [](uint64_t p) { return version(1 + p, 1, 1000 - static_cast<int64_t>(p), 0.5); }},
        {"keys out of order", 600, true, false,
         [](uint64_t p) { return version(1 + p, 1, static_cast<int64_t>((p * 7919) % 600), 0.5); }},
    };
    std::mt19937_64 rng(38);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<Row> rows;
        rows.reserve(shape.rows);
        for (uint64_t p = 0; p < shape.rows; ++p) rows.push_back(shape.row_at(p));
        SortedRun run = write_and_open(rows, schema_with(false), schema_with(false), shape.unique);
        auto ascends = run.page_ascending(kInt, 0);
        ASSERT_TRUE(ascends);
        EXPECT_EQ(*ascends, shape.ascends);
        auto floats = run.page_ascending(kFloat, 0);
        ASSERT_TRUE(floats);
        EXPECT_FALSE(*floats) << "only integer pages are searched by their ends";
        EXPECT_FALSE(run.page_ascending(kInt, run.column(kInt)->pages.size()));

        std::vector<std::pair<int64_t, int64_t>> spans = {
            {INT64_MIN, INT64_MAX}, {5, 4}, {-1000, -41}, {131400, 200000}, {0, 0}, {131030, 131034}, {-40, -40}};
        for (int i = 0; i < 40; ++i) {
            const auto lo = static_cast<int64_t>(rng() % 1200) - 100 + (i % 2 == 0 ? 130000 : 0);
            spans.emplace_back(lo, lo + static_cast<int64_t>(rng() % 300) - 5);
        }
        for (const auto& [lo, hi] : spans) {
            Ids expected;
            for (const Row& row : rows) {
                const Value& v = row.columns.at(kInt);
                if (!v.is_null() && lo <= v.as_int64() && v.as_int64() <= hi) expected.push_back(row.row_id.value);
            }
            std::sort(expected.begin(), expected.end());
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            auto got = scan_column_i64(run, kInt, lo, hi);
            ASSERT_TRUE(got) << describe(got.error());
            EXPECT_EQ(*got, expected) << lo << ".." << hi;
        }
    }
}

// A run of single live versions read by position for an integer range: by
// page, exactly the rows whose value lies in the range and whose commit
// timestamp the read point covers (a row without one is visible), on pages
// that ascend and pages that do not, with dense and sparse row ids; no
// selection for a run that needs the version choice.
TEST_F(ConditionScan, UniqueRunRangeSelectionsAreTheVisibleMatchesByPage) {
    constexpr uint64_t kPage = 65536;
    struct Shape {
        const char* name;
        uint64_t rows;
        std::function<Row(uint64_t)> row_at;
    };
    const Shape shapes[] = {
        {"ascending keys, dense ids", kPage + 300,
         [](uint64_t p) { return version(10 + p, 1, static_cast<int64_t>(2 * p) - 40, 0.5); }},
        {"ascending keys, sparse ids", kPage + 300,
         [](uint64_t p) { return version(10 + 3 * p, 1, static_cast<int64_t>(2 * p) - 40, 0.5); }},
        // Its page held whole by the widest range: every row matches, in
        // whatever order.
        {"keys out of order, none null", 900,
         [](uint64_t p) { return version(1 + p, 1, static_cast<int64_t>((p * 7919) % 900), 0.5); }},
        {"keys out of order, one null", 900,
         [](uint64_t p) {
             return version(1 + p, 1, p == 450 ? std::nullopt : std::optional<int64_t>((p * 7919) % 900), 0.5);
         }},
    };
    std::mt19937_64 rng(3);
    // Every shape with every fifth row lacking a commit timestamp, and with
    // every row stamped (its pages then hold no null, and their bitmaps go
    // unread).
    std::vector<std::pair<const Shape*, bool>> variants;
    for (const Shape& shape : shapes) {
        for (const bool every_row_stamped : {false, true}) variants.emplace_back(&shape, every_row_stamped);
    }
    for (const auto& [shape_of, every_row_stamped] : variants) {
        const Shape& shape = *shape_of;
        SCOPED_TRACE(::testing::Message() << shape.name << (every_row_stamped ? ", every row stamped" : ""));
        std::vector<Row> rows;
        std::vector<std::optional<types::HlcTimestamp>> hlcs;
        for (uint64_t p = 0; p < shape.rows; ++p) {
            rows.push_back(shape.row_at(p));
            if (!every_row_stamped && p % 5 == 0) {
                hlcs.push_back(std::nullopt);
            } else {
                hlcs.push_back(types::HlcTimestamp{1 + rng() % 100, 0, 0});
            }
        }
        SortedRun run = write_and_open(rows, schema_with(false), schema_with(false), true, hlcs);
        std::vector<std::pair<int64_t, int64_t>> spans = {{INT64_MIN, INT64_MAX}, {5, 4}, {131030, 131034}, {-40, -40},
                                                           {0, 899}, {-40, 131030}};
        for (int i = 0; i < 12; ++i) {
            const auto lo = static_cast<int64_t>(rng() % 1000) - 100 + (i % 2 == 0 ? 130000 : 0);
            spans.emplace_back(lo, lo + static_cast<int64_t>(rng() % 300));
        }
        for (const uint64_t ts : {uint64_t{0}, uint64_t{50}, uint64_t{1000}}) {
            // ts 0: a read point without a commit timestamp sees every row.
            const SnapshotStamp at{ts == 0 ? types::HlcTimestamp{} : types::HlcTimestamp{ts, 0, 0}, 100};
            for (const auto& [lo, hi] : spans) {
                SCOPED_TRACE(::testing::Message() << lo << ".." << hi << " at " << ts);
                std::map<uint64_t, std::vector<std::size_t>> expected_pages;
                Ids expected_ids;
                for (uint64_t p = 0; p < rows.size(); ++p) {
                    const Value& v = rows[p].columns.at(kInt);
                    if (v.is_null() || v.as_int64() < lo || hi < v.as_int64()) continue;
                    if (ts != 0 && hlcs[p] && hlcs[p]->physical_micros > ts) continue;
                    expected_pages[p / kPage].push_back(static_cast<std::size_t>(p % kPage));
                    expected_ids.push_back(rows[p].row_id.value);
                }
                auto got = select_unique_run_i64_range(run, kInt, lo, hi, at);
                ASSERT_TRUE(got) << describe(got.error());
                ASSERT_TRUE(got->has_value());
                std::map<uint64_t, std::vector<std::size_t>> got_pages;
                for (const PageSelection& page : (*got)->pages) {
                    EXPECT_FALSE(page.positions.empty());
                    got_pages[page.page] = page.positions;
                }
                EXPECT_EQ(got_pages, expected_pages);
                EXPECT_EQ((*got)->row_ids, expected_ids);
            }
        }
        // Written after the read point: the version choice reads it.
        auto later = select_unique_run_i64_range(run, kInt, INT64_MIN, INT64_MAX, at_epoch(99));
        ASSERT_TRUE(later);
        EXPECT_FALSE(later->has_value());
    }
    SortedRun versions = write_and_open({version(1, 1, 5, 1.0), version(1, 2, 6, 1.0)}, schema_with(false),
                                        schema_with(false), false);
    auto chosen = select_unique_run_i64_range(versions, kInt, 0, 10, at_epoch(100));
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen->has_value()) << "a run with older versions needs the version choice";
    auto missing = select_unique_run_i64_range(write_and_open({version(1, 1, 5, 1.0)}, schema_with(false),
                                                              schema_with(false), true),
                                               kAdded, INT64_MIN, INT64_MAX, at_epoch(100));
    ASSERT_TRUE(missing);
    ASSERT_TRUE(missing->has_value());
    EXPECT_TRUE((*missing)->pages.empty()) << "a column the run lacks holds no value in any range";
}

TEST_F(ConditionScan, NullScanOfAColumnTheRunLacksAnswersEveryLiveRow) {
    const std::vector<Row> rows = {
        version(1, 1, 1, 1.0),
        version(2, 1, 2, 2.0), version(2, 3, 2, 2.0, true),  // deleted at epoch 3
        version(3, 5, 3, 3.0),                                // not yet visible at epoch 4
    };
    SortedRun old_run = write_and_open(rows, schema_with(false), schema_with(true));
    ASSERT_EQ(old_run.column(kAdded), nullptr);

    struct Case {
        uint64_t epoch;
        Ids nulls;
    };
    for (const Case& c : {Case{2, {1, 2}}, Case{4, {1}}, Case{5, {1, 3}}, Case{0, {}}}) {
        auto nulls = scan_nulls(old_run, kAdded, true, at_epoch(c.epoch));
        ASSERT_TRUE(nulls);
        EXPECT_EQ(*nulls, c.nulls) << "epoch " << c.epoch;
        auto present = scan_nulls(old_run, kAdded, false, at_epoch(c.epoch));
        ASSERT_TRUE(present);
        EXPECT_EQ(*present, Ids{});
    }
}

TEST_F(ConditionScan, NullScanAnswersOnlyVisibleVersions) {
    const std::vector<Row> rows = {
        version(1, 1, std::nullopt, 1.0), version(1, 4, 9, 1.0),  // null until epoch 4
        version(2, 1, 5, 1.0),
        version(3, 2, std::nullopt, 1.0), version(3, 6, std::nullopt, 1.0, true),
        version(4, 7, std::nullopt, 1.0),  // null but invisible before epoch 7
    };
    SortedRun run = write_and_open(rows, schema_with(false), schema_with(false));
    struct Case {
        uint64_t epoch;
        Ids nulls, not_nulls;
    };
    for (const Case& c : {Case{1, {1}, {2}}, Case{3, {1, 3}, {2}}, Case{5, {3}, {1, 2}}, Case{7, {4}, {1, 2}}}) {
        EXPECT_EQ(*scan_nulls(run, kInt, true, at_epoch(c.epoch)), c.nulls) << "epoch " << c.epoch;
        EXPECT_EQ(*scan_nulls(run, kInt, false, at_epoch(c.epoch)), c.not_nulls) << "epoch " << c.epoch;
    }
}

// Page statistics count NaN with the nulls: a page of NaN and nulls only
// still holds values that are not null.
TEST_F(ConditionScan, NotNullScanKeepsNanValuesOfFloatPages) {
    const std::vector<Row> rows = {version(1, 1, 1, kNan), version(2, 1, 2, std::nullopt), version(3, 1, 3, -kNan)};
    SortedRun run = write_and_open(rows, schema_with(false), schema_with(false));
    EXPECT_EQ(*scan_nulls(run, kFloat, false, at_epoch(1)), (Ids{1, 3}));
    EXPECT_EQ(*scan_nulls(run, kFloat, true, at_epoch(1)), (Ids{2}));
}

// Random runs with versions, tombstones, nulls and commit timestamps: the
// null scan must name exactly the live rows whose cell is null, and the range
// scans exactly the ids of any stored version in range.
TEST_F(ConditionScan, AgreesWithLiveRowsOnRandomRuns) {
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<Row> rows;
        std::vector<std::optional<types::HlcTimestamp>> hlcs;
        const bool with_hlc = trial % 2 == 1;
        for (uint64_t id = 1; id <= 40; ++id) {
            const int versions = 1 + static_cast<int>(rng() % 3);
            std::vector<uint64_t> epochs;
            for (int v = 0; v < versions; ++v) epochs.push_back(1 + rng() % 6);
            std::sort(epochs.begin(), epochs.end());
            for (uint64_t epoch : epochs) {
                const bool null_int = rng() % 3 == 0;
                rows.push_back(version(id, epoch, null_int ? std::nullopt : std::optional<int64_t>(rng() % 20),
                                       static_cast<double>(rng() % 20), rng() % 5 == 0));
                if (with_hlc && rng() % 4 != 0) {
                    hlcs.push_back(types::HlcTimestamp{epoch * 10 + rng() % 3, 0, 0});
                } else {
                    hlcs.push_back(std::nullopt);
                }
            }
        }
        SortedRun run = write_and_open(rows, schema_with(false), schema_with(false), false, hlcs);
        for (uint64_t epoch = 0; epoch <= 7; ++epoch) {
            const SnapshotStamp at{with_hlc ? types::HlcTimestamp{epoch * 10 + 1, 0, 0} : types::HlcTimestamp{}, epoch};
            auto live = live_rows(run, at);
            ASSERT_TRUE(live);
            Ids nulls, not_nulls;
            for (const RowVersion& v : *live) {
                (v.row.columns.at(kInt).is_null() ? nulls : not_nulls).push_back(v.row.row_id.value);
            }
            EXPECT_EQ(*scan_condition(run, QueryCondition{QueryCondition::IsNull{kInt}}, at), nulls)
                << trial << "@" << epoch;
            EXPECT_EQ(*scan_condition(run, QueryCondition{QueryCondition::IsNotNull{kInt}}, at), not_nulls)
                << trial << "@" << epoch;
        }
        Ids in_range;
        for (const Row& row : rows) {
            const Value& v = row.columns.at(kInt);
            if (!v.is_null() && v.as_int64() >= 4 && v.as_int64() <= 9) in_range.push_back(row.row_id.value);
        }
        in_range.erase(std::unique(in_range.begin(), in_range.end()), in_range.end());
        EXPECT_EQ(*scan_condition(run, QueryCondition{QueryCondition::Range{kInt, 4, 9}}, SnapshotStamp{}), in_range)
            << trial;
        auto index_only = scan_condition(run, QueryCondition{QueryCondition::BitmapEq{kInt, {}}}, SnapshotStamp{});
        ASSERT_TRUE(index_only);
        EXPECT_FALSE(index_only->has_value());
    }
}

}  // namespace
}  // namespace rerazuder::core

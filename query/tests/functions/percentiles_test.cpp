/*
 * Checks the median and percentile aggregates by feeding rows to a PercentileValues and comparing
 * its evaluated value or error as one string. The first test goes through a helper that adds every
 * row and then evaluates once. The later tests call add, remove and evaluate themselves, because
 * they depend on what the accumulator keeps between calls. Evaluating does not use up the rows, so
 * they can evaluate, change the rows and evaluate again.
 */
#include "query/src/functions/percentiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;

constexpr double kNull = std::numeric_limits<double>::quiet_NaN();  // stands for NULL below

// NaN compares unequal even to itself, so the marker has to be found with std::isnan. The price is
// that no table case can pass a real NaN as a number.
SqlArg arg(double v) { return std::isnan(v) ? SqlArg::null() : SqlArg::float64(v); }

// Feeds rows of (Y) or (Y, P) and evaluates; the first failing row's error
// ends it.
std::string run(PercentileKind kind, const std::vector<double>& ys, const std::vector<double>& ps = {}) {
    PercentileValues values(kind);
    for (std::size_t i = 0; i < ys.size(); ++i) {
        std::vector<SqlArg> row{arg(ys[i])};
        // A single P is repeated for every row; otherwise ps needs an entry for each Y, as ps[i]
        // is not bounds-checked. Median takes Y alone, so its rows must stay one argument wide.
        if (kind != PercentileKind::Median) row.push_back(arg(ps.size() == 1 ? ps[0] : ps[i]));
        // The prefix matches the one outcome gives a failure, so a case reads the same whether add
        // or evaluate refused.
        if (auto added = values.add(row); !added) return "error: " + added.error().text();
    }
    return outcome(values.evaluate());
}

TEST(Percentiles, ExactValuesInterpolationAndTheLowerNeighbour) {
    using K = PercentileKind;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        K kind;
        std::vector<double> ys;
        std::vector<double> ps;
        const char* expected;
    };
    // The position in the sorted values is P * (n - 1). For 1,2,3,4 and P 0.25 it is 0.75: the
    // continuous kind interpolates to 1.75, the discrete kind takes the lower neighbour, 1. At 0.9
    // it is 2.7, so the discrete kind gives index 2, value 3. Percentile takes P out of 100: 0.5
    // over 1,2,3,5 is position 0.015, hence 1.015. Ps that differ by 0.0005 pass as the same, a
    // difference of 0.002 does not.
    const Case cases[] = {
        {K::Median, {}, {}, "ok: NULL"},
        {K::Median, {kNull, kNull}, {}, "ok: NULL"},
        {K::Median, {4, 1, 3, 2}, {}, "ok: 2.5"},
        {K::Median, {7}, {}, "ok: 7"},
        {K::PercentileCont, {1, 2, 3, 4}, {0.25}, "ok: 1.75"},
        {K::PercentileDisc, {1, 2, 3, 4}, {0.25}, "ok: 1"},
        {K::PercentileDisc, {1, 2, 3, 4}, {0.9}, "ok: 3"},
        {K::Percentile, {1, 2, 3, 4}, {50}, "ok: 2.5"},
        {K::Percentile, {1, 2, 3, 5}, {0.5}, "ok: 1.015"},
        {K::PercentileCont, {3, 1, 2}, {-0.0}, "ok: 1"},
        {K::PercentileCont, {1, 2}, {1.5}, "error: percentile P must be between 0 and 1 inclusive"},
        {K::Percentile, {1, 2}, {150}, "error: percentile P must be between 0 and 100 inclusive"},
        {K::PercentileCont, {1, 2}, {0.5, 0.5005}, "ok: 1.5"},
        {K::PercentileCont, {1, 2}, {0.5, 0.502},
         "error: percentile P must be the same for every row in the aggregate"},
        // A skipped Y still records its P; a NULL P fails whatever Y is.
        {K::PercentileCont, {1, kNull}, {0.5, 0.9}, "error: percentile P must be the same for every row in the aggregate"},
        {K::PercentileCont, {kNull}, {kNull}, "error: percentile P must not be NULL"},
        {K::Median, {1, inf}, {}, "error: percentile Y must not be infinite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ys));
        EXPECT_EQ(run(c.kind, c.ys, c.ps), c.expected);
    }
}

TEST(Percentiles, IntegersCountAsNumbersAndTheArgumentCountIsChecked) {
    PercentileValues values(PercentileKind::PercentileDisc);
    for (std::int64_t y : {10, 30, 20}) {
        // P 1 is position 1 * (3 - 1) = 2, the last of the sorted 10, 20, 30, although 30 was
        // added second.
        const std::vector<SqlArg> row{SqlArg::int64(y), SqlArg::int64(1)};
        ASSERT_TRUE(values.add(row));
    }
    EXPECT_EQ(outcome(values.evaluate()), "ok: 30");
    // Evaluating again gives the same answer.
    EXPECT_EQ(outcome(values.evaluate()), "ok: 30");
    const std::vector<SqlArg> short_row{SqlArg::int64(1)};
    auto refused = values.add(short_row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "percentile accumulator expected 2 arguments, got 1");
}

// A sliding frame: rows leave as others arrive, and the value is taken
// between steps.
TEST(Percentiles, RetractionRemovesOneOccurrence) {
    PercentileValues median(PercentileKind::Median);
    // The two middle values are both 5, so their mean is 5.
    for (double y : {1.0, 5.0, 5.0, 9.0}) ASSERT_TRUE(median.add(std::vector<SqlArg>{SqlArg::float64(y)}));
    EXPECT_EQ(outcome(median.evaluate()), "ok: 5");
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::float64(5)}));
    EXPECT_EQ(outcome(median.evaluate()), "ok: 5");
    // Leaves 5 and 9, whose mean is 7. Had the earlier call dropped both fives, only 9 would be
    // left, so this step proves that one occurrence went.
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::float64(1)}));
    EXPECT_EQ(outcome(median.evaluate()), "ok: 7");
    // A value not kept, and a NULL, change nothing.
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::float64(42)}));
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::null()}));
    EXPECT_EQ(outcome(median.evaluate()), "ok: 7");
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::float64(5)}));
    // With the last value gone the median is NULL again, as for an accumulator that never had a
    // row.
    ASSERT_TRUE(median.remove(std::vector<SqlArg>{SqlArg::float64(9)}));
    EXPECT_EQ(outcome(median.evaluate()), "ok: NULL");

    // Kinds with P retract the P too, so a frame's P check sees its own rows only.
    PercentileValues cont(PercentileKind::PercentileCont);
    ASSERT_TRUE(cont.add(std::vector<SqlArg>{SqlArg::float64(1), SqlArg::float64(0.1)}));
    // Both adds succeed though the Ps differ; the mismatch is reported by evaluate, which leaves
    // room for a later remove to settle it.
    ASSERT_TRUE(cont.add(std::vector<SqlArg>{SqlArg::float64(2), SqlArg::float64(0.5)}));
    EXPECT_EQ(outcome(cont.evaluate()), "error: percentile P must be the same for every row in the aggregate");
    ASSERT_TRUE(cont.remove(std::vector<SqlArg>{SqlArg::float64(1), SqlArg::float64(0.1)}));
    // The rows now hold 2 and 4, both with P 0.5, so the result is their midpoint 3.
    ASSERT_TRUE(cont.add(std::vector<SqlArg>{SqlArg::float64(4), SqlArg::float64(0.5)}));
    EXPECT_EQ(outcome(cont.evaluate()), "ok: 3");
    auto refused = cont.remove(std::vector<SqlArg>{SqlArg::float64(4)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "percentile accumulator expected 2 retraction arguments, got 1");
}

}  // namespace
}  // namespace rerazuder::query::functions

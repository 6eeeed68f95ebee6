#include <unordered_set>

#include <gtest/gtest.h>

#include "types/src/hlc/clock_skew_error.h"
#include "types/src/hlc/cluster_ids.h"
#include "types/src/hlc/duration.h"

namespace rerazuder::types {
namespace {

TEST(IdentitiesTest, DisplayAndDebugForms) {
    DatabaseId db;
    for (std::uint8_t i = 0; i < 16; ++i) db.bytes[i] = i;
    EXPECT_EQ(db.display(), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(db.debug(), "DatabaseId(000102030405060708090a0b0c0d0e0f)");

    ClusterId cluster;
    cluster.bytes.fill(0xab);
    cluster.bytes[15] = 0xf0;
    EXPECT_EQ(cluster.display(), "abababababababababababababababf0");
    EXPECT_EQ(cluster.debug(), "ClusterId(abababababababababababababababf0)");
    EXPECT_EQ(NodeId{}.debug(), "NodeId(00000000000000000000000000000000)");
}

TEST(IdentitiesTest, ComparedAndHashedAsBytes) {
    NodeId a, b;
    b.bytes[0] = 1;
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    std::unordered_set<NodeId> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DurationTest, ShortFormPicksTheLargestUnitAndAnExactFraction) {
    struct Case {
        Duration d;
        const char* text;
    };
    const Case cases[] = {
        {{1, 500'000'000}, "1.5s"},    {{0, 500'000'000}, "500ms"},  {{2, 0}, "2s"},
        {{1, 1}, "1.000000001s"},      {{0, 1'250'000}, "1.25ms"},   {{0, 999'999}, "999.999µs"},
        {{0, 1'000}, "1µs"},           {{0, 999}, "999ns"},          {{0, 0}, "0ns"},
        {Duration::from_micros(600'000), "600ms"},
        {Duration::from_millis(90'061'001), "90061.001s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(short_form(c.d), c.text);
    }
}

TEST(DurationTest, SkewErrorDisplay) {
    EXPECT_EQ((ClockSkewError{Duration{1, 500'000'000}, Duration{0, 2'000}}).display(),
              "clock skew of 1.5s exceeds the configured maximum 2µs");
}

}  // namespace
}  // namespace rerazuder::types

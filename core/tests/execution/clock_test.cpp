#include "core/src/execution/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

using namespace std::chrono_literals;

TEST(UnixTimeTest, ClampsBeforeTheEpoch) {
    using std::chrono::system_clock;
    EXPECT_EQ(unix_nanos_at(system_clock::time_point{} - 1s), 0);
    EXPECT_EQ(unix_nanos_at(system_clock::time_point{} + 1500ms), 1'500'000'000);
    EXPECT_GT(unix_nanos_now(), 1'577'836'800'000'000'000);  // after 2020
}

}  // namespace
}  // namespace rerazuder::core

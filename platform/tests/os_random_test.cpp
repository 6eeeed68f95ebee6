#include "platform/src/os_random.h"

#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

TEST(OsRandom, FillsTheWholeBufferAndDrawsDiffer) {
    std::array<uint8_t, 32> a{};
    std::array<uint8_t, 32> b{};
    ASSERT_TRUE(fill_os_random(a));
    ASSERT_TRUE(fill_os_random(b));
    EXPECT_NE(a, b);

    // A large request must not stop at a partial read: the tail gets filled
    // too (all-zero 4 KiB from a CSPRNG would be a broken fill).
    std::vector<uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(fill_os_random(big));
    const auto tail = std::span(big).last(4096);
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](uint8_t x) { return x != 0; }));
}

TEST(OsRandom, EmptyBufferSucceeds) {
    EXPECT_TRUE(fill_os_random({}));
}

}  // namespace
}  // namespace rerazuder::platform

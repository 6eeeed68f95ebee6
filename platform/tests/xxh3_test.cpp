#include "platform/src/hash/xxh3.h"

#include <string_view>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Persisted fingerprints depend on the standard secret and on the seed being
// passed through; the empty-input values pin both.
TEST(Xxh3, PublishedEmptyInputValuesAndSeedIsUsed) {
    EXPECT_EQ(xxh3_64({}), 0x2D06800538D394C2ULL);
    EXPECT_EQ(xxh3_128({}), (Xxh3Hash128{0x6001C324468D497FULL, 0x99AA06D3014798D8ULL}));

    const auto data = bytes_of("run-set fingerprint input");
    EXPECT_NE(xxh3_64(data, 0x9E3779B1854A0001ULL), xxh3_64(data));
    EXPECT_NE(xxh3_128(data, 1), xxh3_128(data));
    EXPECT_NE(xxh3_64(data), xxh3_64(bytes_of("run-set fingerprint inpuT")));
}

}  // namespace
}  // namespace rerazuder::platform

#include <limits>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/cache/io_error_debug.h"
#include "core/src/cache/shard_resident_bytes.h"

namespace rerazuder::core {
namespace {

struct Shard {
    mutable std::mutex mutex;
    std::uint64_t bytes = 0;
};

TEST(ShardResidentBytesTest, SumsShardsAndSaturates) {
    std::vector<Shard> shards(4);
    EXPECT_EQ(resident_bytes_of_shards(shards), 0u);
    shards[0].bytes = 10;
    shards[3].bytes = 32;
    EXPECT_EQ(resident_bytes_of_shards(shards), 42u);
    shards[1].bytes = std::numeric_limits<std::uint64_t>::max() - 5;
    EXPECT_EQ(resident_bytes_of_shards(shards), std::numeric_limits<std::uint64_t>::max());
}

TEST(IoErrorDebugTest, QuotesTheMessage) {
    const auto e = platform::IoError::with_kind(platform::IoErrorKind::Other, "seal \"entry\"\nfailed");
    EXPECT_EQ(io_error_debug(e), R"(IoError { kind: Other, message: "seal \"entry\"\nfailed" })");
}

}  // namespace
}  // namespace rerazuder::core

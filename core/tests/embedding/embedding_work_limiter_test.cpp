#include "core/src/embedding/embedding_work_limiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace rerazuder::core {
namespace {

TEST(EmbeddingWorkLimiter, PermitsFollowTheAvailableProcessorsUpTo32) {
    const std::vector<std::pair<std::optional<unsigned>, std::size_t>> cases = {
        {64, 32}, {32, 32}, {8, 8}, {1, 1}, {0, 1}, {std::nullopt, 1}};
    for (const auto& [available, permits] : cases) {
        EXPECT_EQ(embedding_work_permits(available), permits) << available.value_or(0);
    }
}

TEST(EmbeddingWorkLimiter, StartsWithAnEmptyRegistryAndEveryPermitFree) {
    const EmbeddingWorkLimiter limiter = create_embedding_work_limiter();
    const unsigned reported = std::thread::hardware_concurrency();
    EXPECT_EQ(limiter.permit_count, embedding_work_permits(reported == 0 ? std::nullopt : std::optional(reported)));
    EXPECT_TRUE(limiter.registry->entries.empty());
    // Every permit can be taken at once, and no more.
    for (std::size_t i = 0; i < limiter.permit_count; ++i) EXPECT_TRUE(limiter.permits->try_acquire());
    EXPECT_FALSE(limiter.permits->try_acquire());
    limiter.permits->release(static_cast<std::ptrdiff_t>(limiter.permit_count));
}

}  // namespace
}  // namespace rerazuder::core

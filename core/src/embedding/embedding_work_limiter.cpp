#include "core/src/embedding/embedding_work_limiter.h"

#include <algorithm>
#include <thread>

namespace rerazuder::core {

std::size_t embedding_work_permits(std::optional<unsigned> available_parallelism) {
    if (!available_parallelism || *available_parallelism == 0) return 1;
    return std::min<std::size_t>(*available_parallelism, kMaxEmbeddingWorkPermits);
}

EmbeddingWorkLimiter create_embedding_work_limiter() {
    // The standard library reports 0 when it cannot tell.
    const unsigned reported = std::thread::hardware_concurrency();
    const std::size_t permits = embedding_work_permits(reported == 0 ? std::nullopt : std::optional(reported));
    EmbeddingWorkLimiter limiter;
    limiter.registry = std::make_shared<EmbeddingWorkRegistry>();
    limiter.permits =
        std::make_shared<std::counting_semaphore<kMaxEmbeddingWorkPermits>>(static_cast<std::ptrdiff_t>(permits));
    limiter.permit_count = permits;
    return limiter;
}

}  // namespace rerazuder::core

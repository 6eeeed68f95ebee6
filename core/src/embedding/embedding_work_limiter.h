#pragma once

// Bounds how much embedding work one database runs at once. Created when the
// database opens and shared, through reference counts, by everyone who uses it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

namespace rerazuder::core {

inline constexpr std::size_t kMaxEmbeddingWorkPermits = 32;

// An entry of the limiter's registry: defined by the embedding operations
// that register work under a text key.
struct EmbeddingWorkEntry;

struct EmbeddingWorkRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<EmbeddingWorkEntry>> entries;
};

struct EmbeddingWorkLimiter {
    std::shared_ptr<EmbeddingWorkRegistry> registry;
    std::shared_ptr<std::counting_semaphore<kMaxEmbeddingWorkPermits>> permits;
    // The semaphore's permits at creation.
    std::size_t permit_count = 0;
};

// min(available, 32) permits; 1 when the number of processors available to
// the process is unknown (none, or reported as 0).
std::size_t embedding_work_permits(std::optional<unsigned> available_parallelism);

// A limiter with an empty registry and a permit for each processor the
// process may use, at most 32.
EmbeddingWorkLimiter create_embedding_work_limiter();

}  // namespace rerazuder::core

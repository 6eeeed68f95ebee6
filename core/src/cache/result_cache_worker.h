#pragma once

// A table's result-cache worker: one thread that takes the writer's
// operations and applies them to the entry files, the only writer of the
// directory while it runs. Dropping the handle shuts the writer down and
// joins the thread, which first applies what is still queued.

#include <memory>
#include <thread>

#include "core/src/cache/result_cache_store.h"
#include "core/src/cache/result_cache_writer.h"
#include "core/src/encryption/sealing_cipher.h"
#include "core/src/error.h"

namespace rerazuder::core {

class ResultCacheWorker {
public:
    // Starts the thread over the store, sealing with `cipher` when there is
    // one. A thread the system refuses is Io.
    static Result<ResultCacheWorker> start(ResultCacheStore store, std::shared_ptr<const SealingCipher> cipher);

    ResultCacheWorker(ResultCacheWorker&&) noexcept = default;
    ResultCacheWorker& operator=(ResultCacheWorker&&) = delete;
    ResultCacheWorker(const ResultCacheWorker&) = delete;
    ResultCacheWorker& operator=(const ResultCacheWorker&) = delete;
    ~ResultCacheWorker();

    // The channel that feeds the thread.
    ResultCacheWriter& sender() const { return *writer_; }

private:
    ResultCacheWorker(std::shared_ptr<ResultCacheWriter> writer, std::thread thread)
        : writer_(std::move(writer)), thread_(std::move(thread)) {}

    std::shared_ptr<ResultCacheWriter> writer_;
    std::thread thread_;
};

}  // namespace rerazuder::core

#pragma once

// The flushed epoch of the manifest this process last published or read for
// one table, kept so a reader of the epoch on disk (the log trim at every
// close) need not read the file again. Unknown until a manifest is read or
// published, and again after a publication that failed, which may have left
// either file in place.

#include <cstdint>
#include <mutex>
#include <optional>

namespace rerazuder::core {

class PublishedFlushedEpoch {
public:
    // The epoch the manifest on disk records, when this process knows it.
    std::optional<std::uint64_t> known() const {
        std::lock_guard guard(mutex_);
        return epoch_;
    }
    // The manifest holding `flushed_epoch` was read or has replaced the old.
    void record(std::uint64_t flushed_epoch) {
        std::lock_guard guard(mutex_);
        epoch_ = flushed_epoch;
    }
    // A publication failed: the file on disk is the old or the new one.
    void forget() {
        std::lock_guard guard(mutex_);
        epoch_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> epoch_;
};

}  // namespace rerazuder::core

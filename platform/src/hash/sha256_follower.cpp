/*
 * Hashes a buffer on a worker thread that trails the writer, which reports its progress through
 * arrived. The mutex guards arrived_ and stopped_, and more_ wakes the worker when either changes.
 * The worker sets digest_ without the lock, which is sound because finish reads it only after
 * joining the thread.
 */
#include "platform/src/hash/sha256_follower.h"

#include <algorithm>
#include <span>

namespace rerazuder::platform {

Sha256Follower::Sha256Follower(const uint8_t* buffer, std::size_t len)
    : buffer_(buffer), len_(len), thread_([this] { hash(); }) {}

Sha256Follower::~Sha256Follower() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void Sha256Follower::arrived(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        // The count is a running total, not an increment, so a late smaller value cannot move it
        // back.
        arrived_ = std::max(arrived_, count);
    }
    more_.notify_one();
}

void Sha256Follower::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    more_.notify_one();
}

std::optional<Sha256Digest> Sha256Follower::finish() {
    if (thread_.joinable()) thread_.join();
    return digest_;
}

void Sha256Follower::hash() {
    Sha256Hasher hasher;
    std::size_t done = 0;
    while (done < len_) {
        std::size_t ready = 0;
        {
            std::unique_lock lock(mutex_);
            more_.wait(lock, [&] { return arrived_ > done || stopped_; });
            ready = std::min(arrived_, len_);
            // Stopped with bytes still to come: there is no digest to give.
            if (ready <= done) return;
        }
        // Runs outside the lock, so arrived does not wait for the hashing.
        hasher.update(std::span(buffer_ + done, ready - done));
        done = ready;
    }
    digest_ = hasher.finish();
}

}  // namespace rerazuder::platform

#pragma once

// The SHA-256 of a buffer's first bytes, taken on a thread of its own while
// the buffer is still being filled in order: a large file's digest then ends
// soon after its last byte is read, not a whole hash later.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/src/hash/sha256.h"

namespace rerazuder::platform {

class Sha256Follower {
public:
    // Hashes bytes [0, len) of the storage at `buffer`, which must stay in
    // place until this follower is finished or destroyed.
    Sha256Follower(const uint8_t* buffer, std::size_t len);
    // Stops a hash still waiting for bytes and waits for its thread.
    ~Sha256Follower();
    Sha256Follower(const Sha256Follower&) = delete;
    Sha256Follower& operator=(const Sha256Follower&) = delete;

    // The first `count` bytes of the buffer are written and stay as they are.
    void arrived(std::size_t count);
    // No more bytes will arrive.
    void stop();
    // Waits for the digest: none when it was stopped before `len` bytes
    // arrived.
    std::optional<Sha256Digest> finish();

private:
    void hash();

    const uint8_t* const buffer_;
    const std::size_t len_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::size_t arrived_ = 0;
    bool stopped_ = false;
    std::optional<Sha256Digest> digest_;
    std::thread thread_;
};

}  // namespace rerazuder::platform

#pragma once

// A SHA-256 over bytes that keep arriving, whose digest of everything so far
// can be taken at any time without ending it. The writer feeds it every byte
// it puts into the active segment, so a sync hashes only the bytes added
// since the previous one instead of the whole segment.

#include <cstdint>
#include <span>

#include "platform/src/hash/sha256.h"

namespace rerazuder::core {

class RunningDigest {
public:
    void update(std::span<const uint8_t> data) {
        hasher_.update(data);
        length_ += data.size();
    }
    // SHA-256 of every byte given so far; updates may continue.
    platform::Sha256Digest current() const { return hasher_.current(); }
    uint64_t length() const { return length_; }

private:
    platform::Sha256Hasher hasher_;
    uint64_t length_ = 0;
};

}  // namespace rerazuder::core

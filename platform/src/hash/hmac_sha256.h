#pragma once

// HMAC-SHA256 and the constant-time comparison its tags must be checked with.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/src/hash/sha256.h"

namespace rerazuder::platform {

Sha256Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// An HMAC over a message that arrives in pieces (a file's regions).
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const uint8_t> key);
    ~HmacSha256();
    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) noexcept;

    void update(std::span<const uint8_t> data);
    // Ends the computation: no update may follow.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when both spans have the same length and bytes; the time taken does not
// depend on where they differ, so comparing a MAC reveals nothing about it.
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace rerazuder::platform

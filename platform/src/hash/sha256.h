#pragma once

// SHA-256: file digests, content hashes and command envelopes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rerazuder::platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);

// The digest of a text as 64 lower-case hex digits (checksums stored as text).
std::string sha256_hex(std::string_view text);

// Hashes data that arrives in pieces (files read in chunks, a log segment
// as it grows).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

    void update(std::span<const uint8_t> data);
    // The digest of every byte given so far; updates may continue.
    Sha256Digest current() const;
    // Ends the hasher: no update may follow.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rerazuder::platform

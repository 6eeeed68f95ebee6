#pragma once

#include <cstdint>

namespace rerazuder::core {

// A cache that registers with the memory governor so it can be asked how
// much it holds and told to give memory back.
class MemoryConsumer {
public:
    virtual ~MemoryConsumer() = default;
    virtual std::uint64_t resident_bytes() const = 0;
    // Evicts until about `bytes` are freed; returns the bytes freed.
    virtual std::uint64_t reclaim(std::uint64_t bytes) = 0;
};

}  // namespace rerazuder::core

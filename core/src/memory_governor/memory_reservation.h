#pragma once

#include <cstdint>
#include <memory>

#include "core/src/memory_governor/memory_governor.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// Owns bytes reserved from a governor and gives them back when dropped.
class MemoryReservation {
public:
    static tl::expected<MemoryReservation, MemoryGovernorError> reserve(std::shared_ptr<MemoryGovernor> governor,
                                                                        MemoryClass memory_class,
                                                                        std::uint64_t bytes);

    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation();

    // Growing reserves the difference (and may be refused, keeping the old
    // size); shrinking releases it.
    tl::expected<void, MemoryGovernorError> resize(std::uint64_t bytes);

    std::uint64_t bytes() const { return bytes_; }
    MemoryClass memory_class() const { return class_; }

private:
    MemoryReservation(std::shared_ptr<MemoryGovernor> governor, MemoryClass memory_class, std::uint64_t bytes);
    void release_all();

    std::shared_ptr<MemoryGovernor> governor_;
    MemoryClass class_;
    std::uint64_t bytes_;
};

}  // namespace rerazuder::core

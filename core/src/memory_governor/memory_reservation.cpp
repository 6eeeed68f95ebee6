#include "core/src/memory_governor/memory_reservation.h"

#include <utility>

namespace rerazuder::core {

MemoryReservation::MemoryReservation(std::shared_ptr<MemoryGovernor> governor, MemoryClass memory_class,
                                     std::uint64_t bytes)
    : governor_(std::move(governor)), class_(memory_class), bytes_(bytes) {}

tl::expected<MemoryReservation, MemoryGovernorError> MemoryReservation::reserve(
    std::shared_ptr<MemoryGovernor> governor, MemoryClass memory_class, std::uint64_t bytes) {
    if (auto reserved = governor->reserve(memory_class, bytes); !reserved) {
        return tl::unexpected(reserved.error());
    }
    return MemoryReservation(std::move(governor), memory_class, bytes);
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : governor_(std::move(other.governor_)), class_(other.class_), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        release_all();
        governor_ = std::move(other.governor_);
        class_ = other.class_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryReservation::~MemoryReservation() { release_all(); }

void MemoryReservation::release_all() {
    if (governor_) {
        governor_->release(class_, bytes_);
    }
    bytes_ = 0;
}

tl::expected<void, MemoryGovernorError> MemoryReservation::resize(std::uint64_t bytes) {
    if (bytes > bytes_) {
        if (auto grown = governor_->reserve(class_, bytes - bytes_); !grown) {
            return grown;
        }
    } else {
        governor_->release(class_, bytes_ - bytes);
    }
    bytes_ = bytes;
    return {};
}

}  // namespace rerazuder::core

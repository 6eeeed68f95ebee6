#pragma once

// Keeps a cache shard's reservation with the memory governor equal to the
// bytes the shard holds. A refusal never fails an insertion: the shard
// evicts until its bytes fit what it already holds reserved.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/src/memory_governor/memory_reservation.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

inline constexpr uint64_t kPageCacheShardCapacity = 4194304;

// A shard as the reservation sees it: its bytes, its reservation (none until
// attached) and a way to give one entry up.
template <class Shard>
concept ReservingShard = requires(Shard& s) {
    { s.used_bytes } -> std::convertible_to<uint64_t>;
    { s.reservation } -> std::convertible_to<const std::optional<MemoryReservation>&>;
    { s.evict_one() } -> std::same_as<bool>;
};

template <ReservingShard Shard>
void settle_reservation(Shard& shard) {
    if (!shard.reservation) return;
    for (;;) {
        const uint64_t reserved = shard.reservation->bytes();
        if (reserved == shard.used_bytes) return;
        if (shard.used_bytes < reserved) {
            // Shrinking only releases and cannot be refused.
            (void)shard.reservation->resize(shard.used_bytes);
            return;
        }
        if (shard.reservation->resize(shard.used_bytes)) return;
        if (!shard.evict_one()) return;
    }
}

// Grows the shard's reservation by `bytes` when they fit beside what it
// holds, within its capacity and what the governor grants; nothing is
// evicted for them. The caller then takes the bytes into `used_bytes`.
// False, with nothing changed, when they do not fit.
template <ReservingShard Shard>
bool reserve_room(Shard& shard, uint64_t bytes) {
    if (shard.used_bytes > shard.capacity_bytes || bytes > shard.capacity_bytes - shard.used_bytes) return false;
    if (!shard.reservation) return true;
    if (shard.reservation->bytes() != shard.used_bytes) settle_reservation(shard);
    return shard.reservation->bytes() == shard.used_bytes &&
           static_cast<bool>(shard.reservation->resize(shard.used_bytes + bytes));
}

template <ReservingShard Shard>
void attach_reservation(Shard& shard, std::shared_ptr<MemoryGovernor> governor, MemoryClass memory_class) {
    auto zero = MemoryReservation::reserve(std::move(governor), memory_class, 0);
    if (!zero) platform::invariant_failed("zero-byte reservation always succeeds");
    // Replacing the optional releases whatever an earlier reservation held.
    shard.reservation = std::move(*zero);
    settle_reservation(shard);
}

}  // namespace rerazuder::core

#include "core/src/memtable/resident_room.h"

#include <algorithm>
#include <cstdint>

#include <tbb/parallel_for.h>

#include "platform/include/memory.h"

namespace rerazuder::core {

void make_resident_on_workers(void* room, std::size_t bytes) {
    // Small pages: where huge ones are given only on advice, getting them
    // (compaction, or blocks the host took back) made this fill erratic.
    constexpr std::size_t kPart = std::size_t{2} << 20;
    if (room == nullptr || bytes == 0) return;
    // A room of a few parts is zeroed sooner than the workers are woken.
    if (bytes < 2 * kPart) return;
    // Parts end on 2 MiB bounds, so that a page never lies in two parts.
    const auto from = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t to = from + bytes;
    const std::uintptr_t first_bound = (from + kPart) & ~(std::uintptr_t{kPart} - 1);
    const std::size_t parts = 1 + (to > first_bound ? (to - first_bound + kPart - 1) / kPart : 0);
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
        const std::uintptr_t begin = part == 0 ? from : first_bound + (part - 1) * kPart;
        const std::uintptr_t end = std::min<std::uintptr_t>(to, part == 0 ? first_bound : begin + kPart);
        if (end > begin) platform::populate_pages(reinterpret_cast<void*>(begin), end - begin);
    });
}

}  // namespace rerazuder::core

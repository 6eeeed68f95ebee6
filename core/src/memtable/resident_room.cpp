#include "core/src/memtable/resident_room.h"

#include <algorithm>
#include <cstdint>

#include <tbb/parallel_for.h>

#include "platform/include/memory.h"

namespace rerazuder::core {

void make_resident_on_workers(void* room, std::size_t bytes) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (room == nullptr || bytes == 0) return;
    platform::advise_huge_pages(room, bytes);
    // A room of a few pages is zeroed sooner than the workers are woken.
    if (bytes < 2 * kHugePage) return;
    // Parts end on huge-page bounds, so that no huge page is split
    // between two workers.
    const auto from = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t to = from + bytes;
    const std::uintptr_t first_bound = (from + kHugePage) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t parts = 1 + (to > first_bound ? (to - first_bound + kHugePage - 1) / kHugePage : 0);
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
        const std::uintptr_t begin = part == 0 ? from : first_bound + (part - 1) * kHugePage;
        const std::uintptr_t end = std::min<std::uintptr_t>(to, part == 0 ? first_bound : begin + kHugePage);
        if (end > begin) platform::populate_pages(reinterpret_cast<void*>(begin), end - begin);
    });
}

}  // namespace rerazuder::core

/*
 * Shrinks a range to the whole pages inside it and passes madvise a request for them, ignoring the
 * result because the memory works either way.
 */
#include "platform/src/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace rerazuder::platform {

void advise_huge_pages(const void* room, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    // The start rounds up and the end down: 3 MiB starting at address 1 MiB becomes 2 to 4 MiB.
    // Without a whole page inside, nothing is advised.
    const auto from = (reinterpret_cast<std::uintptr_t>(room) + kHugePage - 1) & ~(kHugePage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~(kHugePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void populate_pages(void* room, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto from = (reinterpret_cast<std::uintptr_t>(room) + kPage - 1) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~(kPage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)room;
    (void)bytes;
#endif
}

}  // namespace rerazuder::platform

#include "platform/src/heap_room.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/src/glibc_heap.h"

namespace rerazuder::platform {

void claim_heap_room([[maybe_unused]] std::size_t bytes) {
#if defined(RERAZUDER_GLIBC_HEAP)
    // Below the size glibc maps directly (128 KiB unless raised), so that
    // each block comes out of the thread's heap and grows it.
    constexpr std::size_t kBlockBytes = std::size_t{96} << 10;
    // A worker's heap spans 64 MiB at most; past that glibc starts another.
    constexpr std::size_t kMostBytes = std::size_t{32} << 20;
    std::vector<void*> blocks;
    blocks.reserve(std::min(bytes, kMostBytes) / kBlockBytes + 1);
    for (std::size_t claimed = 0; claimed < std::min(bytes, kMostBytes); claimed += kBlockBytes) {
        void* block = std::malloc(kBlockBytes);
        if (block == nullptr) break;
        blocks.push_back(block);
    }
    // In claiming order: each block joins the free one before it, and the
    // last joins them all to the heap's top in one piece.
    for (void* block : blocks) std::free(block);
#endif
}

}  // namespace rerazuder::platform

#include "platform/src/freed_memory.h"

#include <malloc.h>

#include <cstddef>
#include <mutex>

#include "platform/src/glibc_heap.h"

namespace rerazuder::platform {

namespace {

#if defined(RERAZUDER_GLIBC_HEAP)
// Below this much free in the allocator's heaps a trim is not worth its
// cost: it walks every page of the heap, and what it hands back is faulted
// in again by the next buffer the commit makes (a 100k-row load spent a
// third of its time so). What a large load frees (its 24 MiB log records,
// a run writer's column buffers) soon passes it.
constexpr std::size_t kTrimFreeBytes = std::size_t{64} << 20;

bool worth_trimming() { return mallinfo2().fordblks >= kTrimFreeBytes; }
#endif

}  // namespace

void hand_back_freed_memory() {
#if defined(RERAZUDER_GLIBC_HEAP)
    // glibc's heap is set up by the first allocation, long before any
    // committer runs; the first look at it still runs alone so that no
    // thread can ever reach the heap's set-up from here while another does.
    static std::once_flag first;
    bool looked = false;
    std::call_once(first, [&looked] {
        if (worth_trimming()) (void)malloc_trim(0);
        looked = true;
    });
    if (!looked && worth_trimming()) (void)malloc_trim(0);
#endif
}

}  // namespace rerazuder::platform

#include "platform/src/freed_memory.h"

#include <malloc.h>

#include <mutex>

// The sanitizers' allocator replaces glibc's: glibc's heap is then never
// initialised by an allocation, and malloc_trim would initialise it itself,
// without a lock, on whichever threads call first. There is nothing of
// glibc's to hand back in such a build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RERAZUDER_FOREIGN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define RERAZUDER_FOREIGN_ALLOCATOR 1
#endif
#endif

namespace rerazuder::platform {

void hand_back_freed_memory() {
#if defined(__GLIBC__) && !defined(RERAZUDER_FOREIGN_ALLOCATOR)
    // glibc's heap is set up by the first allocation, long before any
    // committer runs; the first trim still runs alone so that no thread
    // can ever reach the heap's set-up from here while another does.
    static std::once_flag first;
    bool trimmed = false;
    std::call_once(first, [&trimmed] {
        (void)malloc_trim(0);
        trimmed = true;
    });
    if (!trimmed) (void)malloc_trim(0);
#endif
}

}  // namespace rerazuder::platform

#pragma once

// Room in the calling thread's heap claimed ahead of many small allocations.
// glibc grows a worker thread's heap by just what each allocation lacks, a
// page at a time, and each growth takes the process's memory-map lock for
// writing: eight threads decoding a million rows at once spent most of
// their time waiting on that lock. Claiming the room in a few large blocks
// and freeing them at once grows the heap in those few steps; the small
// allocations then fill room already mapped. Only the allocator's own headers
// are written into the blocks, so the claim costs a page per block at most, and the allocator may hand the untouched room
// back as it would any free memory. It does nothing where glibc's heap is
// not the allocator.

#include <cstddef>

namespace rerazuder::platform {

void claim_heap_room(std::size_t bytes);

}  // namespace rerazuder::platform

#pragma once

// Hands memory the allocator holds free back to the system. A large commit
// frees buffers made on worker threads, whose arenas would otherwise keep
// them resident beside what the commit builds next. A trim walks the whole
// heap (milliseconds once the heap is large): callers ask only after
// freeing something large, and it trims only while the allocator holds
// tens of MiB free. Safe from any number of threads at once; it
// does nothing where the allocator is not glibc's (the sanitizers').

namespace rerazuder::platform {

void hand_back_freed_memory();

}  // namespace rerazuder::platform

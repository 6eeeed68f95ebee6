#pragma once

// RERAZUDER_GLIBC_HEAP is defined where glibc's own heap serves the
// process's allocations. The sanitizers' allocator replaces it: glibc's
// heap is then never initialised by an allocation, and calls into it (a
// trim) would initialise it themselves, without a lock, on whichever threads
// call first; nor does its growth cost what glibc's does.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RERAZUDER_FOREIGN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RERAZUDER_FOREIGN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(RERAZUDER_FOREIGN_ALLOCATOR)
#define RERAZUDER_GLIBC_HEAP 1
#endif

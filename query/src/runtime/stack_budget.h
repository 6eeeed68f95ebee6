#pragma once

// How much stack a statement has and how much of it the parser's recursion
// may use. Sanitizer builds' frames are about four times larger, so there
// the thread and the budget are four times larger too and the same
// statements nest as deep in both builds.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace rerazuder::query {

#ifdef RERAZUDER_SANITIZED
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif

inline constexpr std::size_t kSqlThreadStackBytes = std::size_t{2} * 1024 * 1024 * kStackScale;
// Leaves a quarter of a statement thread for what runs under the deepest
// parse. On a thread of any other size the parse also stops
// kParseStackReserveBytes above the thread's stack end.
inline constexpr std::size_t kMaxParseStackBytes = std::size_t{3} * 512 * 1024 * kStackScale;
inline constexpr std::size_t kParseStackReserveBytes = std::size_t{256} * 1024 * kStackScale;

// The lowest address of the calling thread's stack, read once per thread;
// 0 when the thread's stack is not known.
inline std::uintptr_t thread_stack_lowest() {
    thread_local const std::uintptr_t lowest = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* low = nullptr;
        std::size_t size = 0;
        const int rc = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || low == nullptr) return std::uintptr_t{0};
        return reinterpret_cast<std::uintptr_t>(low);
    }();
    return lowest;
}

}  // namespace rerazuder::query

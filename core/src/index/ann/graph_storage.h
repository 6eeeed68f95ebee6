#pragma once

// The allocator of a graph's arrays (its vectors and their norms, its
// lists). A search reads a few lines from each of hundreds of nodes spread
// over arrays of tens of megabytes: with small pages nearly every node read
// is also a miss in the address translation cache, so room of several huge
// pages is asked to be backed by them, before it is first written. Storage
// also starts on a cache line, so that a vector whose size is a multiple of
// the line spans as few lines as it can.

#include <cstddef>
#include <new>
#include <vector>

#include "platform/include/memory.h"

namespace rerazuder::core::index {

template <class T>
struct LineAlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    // Below this, the whole huge pages inside the room are too few to matter.
    static constexpr std::size_t kAdvisedFrom = std::size_t{4} << 20;
    LineAlignedAllocator() = default;
    template <class U>
    LineAlignedAllocator(const LineAlignedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        T* room = static_cast<T*>(::operator new(n * sizeof(T), kLine));
        if (n * sizeof(T) >= kAdvisedFrom) platform::advise_huge_pages(room, n * sizeof(T));
        return room;
    }
    void deallocate(T* p, std::size_t n) { ::operator delete(p, n * sizeof(T), kLine); }
    template <class U>
    bool operator==(const LineAlignedAllocator<U>&) const {
        return true;
    }
};

template <class T>
using GraphArray = std::vector<T, LineAlignedAllocator<T>>;

}  // namespace rerazuder::core::index

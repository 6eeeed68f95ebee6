#pragma once

// The allocator of a graph's arrays (its vectors and their norms, its
// lists). Storage starts on a cache line, so that a vector whose size is a
// multiple of the line spans as few lines as it can. Huge pages are not
// asked for: searches were no faster on them, and where they are given only
// on advice, getting them stalls the growing arrays erratically.

#include <cstddef>
#include <new>
#include <vector>

namespace rerazuder::core::index {

template <class T>
struct LineAlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    LineAlignedAllocator() = default;
    template <class U>
    LineAlignedAllocator(const LineAlignedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kLine));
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

#include "query/src/arrow/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace rerazuder::query::arrow {
namespace {

struct AlignedFree {
    void operator()(const void* p) const { std::free(const_cast<void*>(p)); }
};

// `capacity` is a multiple of the alignment, as aligned_alloc requires.
std::uint8_t* aligned_uninitialised(std::size_t capacity) {
    void* p = std::aligned_alloc(kBufferAlignment, capacity);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

Buffer Buffer::copy_of(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Buffer();
    const std::size_t capacity = padded_size(bytes.size());
    std::uint8_t* p = aligned_uninitialised(capacity);
    std::memcpy(p, bytes.data(), bytes.size());
    std::memset(p + bytes.size(), 0, capacity - bytes.size());
    return Buffer(std::shared_ptr<const void>(p, AlignedFree{}), p, bytes.size());
}

MutableBuffer::~MutableBuffer() { std::free(data_); }

void MutableBuffer::grow_to(std::size_t needed) {
    // Doubling keeps appends amortised constant; the padding to 64 bytes
    // lets the IPC writer and bitmap code read whole words past the end.
    const std::size_t capacity = padded_size(std::max({needed, capacity_ * 2, kBufferAlignment}));
    std::uint8_t* p = aligned_uninitialised(capacity);
    if (size_ != 0) std::memcpy(p, data_, size_);
    std::memset(p + size_, 0, capacity - size_);
    std::free(data_);
    data_ = p;
    capacity_ = capacity;
}

Buffer MutableBuffer::finish() {
    if (data_ == nullptr) return Buffer();
    std::uint8_t* p = data_;
    const std::size_t size = size_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    if (size == 0) {
        std::free(p);
        return Buffer();
    }
    return Buffer(std::shared_ptr<const void>(p, AlignedFree{}), p, size);
}

}  // namespace rerazuder::query::arrow

#pragma once

// Memory of arrays. A Buffer is an immutable, shared run of bytes: either
// our own 64-byte aligned allocation (what builders finish into) or memory
// adopted from a vector without copying (an engine column's data). A
// MutableBuffer is the growable storage builders write into.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace rerazuder::query::arrow {

inline constexpr std::size_t kBufferAlignment = 64;

// `n` rounded up to the next multiple of 64.
constexpr std::size_t padded_size(std::size_t n) {
    return (n + (kBufferAlignment - 1)) & ~(kBufferAlignment - 1);
}

class Buffer {
public:
    // No memory, size 0.
    Buffer() = default;

    static Buffer copy_of(std::span<const std::uint8_t> bytes);
    // Takes over a vector's memory (or an engine column's array, whose few
    // values held in place move into the one allocation); no copy.
    template <class C>
    static Buffer adopt(C values) {
        auto owner = std::make_shared<C>(std::move(values));
        const auto* data = reinterpret_cast<const std::uint8_t*>(owner->data());
        const std::size_t size = owner->size() * sizeof(typename C::value_type);
        return Buffer(std::move(owner), data, size);
    }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    template <class T>
    const T* data_as() const {
        return reinterpret_cast<const T*>(data_);
    }

private:
    friend class MutableBuffer;

    Buffer(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class MutableBuffer {
public:
    MutableBuffer() = default;
    MutableBuffer(const MutableBuffer&) = delete;
    MutableBuffer& operator=(const MutableBuffer&) = delete;
    MutableBuffer(MutableBuffer&& other) noexcept { swap(other); }
    MutableBuffer& operator=(MutableBuffer&& other) noexcept {
        MutableBuffer moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~MutableBuffer();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Room for at least `capacity` bytes in total; new bytes are zero.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow_to(capacity);
    }
    // Grows to `size`; the new bytes are zero (nothing past size() is ever
    // written, and new memory is zeroed).
    void resize(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    void append(const void* bytes, std::size_t n) {
        if (size_ + n > capacity_) grow_to(size_ + n);
        if (n != 0) std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    template <class T>
    void append_value(const T& value) {
        append(&value, sizeof(T));
    }

    // Hands the bytes [0, size) over as a Buffer and leaves this one empty.
    Buffer finish();

private:
    void grow_to(std::size_t needed);
    void swap(MutableBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace rerazuder::query::arrow

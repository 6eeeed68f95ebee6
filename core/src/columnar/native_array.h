#pragma once

// The array a native column holds its data, offsets or validity in: a
// vector that keeps up to 24 bytes of elements in place. A point read's
// one-row columns then answer without a heap allocation per array, while a
// page's arrays live on the heap as before and are adopted from a vector
// without a copy.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace rerazuder::core {

template <class T>
class NativeArray {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a native array holds plain values");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    // Elements held in place, before the array moves to the heap.
    static constexpr std::size_t kInline = sizeof(std::vector<T>) / sizeof(T);

    // The room is zeroed, so that a move may copy all of it.
    NativeArray() noexcept : data_(inline_), size_(0), inline_{} {}
    explicit NativeArray(std::size_t n, const T& value = T{}) : NativeArray() { assign(n, value); }
    NativeArray(std::initializer_list<T> values) : NativeArray() { assign(values.begin(), values.end()); }
    template <std::forward_iterator It>
    NativeArray(It first, It last) : NativeArray() {
        assign(first, last);
    }
    // A vector's buffer is taken over, not copied.
    NativeArray(std::vector<T>&& values) noexcept { adopt(std::move(values)); }
    NativeArray(const std::vector<T>& values) : NativeArray() { assign(values.begin(), values.end()); }
    NativeArray(const NativeArray& other) : NativeArray() { assign(other.begin(), other.end()); }
    NativeArray(NativeArray&& other) noexcept { take_from(std::move(other)); }
    ~NativeArray() { release(); }

    NativeArray& operator=(const NativeArray& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    NativeArray& operator=(NativeArray&& other) noexcept {
        if (this != &other) {
            release();
            take_from(std::move(other));
        }
        return *this;
    }
    NativeArray& operator=(std::vector<T>&& values) noexcept {
        release();
        adopt(std::move(values));
        return *this;
    }
    NativeArray& operator=(const std::vector<T>& values) {
        assign(values.begin(), values.end());
        return *this;
    }
    NativeArray& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return on_heap() ? heap_.capacity() : kInline; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    const T* cbegin() const noexcept { return data_; }
    const T* cend() const noexcept { return data_ + size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void clear() noexcept {
        if (on_heap()) heap_.clear();
        size_ = 0;
    }
    void reserve(std::size_t n) {
        if (n > capacity()) edit([&](std::vector<T>& v) { v.reserve(n); }, n);
    }
    void resize(std::size_t n, const T& value = T{}) {
        if (!on_heap() && n <= kInline) {
            std::fill(inline_ + std::min(n, size_), inline_ + n, value);
            size_ = n;
            return;
        }
        edit([&](std::vector<T>& v) { v.resize(n, value); }, n);
    }
    void push_back(const T& value) {
        if (!on_heap() && size_ < kInline) {
            inline_[size_++] = value;
            return;
        }
        edit([&](std::vector<T>& v) { v.push_back(value); }, size_ + 1);
    }
    T& emplace_back(const T& value) {
        push_back(value);
        return back();
    }
    void pop_back() noexcept {
        if (on_heap()) heap_.pop_back();
        --size_;
    }
    void assign(std::size_t n, const T& value) {
        if (!on_heap() && n <= kInline) {
            std::fill(inline_, inline_ + n, value);
            size_ = n;
            return;
        }
        edit([&](std::vector<T>& v) { v.assign(n, value); }, n);
    }
    template <std::forward_iterator It>
    void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (!on_heap() && n <= kInline) {
            // A few elements: copied one by one rather than by a call.
            for (std::size_t i = 0; i < n; ++i, ++first) inline_[i] = *first;
            size_ = n;
            return;
        }
        assign_on_heap(first, last, n);
    }
    // Inserts [first, last), which must not lie inside this array, before pos.
    template <std::forward_iterator It>
    T* insert(const T* pos, It first, It last) {
        const auto at = static_cast<std::size_t>(pos - data_);
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (!on_heap() && size_ + n <= kInline) {
            std::copy_backward(inline_ + at, inline_ + size_, inline_ + size_ + n);
            std::copy(first, last, inline_ + at);
            size_ += n;
            return inline_ + at;
        }
        edit([&](std::vector<T>& v) { v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), first, last); }, size_ + n);
        return data_ + at;
    }
    T* insert(const T* pos, std::size_t n, const T& value) {
        const auto at = static_cast<std::size_t>(pos - data_);
        const T copy = value;
        edit([&](std::vector<T>& v) { v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), n, copy); }, size_ + n);
        return data_ + at;
    }
    T* insert(const T* pos, const T& value) { return insert(pos, 1, value); }
    T* erase(const T* first, const T* last) {
        const auto at = static_cast<std::size_t>(first - data_);
        const auto n = static_cast<std::size_t>(last - first);
        if (!on_heap()) {
            std::copy(inline_ + at + n, inline_ + size_, inline_ + at);
            size_ -= n;
            return inline_ + at;
        }
        heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(at),
                    heap_.begin() + static_cast<std::ptrdiff_t>(at + n));
        follow_heap();
        return data_ + at;
    }
    void shrink_to_fit() {
        if (on_heap()) {
            heap_.shrink_to_fit();
            follow_heap();
        }
    }

    // The elements as a vector: a copy, or, from an rvalue on the heap, its
    // buffer handed over.
    std::vector<T> to_vector() const& { return std::vector<T>(begin(), end()); }
    std::vector<T> to_vector() && {
        if (!on_heap()) return std::vector<T>(begin(), end());
        std::vector<T> out = std::move(heap_);
        heap_.clear();
        follow_heap();
        return out;
    }

    friend bool operator==(const NativeArray& a, const NativeArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const NativeArray& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Held in place while data_ points at inline_; on the heap (heap_ alive,
    // data_ and size_ its buffer and size) otherwise.
    bool on_heap() const noexcept { return data_ != inline_; }

    void follow_heap() noexcept {
        data_ = heap_.data();
        size_ = heap_.size();
    }
    // Needs the array released (or never built).
    void adopt(std::vector<T>&& values) noexcept {
        std::construct_at(&heap_, std::move(values));
        follow_heap();
    }
    void take_from(NativeArray&& other) noexcept {
        if (other.on_heap()) {
            adopt(std::move(other.heap_));
            other.heap_.clear();
            other.follow_heap();
            return;
        }
        // The whole room, a fixed size, rather than a call for size_ elements.
        std::memcpy(static_cast<void*>(inline_), static_cast<const void*>(other.inline_), sizeof(inline_));
        data_ = inline_;
        size_ = other.size_;
    }
    void release() noexcept {
        if (on_heap()) std::destroy_at(&heap_);
        data_ = inline_;
        size_ = 0;
    }
    // Runs `change` on the elements as a heap vector, moving them there
    // first while they are held in place; `wanted` is the size the change
    // needs room for.
    template <class It>
    [[gnu::noinline]] void assign_on_heap(It first, It last, std::size_t n) {
        edit([&](std::vector<T>& v) { v.assign(first, last); }, n);
    }
    template <class Change>
    void edit(const Change& change, std::size_t wanted) {
        if (!on_heap()) {
            std::vector<T> moved;
            moved.reserve(std::max(wanted, kInline));
            moved.assign(inline_, inline_ + size_);
            std::construct_at(&heap_, std::move(moved));
            follow_heap();
        }
        change(heap_);
        follow_heap();
    }

    T* data_;
    std::size_t size_;
    union {
        std::vector<T> heap_;
        T inline_[kInline];
    };
};

}  // namespace rerazuder::core

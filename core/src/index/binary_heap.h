#pragma once

// A binary max-heap over an array whose storage order is part of the index's
// behaviour: the order in which equal distances leave a search follows it, so
// building, pushing and popping move elements exactly as described below and
// never through std::priority_queue, whose layout is unspecified.
//
// Children of position i sit at 2i+1 and 2i+2. Building sifts every parent
// down from the last one; a push moves the new element up while it is strictly
// greater than its parent; a pop lets the hole at the root sink to the bottom
// along the larger children (the right one unless it is smaller than the left),
// puts the last element there and moves it up while strictly greater.

#include <cstddef>
#include <utility>
#include <vector>

namespace rerazuder::core::index {

// `Less` is a strict weak order; the heap's top is its greatest element.
template <class T, class Less>
class BinaryHeap {
public:
    BinaryHeap() = default;
    explicit BinaryHeap(std::vector<T> items, Less less = Less()) : data_(std::move(items)), less_(less) {
        for (std::size_t n = data_.size() / 2; n > 0; --n) sift_down_range(n - 1, data_.size());
    }

    bool empty() const { return data_.empty(); }
    std::size_t size() const { return data_.size(); }
    const T& top() const { return data_.front(); }
    // The storage array, in heap order.
    const std::vector<T>& storage() const { return data_; }
    std::vector<T> take_storage() { return std::move(data_); }

    void push(T item) {
        data_.push_back(std::move(item));
        sift_up(0, data_.size() - 1);
    }

    // Removes and returns the top; the heap must not be empty.
    T pop() {
        T item = std::move(data_.back());
        data_.pop_back();
        if (!data_.empty()) {
            std::swap(item, data_[0]);
            sift_down_to_bottom(0);
        }
        return item;
    }

private:
    bool le(const T& a, const T& b) const { return !less_(b, a); }

    void sift_up(std::size_t start, std::size_t pos) {
        T element = std::move(data_[pos]);
        while (pos > start) {
            const std::size_t parent = (pos - 1) / 2;
            if (le(element, data_[parent])) break;
            data_[pos] = std::move(data_[parent]);
            pos = parent;
        }
        data_[pos] = std::move(element);
    }

    void sift_down_range(std::size_t pos, std::size_t end) {
        T element = std::move(data_[pos]);
        std::size_t child = 2 * pos + 1;
        while (end >= 2 && child <= end - 2) {
            if (le(data_[child], data_[child + 1])) ++child;
            if (!less_(element, data_[child])) {
                data_[pos] = std::move(element);
                return;
            }
            data_[pos] = std::move(data_[child]);
            pos = child;
            child = 2 * pos + 1;
        }
        if (child == end - 1 && less_(element, data_[child])) {
            data_[pos] = std::move(data_[child]);
            pos = child;
        }
        data_[pos] = std::move(element);
    }

    void sift_down_to_bottom(std::size_t pos) {
        const std::size_t end = data_.size();
        const std::size_t start = pos;
        T element = std::move(data_[pos]);
        std::size_t child = 2 * pos + 1;
        while (end >= 2 && child <= end - 2) {
            if (le(data_[child], data_[child + 1])) ++child;
            data_[pos] = std::move(data_[child]);
            pos = child;
            child = 2 * pos + 1;
        }
        if (child == end - 1) {
            data_[pos] = std::move(data_[child]);
            pos = child;
        }
        data_[pos] = std::move(element);
        sift_up(start, pos);
    }

    std::vector<T> data_;
    Less less_;
};

}  // namespace rerazuder::core::index

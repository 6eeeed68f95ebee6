#pragma once

// Values kept in arrival order and let go oldest first, in one array that
// doubles when full: taking one in and letting the oldest go allocate
// nothing once the ring has grown to its working size (a deque allocates a
// block every few large values).

#include <cstddef>
#include <utility>
#include <vector>

namespace rerazuder::query {

template <class T>
class ArrivalRing {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const T& front() const { return slots_[head_]; }
    T& front() { return slots_[head_]; }
    // The value at `place` from the oldest; place < size().
    const T& at(std::size_t place) const { return slots_[(head_ + place) & (slots_.size() - 1)]; }

    void push_back(T value) {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(value);
        ++size_;
    }

    // A new newest slot, holding whatever its last value left there (a
    // popped one's default): the caller assigns it in place, with no
    // temporary of a large value.
    T& push_back_slot() {
        if (size_ == slots_.size()) grow();
        ++size_;
        return slots_[(head_ + size_ - 1) & (slots_.size() - 1)];
    }

    // Whether every slot holds a value: the next push grows the array.
    bool full() const { return size_ == slots_.size(); }

    // In a full ring, the oldest value goes and its slot becomes the newest,
    // still holding it: the caller overwrites it in place, and no slot is
    // cleared only to be filled again at once.
    T& rotate_oldest_to_newest() {
        T& slot = slots_[head_];
        head_ = (head_ + 1) & (slots_.size() - 1);
        return slot;
    }

    // The oldest value goes; its slot keeps nothing of it.
    void pop_front() {
        slots_[head_] = T{};
        head_ = (head_ + 1) & (slots_.size() - 1);
        --size_;
    }

private:
    void grow() {
        std::vector<T> wider(slots_.empty() ? 16 : slots_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i) wider[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_ = std::move(wider);
        head_ = 0;
    }

    std::vector<T> slots_;  // a power of two long, or empty
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace rerazuder::query

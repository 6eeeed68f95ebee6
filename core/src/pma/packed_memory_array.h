#pragma once

// The gapped sorted array behind a table's mutable run: entries in key order
// (row id, then commit epoch) spread evenly over the slots, so a lookup
// binary-searches the slots directly. Filled in batches, each of which lays
// the whole array out afresh: the gaps never take an insert, so they are
// kept to a fifth of the slots, where they cost little memory and little
// skipping in a search.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rerazuder::core {

struct PmaKey {
    uint64_t row_id = 0;
    uint64_t epoch = 0;

    friend auto operator<=>(const PmaKey&, const PmaKey&) = default;
};

// `Entry` must provide `PmaKey pma_key() const`.
template <class Entry>
class PackedMemoryArray {
public:
    static constexpr std::size_t kInitialCapacity = 8;

    PackedMemoryArray() : slots_(kInitialCapacity) {}

    std::size_t capacity() const { return slots_.size(); }
    std::size_t len() const { return len_; }
    const std::vector<std::optional<Entry>>& slots() const { return slots_; }

    // Merges a key-sorted batch in; an entry equal in key to one already held
    // goes after it. Then every entry i moves to slot floor(i * capacity / len).
    void insert_batch(std::vector<Entry> batch) {
        if (batch.empty()) return;
        std::vector<Entry> merged;
        merged.reserve(len_ + batch.size());
        auto b = batch.begin();
        for (auto& slot : slots_) {
            if (!slot) continue;
            while (b != batch.end() && b->pma_key() < slot->pma_key()) merged.push_back(std::move(*b++));
            merged.push_back(std::move(*slot));
        }
        for (; b != batch.end(); ++b) merged.push_back(std::move(*b));

        len_ = merged.size();
        const std::size_t cap = std::max(slots_.size(), capacity_for(len_));
        slots_ = std::vector<std::optional<Entry>>(cap);
        const double stride = static_cast<double>(cap) / static_cast<double>(len_);
        for (std::size_t i = 0; i < len_; ++i) {
            slots_[slot_index(static_cast<double>(i) * stride)] = std::move(merged[i]);
        }
    }

    // The slots from the first occupied one whose key is not below `key` to
    // the end (empty slots included); empty when there is none.
    std::span<const std::optional<Entry>> range_from(PmaKey key) const {
        const std::size_t cap = slots_.size();
        if (len_ == 0) return {};
        std::size_t lo = 0, hi = cap;
        std::size_t candidate = cap;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            std::size_t j = mid;
            while (j < hi && !slots_[j]) ++j;
            if (j == hi) {
                hi = mid;
                continue;
            }
            const PmaKey at = slots_[j]->pma_key();
            if (at > key) {
                candidate = j;
                hi = j;
            } else if (at == key) {
                return std::span(slots_).subspan(j);
            } else {
                lo = j + 1;
            }
        }
        return std::span(slots_).subspan(candidate);
    }

    // The entries in key order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot) f(*slot);
        }
    }

private:
    // Room for `len` entries at a density of at most four fifths.
    static std::size_t capacity_for(std::size_t len) { return len + len / 4 + (len % 4 != 0 ? 1 : 0); }

    static std::size_t slot_index(double position) {
        if (!(position > 0)) return 0;
        if (position >= 18446744073709551615.0) return SIZE_MAX;
        return static_cast<std::size_t>(position);
    }

    std::vector<std::optional<Entry>> slots_;
    std::size_t len_ = 0;
};

}  // namespace rerazuder::core

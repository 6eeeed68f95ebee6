#pragma once

// The gapped sorted array behind a table's mutable run: entries in key order
// (row id, then commit epoch) spread over the slots, so a lookup
// binary-searches the slots directly. A batch large beside the array lays
// the whole array out afresh, a fifth of the slots left as gaps; a small one
// (a commit of a few rows into a large run) puts each entry into a gap
// beside its place, shifting at most a short stretch of slots, or at the
// end, so its cost does not grow with the array. When no gap lies near, the
// smallest stretch around the place that has gaps enough is spread out
// afresh; only when no stretch short of the whole array has is the array
// laid out afresh.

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
    // The entries lay-outs and spreads have moved since the array was made:
    // what keeping the gaps has cost, for diagnostics.
    std::size_t respread_entries() const { return respread_entries_; }
    const std::vector<std::optional<Entry>>& slots() const { return slots_; }

    // Merges a key-sorted batch in; an entry equal in key to one already held
    // goes after it. A batch laid out afresh puts every entry i at slot
    // floor(i * capacity / len).
    void insert_batch(std::vector<Entry> batch) {
        if (batch.empty()) return;
        if (batch.size() * kSmallBatchShare < len_) {
            std::size_t placed = 0;
            while (placed < batch.size() && place(std::move(batch[placed]))) ++placed;
            if (placed == batch.size()) return;
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(placed));
        }
        lay_out(std::move(batch));
    }

    // The slots from the first occupied one whose key is not below `key` to
    // the end (empty slots included); empty when there is none.
    std::span<const std::optional<Entry>> range_from(PmaKey key) const {
        return std::span(slots_).subspan(first_occupied_past(key, true));
    }

    // The entries in key order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot) f(*slot);
        }
    }

private:
    // A batch at most this share of the array's entries is placed entry by
    // entry; a larger one lays the array out afresh.
    static constexpr std::size_t kSmallBatchShare = 8;
    // How far from its place an entry looks for a gap to shift into.
    static constexpr std::size_t kShiftWindow = 64;
    // The first stretch spread out around a place without a near gap; each
    // next one is twice as wide.
    static constexpr std::size_t kSpreadWidth = 4 * kShiftWindow;
    // A stretch is spread out only while few enough of its slots are held:
    // fifteen in sixteen for the narrowest, thirteen in sixteen for the
    // widest short of the array (above the four fifths a lay-out leaves),
    // and evenly between. A spread stretch then leaves each narrower one
    // inside it room for more entries before that one is full again, so
    // writes gathered in one part of the array (neighbouring rows changed
    // one after another) spread stretches there a little wider each time
    // instead of laying out the whole array.
    static constexpr std::size_t kNarrowestHeldSixteenths = 15;
    static constexpr std::size_t kWidestHeldSixteenths = 13;

    // The batch merged with the entries held, every entry i then at slot
    // floor(i * capacity / len).
    void lay_out(std::vector<Entry> batch) {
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
        respread_entries_ += len_;
        const std::size_t cap = std::max(slots_.size(), capacity_for(len_));
        slots_ = std::vector<std::optional<Entry>>(cap);
        const double stride = static_cast<double>(cap) / static_cast<double>(len_);
        for (std::size_t i = 0; i < len_; ++i) {
            slots_[slot_index(static_cast<double>(i) * stride)] = std::move(merged[i]);
        }
    }

    // The first occupied slot whose key is above `key` (with `or_equal`, not
    // below it), or the slot count.
    std::size_t first_occupied_past(PmaKey key, bool or_equal) const {
        std::size_t lo = 0, hi = slots_.size();
        std::size_t candidate = slots_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            std::size_t j = mid;
            while (j < hi && !slots_[j]) ++j;
            if (j == hi) {
                hi = mid;
                continue;
            }
            const PmaKey at = slots_[j]->pma_key();
            if (at > key || (or_equal && at == key)) {
                candidate = j;
                hi = j;
            } else {
                lo = j + 1;
            }
        }
        return candidate;
    }

    // The entry put after every entry of its key or below and before every
    // one above: near its place, or there once the stretch around it is
    // spread out; false, with nothing changed, when no stretch short of the
    // whole array has room.
    bool place(Entry&& entry) {
        if (place_near(entry)) return true;
        if (!spread_around(first_occupied_past(entry.pma_key(), false))) return false;
        return place_near(entry);
    }

    // The smallest stretch of kSpreadWidth slots or twice, four times, ...
    // that wide around slot `at`, short of the whole array, with few enough
    // of its slots held for its width, its entries spread evenly over it (in
    // order, the first in its first slot); false, with nothing changed, when
    // there is none.
    bool spread_around(std::size_t at) {
        const std::size_t cap = slots_.size();
        std::size_t widths = 0;
        for (std::size_t width = kSpreadWidth; width < cap; width *= 2) ++widths;
        // Stretch i of the widths allows at most held / width <=
        // (narrowest * steps - (narrowest - widest) * i) / (16 * steps).
        const std::size_t steps = std::max<std::size_t>(widths, 2) - 1;
        std::size_t i = 0;
        for (std::size_t width = kSpreadWidth; width < cap; width *= 2, ++i) {
            const std::size_t lo = std::min(at > width / 2 ? at - width / 2 : 0, cap - width);
            const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(lo);
            const auto last = first + static_cast<std::ptrdiff_t>(width);
            const auto held = static_cast<std::size_t>(
                std::count_if(first, last, [](const std::optional<Entry>& slot) { return slot.has_value(); }));
            const std::size_t allowed =
                kNarrowestHeldSixteenths * steps - (kNarrowestHeldSixteenths - kWidestHeldSixteenths) * i;
            if (held * 16 * steps > width * allowed) continue;
            std::vector<Entry> entries;
            entries.reserve(held);
            for (auto slot = first; slot != last; ++slot) {
                if (!*slot) continue;
                entries.push_back(std::move(**slot));
                slot->reset();
            }
            for (std::size_t k = 0; k < held; ++k) slots_[lo + k * width / held] = std::move(entries[k]);
            respread_entries_ += held;
            return true;
        }
        return false;
    }

    // `place` without spreading: into a gap just before the place, after
    // the last slot, or into a gap within the window the stretch between is
    // shifted towards; false, with the entry left as it was, when no gap is
    // that near.
    bool place_near(Entry& entry) {
        const std::size_t at = first_occupied_past(entry.pma_key(), false);
        const std::size_t cap = slots_.size();
        if (at > 0 && !slots_[at - 1]) {
            slots_[at - 1] = std::move(entry);
        } else if (at == cap) {
            slots_.emplace_back(std::move(entry));
        } else {
            std::size_t gap = at;
            while (gap < cap && gap - at < kShiftWindow && slots_[gap]) ++gap;
            if (gap < cap && !slots_[gap]) {
                std::move_backward(slots_.begin() + static_cast<std::ptrdiff_t>(at),
                                   slots_.begin() + static_cast<std::ptrdiff_t>(gap),
                                   slots_.begin() + static_cast<std::ptrdiff_t>(gap + 1));
                slots_[at] = std::move(entry);
            } else {
                // Leftwards: the entries below the place move down a slot.
                std::size_t low = at;
                while (low > 0 && at - low < kShiftWindow && slots_[low - 1]) --low;
                if (low == 0 || slots_[low - 1]) return false;
                std::move(slots_.begin() + static_cast<std::ptrdiff_t>(low),
                          slots_.begin() + static_cast<std::ptrdiff_t>(at),
                          slots_.begin() + static_cast<std::ptrdiff_t>(low - 1));
                slots_[at - 1] = std::move(entry);
            }
        }
        ++len_;
        return true;
    }

    // Room for `len` entries at a density of at most four fifths.
    static std::size_t capacity_for(std::size_t len) { return len + len / 4 + (len % 4 != 0 ? 1 : 0); }

    static std::size_t slot_index(double position) {
        if (!(position > 0)) return 0;
        if (position >= 18446744073709551615.0) return SIZE_MAX;
        return static_cast<std::size_t>(position);
    }

    std::vector<std::optional<Entry>> slots_;
    std::size_t len_ = 0;
    std::size_t respread_entries_ = 0;
};

}  // namespace rerazuder::core

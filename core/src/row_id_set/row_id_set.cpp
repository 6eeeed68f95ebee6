#include "core/src/row_id_set/row_id_set.h"

#include <algorithm>
#include <utility>

#include "platform/include/expected.h"

namespace rerazuder::core {

RowIdSet RowIdSet::single(uint64_t id) {
    RowIdSet set;
    set.form_ = Form::Single;
    set.single_ = id;
    return set;
}

RowIdSet RowIdSet::bitmap(RowIdBitmap bitmap) {
    RowIdSet set;
    set.form_ = Form::Bitmap;
    set.bitmap_ = std::move(bitmap);
    return set;
}

RowIdSet RowIdSet::sorted(std::vector<uint64_t> ids) {
    // Membership is a binary search: an unordered or repeated list would
    // answer wrongly, so refuse it here rather than misfilter later.
    if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) {
        platform::invariant_failed("row-id list is not strictly ascending");
    }
    return sorted_unchecked(std::move(ids));
}

RowIdSet RowIdSet::sorted_unchecked(std::vector<uint64_t> ids) {
    RowIdSet set;
    set.form_ = Form::Sorted;
    set.sorted_ = std::move(ids);
    return set;
}

RowIdSet RowIdSet::from_bitmap(RowIdBitmap bitmap) {
    const uint64_t count = bitmap.cardinality();
    if (count == 0) return RowIdSet();
    if (count == 1) return single(bitmap.minimum());
    return RowIdSet::bitmap(std::move(bitmap));
}

RowIdSet RowIdSet::from_bitmap(Roaring bitmap) { return from_bitmap(RowIdBitmap(std::move(bitmap))); }

RowIdSet RowIdSet::from_ids(std::vector<uint64_t> ids) { return from_sorted_list(sort_dedup_u64(std::move(ids))); }

RowIdSet RowIdSet::from_sorted_list(std::vector<uint64_t> ids) {
    if (ids.empty()) return RowIdSet();
    if (ids.size() == 1) return single(ids.front());
    return sorted_unchecked(std::move(ids));
}

uint64_t RowIdSet::cardinality() const {
    switch (form()) {
        case Form::Empty: return 0;
        case Form::Single: return 1;
        case Form::Bitmap: return bitmap_ids().cardinality();
        case Form::Sorted: return sorted_ids().size();
    }
    return 0;
}

bool RowIdSet::contains(uint64_t id) const { return row_id_set_contains(*this, id); }

std::optional<std::pair<uint64_t, uint64_t>> row_id_set_bounds(const RowIdSet& set) {
    using Bounds = std::optional<std::pair<uint64_t, uint64_t>>;
    switch (set.form()) {
        case RowIdSet::Form::Empty: return Bounds();
        case RowIdSet::Form::Single: return Bounds({set.single_id(), set.single_id()});
        case RowIdSet::Form::Sorted: {
            const auto& ids = set.sorted_ids();
            if (ids.empty()) return Bounds();
            return Bounds({ids.front(), ids.back()});
        }
        case RowIdSet::Form::Bitmap: {
            // A bucket may hold no id: the bounds come from the outermost
            // buckets that do.
            const auto& buckets = set.bitmap_ids().buckets();
            const auto holds = [](const auto& bucket) { return !bucket.second.isEmpty(); };
            const auto low = std::find_if(buckets.begin(), buckets.end(), holds);
            if (low == buckets.end()) return Bounds();
            const auto high = std::find_if(buckets.rbegin(), buckets.rend(), holds);
            return Bounds({(uint64_t{low->first} << 32) | low->second.minimum(),
                           (uint64_t{high->first} << 32) | high->second.maximum()});
        }
    }
    return Bounds();
}

bool row_id_set_contains(const RowIdSet& set, uint64_t id) {
    switch (set.form()) {
        case RowIdSet::Form::Empty: return false;
        case RowIdSet::Form::Single: return set.single_id() == id;
        case RowIdSet::Form::Bitmap: return set.bitmap_ids().contains(id);
        case RowIdSet::Form::Sorted: {
            const auto& ids = set.sorted_ids();
            return std::binary_search(ids.begin(), ids.end(), id);
        }
    }
    return false;
}

std::vector<uint64_t> RowIdSet::to_sorted_vec() && {
    switch (form()) {
        case Form::Empty: return {};
        case Form::Single: return {single_id()};
        case Form::Bitmap: {
            return bitmap_ids().to_vector();
        }
        case Form::Sorted: return std::move(sorted_);
    }
    return {};
}

void RowIdSet::remove(uint64_t id) {
    switch (form()) {
        case Form::Empty: return;
        case Form::Single:
            if (single_id() == id) *this = RowIdSet();
            return;
        case Form::Bitmap: {
            if (!bitmap_.remove(id)) return;
            *this = from_bitmap(std::move(bitmap_));
            return;
        }
        case Form::Sorted: {
            auto& ids = sorted_;
            const auto it = std::lower_bound(ids.begin(), ids.end(), id);
            if (it == ids.end() || *it != id) return;
            if (ids.size() == 1) {
                *this = RowIdSet();
                return;
            }
            ids.erase(it);
            if (ids.size() == 1) *this = single(ids.front());
            return;
        }
    }
}

RowIdSet RowIdSet::combine(std::vector<RowIdSet> sets) {
    // Any empty input decides the answer before a single id is visited.
    bool all_bitmaps = true;
    for (const RowIdSet& set : sets) {
        if (set.cardinality() == 0) return RowIdSet();
        all_bitmaps = all_bitmaps && set.form() == Form::Bitmap;
    }
    if (sets.empty()) return RowIdSet();

    if (all_bitmaps) {
        RowIdBitmap acc = std::move(sets.front().bitmap_);
        for (std::size_t i = 1; i < sets.size(); ++i) {
            acc &= sets[i].bitmap_ids();
            if (acc.is_empty()) return RowIdSet();
        }
        return from_bitmap(std::move(acc));
    }

    std::size_t smallest = 0;
    uint64_t smallest_count = sets.front().cardinality();
    for (std::size_t i = 1; i < sets.size(); ++i) {
        const uint64_t count = sets[i].cardinality();
        if (count < smallest_count) {
            smallest = i;
            smallest_count = count;
        }
    }
    RowIdSet chosen = std::move(sets[smallest]);
    sets[smallest] = std::move(sets.back());
    sets.pop_back();

    std::vector<uint64_t> ids = std::move(chosen).to_sorted_vec();
    for (const RowIdSet& other : sets) {
        std::erase_if(ids, [&](uint64_t id) { return !row_id_set_contains(other, id); });
        if (ids.empty()) return RowIdSet();
    }
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return from_sorted_list(std::move(ids));
}

std::vector<uint64_t> sort_dedup_u64(std::vector<uint64_t> ids) {
    if (ids.size() < 2) return ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace rerazuder::core

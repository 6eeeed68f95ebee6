#pragma once

// The set of row ids of one table that satisfy something (a filter through
// an index, an index posting, scan or search candidates). A plain value with
// one owner, held in one of four forms; operations that produce a set give
// Empty for no ids and Single for one, so Bitmap and Sorted hold two or more.
//
// The Bitmap form holds 64-bit ids (RowIdBitmap): a 32-bit bitmap would
// silently lose every row id of 2^32 and above.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <roaring/roaring.hh>

#include "core/src/row_id_set/row_id_bitmap.h"

namespace rerazuder::core {

class RowIdSet {
public:
    enum class Form { Empty, Single, Bitmap, Sorted };

    RowIdSet() = default;  // Empty
    static RowIdSet single(uint64_t id);
    // Holds the bitmap as given, whatever its size.
    static RowIdSet bitmap(RowIdBitmap bitmap);
    // `ids` must be strictly ascending; holds them as given, whatever the length.
    static RowIdSet sorted(std::vector<uint64_t> ids);

    // Sorted and deduplicated, then Empty, Single or Sorted by the count.
    static RowIdSet from_ids(std::vector<uint64_t> ids);

    // Empty, Single or Bitmap by the bitmap's size; keeps the bitmap itself.
    static RowIdSet from_bitmap(RowIdBitmap bitmap);
    // A 32-bit bitmap, widened without copying.
    static RowIdSet from_bitmap(Roaring bitmap);

    // The ids in every set of the list; Empty for an empty list. Stays
    // compressed when every input is a Bitmap; otherwise the smallest set is
    // listed and filtered by membership in the others.
    static RowIdSet combine(std::vector<RowIdSet> sets);

    // Ascending; a Sorted list is handed over without copying.
    std::vector<uint64_t> to_sorted_vec() &&;

    // Removing a non-member changes nothing; a canonical set stays canonical.
    void remove(uint64_t id);

    // From stored counts, without visiting the ids.
    uint64_t cardinality() const;

    Form form() const { return form_; }
    bool contains(uint64_t id) const;

    // Form accessors; each is meaningful only for its own form.
    uint64_t single_id() const { return single_; }
    const RowIdBitmap& bitmap_ids() const { return bitmap_; }
    const std::vector<uint64_t>& sorted_ids() const { return sorted_; }

private:

    static RowIdSet sorted_unchecked(std::vector<uint64_t> ids);
    // Empty, Single or Sorted by the list's length.
    static RowIdSet from_sorted_list(std::vector<uint64_t> ids);

    // Only the member of the current form is in use; the others stay empty.
    Form form_ = Form::Empty;
    uint64_t single_ = 0;
    RowIdBitmap bitmap_;
    std::vector<uint64_t> sorted_;
};

// Membership: binary search in a Sorted list, a container lookup in a Bitmap.
bool row_id_set_contains(const RowIdSet& set, uint64_t id);

// The set's smallest and largest id; none for an empty set.
std::optional<std::pair<uint64_t, uint64_t>> row_id_set_bounds(const RowIdSet& set);

// A row-id list as row-id sets and run lookups expect it: ascending
// (unsigned), every id once; sorts in place and keeps the capacity.
std::vector<uint64_t> sort_dedup_u64(std::vector<uint64_t> ids);

}  // namespace rerazuder::core

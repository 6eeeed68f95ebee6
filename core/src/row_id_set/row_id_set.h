#pragma once

// The set of row ids of one table that satisfy something (a filter through
// an index, an index posting, scan or search candidates). A plain value with
// one owner, held in one of four forms; operations that produce a set give
// Empty for no ids and Single for one, so Bitmap and Sorted hold two or more.
//
// The Bitmap form holds 64-bit ids (RowIdBitmap): a 32-bit bitmap would
// silently lose every row id of 2^32 and above.

#include <cstdint>
#include <variant>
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

    Form form() const { return static_cast<Form>(storage_.index()); }
    bool contains(uint64_t id) const;

    // Form accessors; calling one for another form throws std::bad_variant_access.
    uint64_t single_id() const { return std::get<1>(storage_); }
    const RowIdBitmap& bitmap_ids() const { return std::get<2>(storage_); }
    const std::vector<uint64_t>& sorted_ids() const { return std::get<3>(storage_); }

private:
    using Storage = std::variant<std::monostate, uint64_t, RowIdBitmap, std::vector<uint64_t>>;
    explicit RowIdSet(Storage storage) : storage_(std::move(storage)) {}

    // Empty, Single or Sorted by the list's length.
    static RowIdSet from_sorted_list(std::vector<uint64_t> ids);

    Storage storage_;
};

// Membership: binary search in a Sorted list, a container lookup in a Bitmap.
bool row_id_set_contains(const RowIdSet& set, uint64_t id);

}  // namespace rerazuder::core

#pragma once

// A compressed set of 64-bit row ids: one 32-bit Roaring bitmap per distinct
// upper 32 bits ("bucket"), buckets kept in ascending order and never empty.
// Row ids below 2^32 all live in bucket 0, so the common case costs one
// 32-bit bitmap; ids of 2^32 and above are kept, never truncated.

#include <cstdint>
#include <utility>
#include <vector>

#include <roaring/roaring.hh>

namespace rerazuder::core {

class RowIdBitmap {
public:
    // Sorted by the upper bits; usually a single bucket, so a flat list.
    using Buckets = std::vector<std::pair<uint32_t, Roaring>>;

    RowIdBitmap() = default;
    // The ids of a 32-bit bitmap, taken over without copying.
    explicit RowIdBitmap(Roaring low);
    static RowIdBitmap of(std::initializer_list<uint64_t> ids);

    void add(uint64_t id);
    // True when the id was a member.
    bool remove(uint64_t id);
    bool contains(uint64_t id) const;

    // Sums the counts each bitmap keeps; visits no id.
    uint64_t cardinality() const;
    bool is_empty() const { return buckets_.empty(); }
    // Only for a non-empty bitmap.
    uint64_t minimum() const;

    // Container-wise; buckets that become empty are dropped.
    RowIdBitmap& operator&=(const RowIdBitmap& other);
    RowIdBitmap& operator|=(const RowIdBitmap& other);
    // Removes every id of `other`.
    RowIdBitmap& operator-=(const RowIdBitmap& other);

    std::vector<uint64_t> to_vector() const;

    const Buckets& buckets() const { return buckets_; }
    // Unites `low` into the bucket of the upper bits `high`.
    void add_bucket(uint32_t high, Roaring low);
    // Compresses runs of consecutive ids.
    void run_optimize();

    friend bool operator==(const RowIdBitmap& a, const RowIdBitmap& b) { return a.buckets_ == b.buckets_; }

private:
    Buckets::iterator find(uint32_t high);
    Buckets::const_iterator find(uint32_t high) const;
    // The bucket of `high`, created empty at its place when missing.
    Roaring& bucket(uint32_t high);

    Buckets buckets_;
};

}  // namespace rerazuder::core

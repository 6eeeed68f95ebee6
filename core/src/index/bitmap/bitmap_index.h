#pragma once

// A column's bitmap index: every distinct key (the value's key bytes, or its
// equality token on an encrypted column) with the set of row ids that carry
// it. Layered: inserts go to a live map, a freeze turns it into a shared
// frozen layer that copies of the index (read views, snapshots) share, and
// the eighth layer merges all of them into one. A removal never copies a
// layer: ids taken out of the frozen layers are kept in a removals map beside
// them, subtracted on read and folded in when the layers merge. Postings are
// 64-bit row-id bitmaps, so no row id is ever refused or cut; only the
// persisted form is 32 bits wide.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/keyed_hash.h"
#include "core/src/index/table_indexes.h"
#include "core/src/row.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/schema/index_def.h"

namespace rerazuder::core::index {

inline constexpr uint8_t kBitmapRecordKind = 3;
// Frozen layers kept before they are merged into one.
inline constexpr std::size_t kMaxFrozenLayers = 7;
// Ids removed from frozen layers kept beside them before a freeze merges
// them in, so that copying the index stays cheap.
inline constexpr std::size_t kMaxPendingRemovals = 4096;

class BitmapIndex {
public:
    using Key = std::vector<uint8_t>;
    using Map = std::unordered_map<Key, RowIdBitmap, KeyedBytesHash>;

    BitmapIndex();
    // A single live map and no layers, as a restore leaves it.
    explicit BitmapIndex(Map live);

    void insert(Key key, uint64_t row_id);
    // The same, copying the key only when it is new to the live map: a
    // caller filing many rows keys them in one buffer.
    void insert_copying(const Key& key, uint64_t row_id);
    // True when the id was filed under the key anywhere (live or a layer).
    bool remove(const Key& key, uint64_t row_id);
    // The union over the live map and every layer; empty for an unknown key.
    RowIdBitmap get(const Key& key) const;
    // Each distinct key once, in no particular order.
    std::vector<Key> keys() const;
    // Moves a non-empty live map into a new frozen layer; merges the layers
    // and the pending removals past kMaxFrozenLayers or kMaxPendingRemovals.
    void freeze();

    bool empty() const;
    std::size_t layer_count() const { return layers_->size(); }
    std::size_t live_key_count() const { return live_.size(); }
    // Ids taken out of frozen layers and not yet merged into them.
    std::size_t pending_removals() const { return pending_removals_; }
    // Diagnostics: the map entries removals have looked up or changed, in
    // all; a removal's share never depends on how many keys a layer holds.
    uint64_t removal_work() const { return removal_work_; }

private:
    using Layers = std::vector<std::shared_ptr<const Map>>;

    // The live postings of the last few distinct keys filed, so that filing
    // a column of few values (a build, a load) skips the keyed hash and the
    // map probe. Entries point into live_'s nodes, which a rehash keeps in
    // place: cleared whenever a node may leave live_, and a copy or a move
    // of the index starts empty (the entries would point into another map),
    // and a move empties its source too (its nodes went with the map).
    class RecentPostings {
    public:
        RecentPostings() = default;
        RecentPostings(const RecentPostings&) noexcept {}
        RecentPostings(RecentPostings&& other) noexcept { other.clear(); }
        RecentPostings& operator=(const RecentPostings&) noexcept {
            clear();
            return *this;
        }
        RecentPostings& operator=(RecentPostings&& other) noexcept {
            clear();
            other.clear();
            return *this;
        }

        RowIdBitmap* find(const Key& key);
        void remember(const Key& key, RowIdBitmap& postings);
        void clear() { used_ = next_ = 0; }

    private:
        struct Entry {
            uint64_t tag = 0;
            const Key* key = nullptr;
            RowIdBitmap* postings = nullptr;
        };
        static constexpr std::size_t kEntries = 8;
        // The length and the last eight bytes: most misses end here.
        static uint64_t tag_of(const Key& key);

        // Entries below used_ are set; next_ is the one replaced next.
        std::array<Entry, kEntries> entries_{};
        std::size_t used_ = 0;
        std::size_t next_ = 0;
    };

    // Whether some frozen layer files the id under the key.
    bool in_layers(const Key& key, uint64_t row_id);
    // An id filed again is no longer removed from the layers.
    void unremove(const Key& key, uint64_t row_id);
    // One layer: the union of all, less the removals.
    void merge_layers(Layers& layers);

    std::shared_ptr<const Layers> layers_;
    Map live_;
    // Per key, ids of the frozen layers that are removed: never an id filed
    // in live_ under the same key, never an id no layer files, never empty.
    Map removed_;
    RecentPostings recent_;
    std::size_t pending_removals_ = 0;
    uint64_t removal_work_ = 0;
};

// One key of the persisted form with its postings as a 32-bit portable
// Roaring bitmap (cookie 12346, no run containers).
struct BitmapSnapshotEntry {
    std::vector<uint8_t> key;
    std::vector<uint8_t> bitmap;

    bool operator==(const BitmapSnapshotEntry&) const = default;
};

// The union postings of each given key, in the given order. None when a
// posting holds a row id of 2^32 or more, which the 32-bit form cannot hold:
// then no snapshot of this index is written at all.
std::optional<std::vector<BitmapSnapshotEntry>> bitmap_index_snapshot(const BitmapIndex& index,
                                                                       std::span<const std::vector<uint8_t>> keys);

// Fails with InvalidArgument "bad bitmap bytes" when any bitmap is not a
// well-formed 32-bit portable Roaring bitmap; a later equal key replaces an
// earlier one.
Result<BitmapIndex> bitmap_index_from_snapshot(std::span<const BitmapSnapshotEntry> entries);

// The payload of a global index record: u64 count, then per entry the key
// and the bitmap bytes, each u64-length-prefixed.
std::vector<uint8_t> encode_bitmap_snapshot(std::span<const BitmapSnapshotEntry> entries);
// Consumes the payload exactly; counts and lengths are checked against the
// bytes that are there.
Result<std::vector<BitmapSnapshotEntry>> decode_bitmap_snapshot(std::span<const uint8_t> payload);

using BitmapIndexMap = std::map<uint16_t, BitmapIndex>;

// Moves postings from the old row's keys to the new row's for every bitmap
// definition, keyed by value_key_bytes of each row's cell (a row without the
// cell files nothing); a column whose key and row id are both unchanged
// keeps its posting. Rows of encrypted columns arrive with their tokens in
// place.
void bitmap_index_update_row(std::span<const IndexDef> definitions, BitmapIndexMap& indexes, const Row& old_row,
                             const Row& new_row);

// The table's bitmap indexes.
inline BitmapIndexMap& bitmap_indexes(TableIndexes& indexes) { return indexes.of<BitmapIndexMap>(IndexKind::Bitmap); }
inline const BitmapIndexMap& bitmap_indexes(const TableIndexes& indexes) {
    return indexes.of<BitmapIndexMap>(IndexKind::Bitmap);
}

// Whether the schema defines a bitmap index on the column; `whole`: one
// that is not partial, so it holds every row's value.
bool declares_bitmap_index(const Schema& schema, uint16_t column_id, bool whole = false);

}  // namespace rerazuder::core::index

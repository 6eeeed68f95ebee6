#pragma once

// One flat layer of the primary-key index: keys in strictly ascending byte
// order, each with the row id that owns it or a removal mark, held in a few
// arrays instead of a node and a buffer per key. Each key's first eight
// bytes (zero-padded, read big-endian) sit in an array of numbers that order
// as the keys do, so a search compares numbers and reads the whole key only
// when two of them agree; while every key is eight bytes long (an integer
// key's, or a row id's) that number is the key and nothing else is kept.
// Every 32nd number is kept again in a small array of fences, searched
// first: it stays in the processor's caches where the whole array would
// not, so a search touches only a few lines of the large one.
//
// A layer of eight-byte keys built as stretches (stretching) holds, while
// they stay few for its size, only stretches of keys one apart owned by
// rows one apart: a table loaded in key order is one stretch, where the
// arrays would take 16 bytes a key. Past that it turns to the arrays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rerazuder::core {

using KeyBytes = std::vector<uint8_t>;

// The owner a layer records for a key removed in it: never a row id, which
// stays below 2^64 - 2.
inline constexpr uint64_t kRemovedKeyOwner = UINT64_MAX;

class PrimaryKeyLayer {
public:
    std::size_t size() const { return stretched_ ? stretched_size_ : owners_.size(); }
    bool empty() const { return size() == 0; }
    void reserve(std::size_t entries);

    // An empty layer of eight-byte keys kept as stretches while there are
    // at most one per eight of `expected_entries` (and a few more), so that
    // a search over them stays no longer than one over the arrays.
    static PrimaryKeyLayer stretching(std::size_t expected_entries);
    // `count` entries: `key`, `key + 1`, ... owned by `owner`, `owner + 1`,
    // ...; the first above the last key held (sorts_last), none past 2^64 -
    // 1, and, when `count` is above one, every owner a row (no removal).
    void append_eight_byte_stretch(uint64_t key, uint64_t owner, uint64_t count);
    // `visit(key, owner, count)` for the layer's entries in order, as
    // stretches append_eight_byte_stretch would take, while
    // holds_eight_byte_keys: whole stretches where the layer keeps them.
    template <class Visit>
    void visit_eight_byte_stretches(Visit&& visit) const {
        if (stretched_) {
            for (std::size_t s = 0; s < stretches_.size(); ++s) {
                visit(stretches_[s].key, stretches_[s].owner, stretch_end(s) - stretches_[s].start);
            }
            return;
        }
        for (std::size_t i = 0; i < owners_.size(); ++i) visit(prefixes_[i], owners_[i], uint64_t{1});
    }
    // Whether the layer holds its keys as stretches (for checks).
    bool holds_stretches() const { return stretched_; }

    // Whether `key` sorts after every key held (true when empty): the only
    // keys `append` takes.
    bool sorts_last(std::span<const uint8_t> key) const { return empty() || compare(key, size() - 1) > 0; }
    void append(std::span<const uint8_t> key, uint64_t owner);
    // append of an eight-byte key given as its big-endian number, which must
    // be above the last key's (sorts_last).
    void append_eight_byte_key(uint64_t key, uint64_t owner);

    // A layer of eight-byte keys given as their big-endian numbers, which
    // must ascend strictly, each owned by the row at its place in `owners`
    // (as long as `keys`): built in one go where appending would push each.
    static PrimaryKeyLayer from_eight_byte_keys(std::vector<uint64_t> keys, std::vector<uint64_t> owners);

    // Whether every key is eight bytes long, each then eight_byte_key.
    bool holds_eight_byte_keys() const { return !general_; }
    // The eight-byte key at `position` as its big-endian number, while
    // holds_eight_byte_keys.
    uint64_t eight_byte_key(std::size_t position) const { return prefix_at(position); }

    // The position of `key`, or none.
    std::optional<std::size_t> find(std::span<const uint8_t> key) const;
    // The owner or removal mark `key` has here, or none: find and owner in
    // one search.
    std::optional<uint64_t> find_owner(std::span<const uint8_t> key) const;
    uint64_t owner(std::size_t position) const {
        if (!stretched_) return owners_[position];
        const Stretch& stretch = stretches_[stretch_of(position)];
        return stretch.owner + (position - stretch.start);
    }
    // Whether any key is marked removed in this layer.
    bool holds_removal() const;
    void set_owner(std::size_t position, uint64_t owner) {
        // One owner changed breaks its stretch: the arrays take it.
        if (stretched_) unstretch();
        owners_[position] = owner;
    }
    // The key at `position`: a view of the layer's bytes, or of `scratch`
    // (which it then fills) while every key is eight bytes long. Valid until
    // the layer or `scratch` next changes.
    std::span<const uint8_t> key(std::size_t position, std::array<uint8_t, 8>& scratch) const;

    // `newer` laid over `older`: every key of either, with the owner or mark
    // of the newer one where both hold it. `drop_removed` leaves the removed
    // keys out (nothing lies beneath the result for them to mask).
    static PrimaryKeyLayer merged(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer, bool drop_removed);

private:
    // Keys `key`.. owned by `owner`.., from position `start` up to the next
    // stretch's start (or the layer's size). A removal mark's stretch holds
    // only it.
    struct Stretch {
        uint64_t key = 0;
        uint64_t owner = 0;
        std::size_t start = 0;
    };
    // Reads a layer of eight-byte keys in order, a stretch at a time.
    class EightByteCursor;

    // The index of the stretch holding `position`, while stretched_.
    std::size_t stretch_of(std::size_t position) const;
    std::size_t stretch_end(std::size_t s) const {
        return s + 1 < stretches_.size() ? stretches_[s + 1].start : stretched_size_;
    }
    // The number a key is searched by at `position`, in either form.
    uint64_t prefix_at(std::size_t position) const {
        if (!stretched_) return prefixes_[position];
        const Stretch& stretch = stretches_[stretch_of(position)];
        return stretch.key + (position - stretch.start);
    }
    // The stretch holding the eight-byte key `wanted` and the key's place
    // in it, while stretched_; none when no stretch does.
    std::optional<std::pair<std::size_t, uint64_t>> stretch_holding(uint64_t wanted) const;
    // Moves the stretches into the arrays, room made for the entries
    // expected, and keeps the arrays from now on.
    void unstretch();
    static PrimaryKeyLayer merged_eight_byte_keys(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer,
                                                  bool drop_removed);

    // <0, 0, >0 as `key` sorts before, at or after the key at `position`.
    int compare(std::span<const uint8_t> key, std::size_t position) const;
    // The same between the key at `position` here and at `other_position` in `other`.
    int compare_entries(std::size_t position, const PrimaryKeyLayer& other, std::size_t other_position) const;
    void append_from(const PrimaryKeyLayer& source, std::size_t position);
    // Keeps every key's bytes from now on.
    void make_general();
    // Appends a key's number, and its fence when it starts a block.
    void push_prefix(uint64_t prefix);

    static constexpr std::size_t kFenceStride = 32;

    // Ascending; the first eight bytes of each key, zero-padded, big-endian.
    std::vector<uint64_t> prefixes_;
    // prefixes_[kFenceStride * i] at i.
    std::vector<uint64_t> fences_;
    // The row id owning each key, or kRemovedKeyOwner.
    std::vector<uint64_t> owners_;
    // Empty while every key is eight bytes long; then where each key ends in
    // `bytes_`, which holds them back to back.
    std::vector<std::size_t> ends_;
    std::vector<uint8_t> bytes_;
    bool general_ = false;
    // While set the entries are `stretches_` alone (every array above is
    // empty and general_ unset), `stretched_size_` of them; once there are
    // more stretches than `most_stretches_` the arrays take them, with room
    // for `expected_entries_`.
    bool stretched_ = false;
    std::vector<Stretch> stretches_;
    std::size_t stretched_size_ = 0;
    std::size_t most_stretches_ = 0;
    std::size_t expected_entries_ = 0;
};

}  // namespace rerazuder::core

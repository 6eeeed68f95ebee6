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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rerazuder::core {

using KeyBytes = std::vector<uint8_t>;

// The owner a layer records for a key removed in it: never a row id, which
// stays below 2^64 - 2.
inline constexpr uint64_t kRemovedKeyOwner = UINT64_MAX;

class PrimaryKeyLayer {
public:
    std::size_t size() const { return owners_.size(); }
    bool empty() const { return owners_.empty(); }
    void reserve(std::size_t entries);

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
    uint64_t eight_byte_key(std::size_t position) const { return prefixes_[position]; }

    // The position of `key`, or none.
    std::optional<std::size_t> find(std::span<const uint8_t> key) const;
    uint64_t owner(std::size_t position) const { return owners_[position]; }
    // Whether any key is marked removed in this layer.
    bool holds_removal() const {
        for (const uint64_t owner : owners_) {
            if (owner == kRemovedKeyOwner) return true;
        }
        return false;
    }
    void set_owner(std::size_t position, uint64_t owner) { owners_[position] = owner; }
    // The key at `position`: a view of the layer's bytes, or of `scratch`
    // (which it then fills) while every key is eight bytes long. Valid until
    // the layer or `scratch` next changes.
    std::span<const uint8_t> key(std::size_t position, std::array<uint8_t, 8>& scratch) const;

    // `newer` laid over `older`: every key of either, with the owner or mark
    // of the newer one where both hold it. `drop_removed` leaves the removed
    // keys out (nothing lies beneath the result for them to mask).
    static PrimaryKeyLayer merged(const PrimaryKeyLayer& older, const PrimaryKeyLayer& newer, bool drop_removed);

private:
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
};

}  // namespace rerazuder::core

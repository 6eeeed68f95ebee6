#pragma once

// Rows kept for a transaction's reads of its own writes, packed into
// byte blocks instead of held as object trees: a staged row costs its bytes
// and eight more, not an allocation a row and a node a member, and a read
// unpacks exactly the object that went in (member order, number kinds and
// strings as they were). A row nested deeper than packing allows is kept
// whole instead. Rows of a table mostly name the same members in the same
// order: such a row packs its values alone, the member names kept once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::kit {

class PackedRows {
public:
    // A row's member names vouched for by its caller: rows pushed with one
    // key other than kUnknownNames name the same members in the same order.
    using NamesKey = std::uint64_t;
    static constexpr NamesKey kUnknownNames = UINT64_MAX;

    // Adds the row last; the copy leaves the caller's row as it was, the
    // move may take it (when it is kept whole). A row of a known names key
    // after the first is not compared with the member lists kept.
    // The usual row, of scalars under the last known names key, is packed
    // here, inline with its caller.
    void push_back(const platform::json::JsonObject& row, NamesKey names = kUnknownNames) {
        if (names != kUnknownNames && names == known_key_ && known_names_ != kNoNames && filling_ != kNoBlock &&
            pack_into_filling(row)) {
            return;
        }
        push_back_sized(row, names);
    }
    void push_back(platform::json::JsonObject&& row);
    // The row at `index` (< size()), as it went in.
    platform::json::JsonObject at(std::size_t index) const;
    // Drops the last row (there is one).
    void pop_back();
    void clear();
    // Room for `count` more rows' places.
    void reserve(std::size_t count);
    std::size_t size() const { return places_.size(); }

private:
    // A packed row: its block and offset there. A whole row: kWhole and
    // its index in whole_.
    struct Place {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
    };
    static constexpr std::uint32_t kWhole = UINT32_MAX;

    // Packs the row, sized first, into the block block_for gives it, or
    // returns false having packed nothing when it is nested too deep.
    bool pack(const platform::json::JsonObject& row, NamesKey key);
    // push_back of a row packed by pack, or kept whole.
    void push_back_sized(const platform::json::JsonObject& row, NamesKey names);
    // The usual row, of scalars alone under the last known names key,
    // packed in one walk into the room left in the block being filled;
    // false, having packed nothing, when it holds an array or an object or
    // outgrows that room (pack then sizes it first).
    bool pack_into_filling(const platform::json::JsonObject& row);
    // The index in names_ of the row's member names in order, taken in as
    // a new one while there is room; kNoNames when neither.
    std::uint32_t names_of(const platform::json::JsonObject& row);
    static constexpr std::uint32_t kNoNames = UINT32_MAX;

    // A block of packed rows, written up to `size` and never grown: a row
    // is sized before it is written, so it goes where it fits whole.
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    // The block a row of `bytes` is written into, its room ensured: the one
    // being filled, a new one after it, or (a row large beside any block)
    // one of its own, the one being filled left to fill on.
    std::uint32_t block_for(std::size_t bytes);

    std::vector<Block> blocks_;
    // The block being filled (kNoBlock: none yet).
    static constexpr std::uint32_t kNoBlock = UINT32_MAX;
    std::uint32_t filling_ = kNoBlock;
    // Lists of member names rows packed by reference to them, a few at most.
    std::vector<std::vector<std::string>> names_;
    std::uint32_t last_names_ = kNoNames;
    // The last known names key packed and what names_of gave its row.
    NamesKey known_key_ = kUnknownNames;
    std::uint32_t known_names_ = kNoNames;
    std::vector<platform::json::JsonObject> whole_;
    std::vector<Place> places_;
};

}  // namespace rerazuder::kit

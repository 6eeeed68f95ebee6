#pragma once

// Query ids counted by how many times each was added, each with a number
// given at its latest add: the index of the registry's tiers, whose
// statuses sit in arrival order beside it.
// An open-addressed table (linear probing, power-of-two size, at most half
// full), so adding and removing one id touches a slot or two of one flat
// array instead of a hash node of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "query/src/session/query_id.h"

namespace rerazuder::query {

// Keyed by a per-registry random value, so that ids a caller chooses
// cannot be picked to collide.
struct QueryIdHash {
    std::uint64_t key = 0;
    std::size_t operator()(const QueryId& id) const {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, id.data(), 8);
        std::memcpy(&high, id.data() + 8, 8);
        std::uint64_t h = (low ^ key) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 32;
        h = (h ^ high) * 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
        h = (h ^ key) * 0xc4ceb9fe1a85ec53ULL;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

class QueryIdSet {
public:
    explicit QueryIdSet(QueryIdHash hash) : hash_(hash) {}

    bool contains(const QueryId& id) const {
        if (slots_.empty()) return false;
        return slots_[find(id)].count != 0;
    }

    // The `number` given with the latest add of `id` still held.
    std::optional<std::uint64_t> latest(const QueryId& id) const {
        if (slots_.empty()) return std::nullopt;
        const Slot& slot = slots_[find(id)];
        if (slot.count == 0) return std::nullopt;
        return slot.latest;
    }

    void add(const QueryId& id, std::uint64_t number = 0) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[find(id)];
        if (slot.count == 0) {
            slot.id = id;
            ++used_;
        }
        ++slot.count;
        slot.latest = number;
    }

    // Takes one count of `id` away; an id not held is left alone.
    void remove(const QueryId& id) {
        if (slots_.empty()) return;
        std::size_t hole = find(id);
        if (slots_[hole].count == 0 || --slots_[hole].count != 0) return;
        --used_;
        // Moves later members of the probe run back over the hole, so that
        // every member stays reachable from its home slot.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t next = (hole + 1) & mask; slots_[next].count != 0; next = (next + 1) & mask) {
            const std::size_t home = hash_(slots_[next].id) & mask;
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                slots_[hole] = slots_[next];
                slots_[next].count = 0;
                hole = next;
            }
        }
    }

    void clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        QueryId id{};
        std::uint32_t count = 0;  // 0: empty
        std::uint64_t latest = 0;
    };

    // The slot holding `id`, or the empty one where it would go.
    std::size_t find(const QueryId& id) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash_(id) & mask;
        while (slots_[at].count != 0 && slots_[at].id != id) at = (at + 1) & mask;
        return at;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        for (const Slot& slot : old) {
            if (slot.count != 0) slots_[find(slot.id)] = slot;
        }
    }

    QueryIdHash hash_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Where each id sits in a tier kept oldest first (an ArrivalRing): entries
// are numbered as they arrive, and the index takes in the ones it has not
// seen only when an id is looked up, so a tier that is only filled and
// emptied, as the registry's are statement after statement, hashes nothing.
// The entries indexed are always the oldest ones.
class ArrivalIndex {
public:
    explicit ArrivalIndex(QueryIdHash hash) : ids_(hash) {}

    // The oldest entry, `id`, leaves the tier.
    void pop_front(const QueryId& id) {
        if (indexed_ != 0) {
            ids_.remove(id);
            --indexed_;
        }
        ++front_;
    }

    // The place from the front of `id` among the `size` entries of the tier;
    // `id_at(i)` is the id of the entry at place i.
    template <class IdAt>
    std::optional<std::size_t> find(const QueryId& id, std::size_t size, IdAt&& id_at) {
        for (; indexed_ < size; ++indexed_) ids_.add(id_at(indexed_), front_ + indexed_);
        const auto number = ids_.latest(id);
        if (!number) return std::nullopt;
        return static_cast<std::size_t>(*number - front_);
    }

private:
    QueryIdSet ids_;
    std::uint64_t front_ = 0;   // the arrival number of the oldest entry
    std::size_t indexed_ = 0;   // how many of the oldest entries ids_ holds
};

}  // namespace rerazuder::query

#pragma once

// The kit unique keys a transaction claimed, found by their encoded key and
// by their owner (table and primary-key string): every row write asks by
// key and every delete or key change by owner, so a transaction of a
// million rows pays a hash lookup a row instead of a scan of every claim it
// made before. A key may be claimed more than once (taken again after its
// release); each claim counts until it is erased. It also keeps the stored
// key rows the transaction deleted: a read at the read point still finds
// them, and a key freed so is free to the rest of the transaction.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class UniqueClaims {
public:
    void add(UniqueKeyClaim claim);
    // Whether any claim of the key is held.
    bool contains(std::string_view key) const;
    // Whether that owner holds a claim of the key.
    bool contains(std::string_view key, std::string_view table, std::string_view pk) const;
    // Whether a claim of the key is held by an owner other than (table, pk).
    bool held_by_other(std::string_view key, std::string_view table, std::string_view pk) const;
    // Every claim of the key.
    void erase_key(std::string_view key);
    // Every claim that owner holds.
    void erase_owner(std::string_view table, std::string_view pk);
    // Every claim owned by a row of the table.
    void erase_table(std::string_view table);
    // A stored key row (by its row id) this transaction deleted.
    void release_stored(std::uint64_t row_id) { released_rows_.insert(row_id); }
    bool stored_released(std::uint64_t row_id) const { return released_rows_.contains(row_id); }
    // Claims and released rows alike.
    void clear();
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    struct Owner {
        std::string table;
        std::string pk;
    };
    static std::string owner_id(std::string_view table, std::string_view pk);
    // The claim of `key` by `owner` dropped from the owner's keys, once.
    void forget_key_of(const std::string& owner, std::string_view key);

    // Key to its claims' owners, one entry a claim.
    std::unordered_map<std::string, std::vector<Owner>> owners_by_key_;
    // Owner id (table, a zero byte, pk) to its claims' keys, one entry a claim.
    std::unordered_map<std::string, std::vector<std::string>> keys_by_owner_;
    std::size_t size_ = 0;
    std::unordered_set<std::uint64_t> released_rows_;
};

}  // namespace rerazuder::kit

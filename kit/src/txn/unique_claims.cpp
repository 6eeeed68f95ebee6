/*
 * Keeps two hash maps in step, one from an encoded key to the owners claiming it and one from an
 * owner to the keys it claims. Adding a claim puts one entry in each, and every erase by key,
 * owner or table has to take the matching entry out of the other map too. The size counts claims,
 * not distinct keys, and vectors left empty are removed, so finding a key in the map means that
 * somebody claims it.
 */
#include "kit/src/txn/unique_claims.h"

#include <algorithm>
#include <utility>

namespace rerazuder::kit {

// The zero byte marks where the table ends: without it, table ab with pk c and table a with pk bc
// would both give abc.
std::string UniqueClaims::owner_id(std::string_view table, std::string_view pk) {
    std::string id;
    id.reserve(table.size() + 1 + pk.size());
    id.append(table);
    id.push_back('\0');
    id.append(pk);
    return id;
}

void UniqueClaims::add(UniqueKeyClaim claim) {
    // The key is copied here because the next statement moves the claim's strings away.
    keys_by_owner_[owner_id(claim.owner_table, claim.owner_pk)].push_back(claim.encoded_key);
    owners_by_key_[std::move(claim.encoded_key)].push_back(Owner{std::move(claim.owner_table), std::move(claim.owner_pk)});
    ++size_;
}

bool UniqueClaims::contains(std::string_view key) const {
    // Heterogeneous lookup needs a transparent hash; keys are short.
    return owners_by_key_.contains(std::string(key));
}

bool UniqueClaims::contains(std::string_view key, std::string_view table, std::string_view pk) const {
    const auto found = owners_by_key_.find(std::string(key));
    if (found == owners_by_key_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Owner& owner) { return owner.table == table && owner.pk == pk; });
}

bool UniqueClaims::held_by_other(std::string_view key, std::string_view table, std::string_view pk) const {
    const auto found = owners_by_key_.find(std::string(key));
    if (found == owners_by_key_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Owner& owner) { return owner.table != table || owner.pk != pk; });
}

// Removes one occurrence only, so an owner that claimed a key twice keeps the other entry.
void UniqueClaims::forget_key_of(const std::string& owner, std::string_view key) {
    const auto keys = keys_by_owner_.find(owner);
    if (keys == keys_by_owner_.end()) return;
    const auto at = std::find(keys->second.begin(), keys->second.end(), key);
    if (at != keys->second.end()) keys->second.erase(at);
    if (keys->second.empty()) keys_by_owner_.erase(keys);
}

void UniqueClaims::erase_key(std::string_view key) {
    const auto found = owners_by_key_.find(std::string(key));
    if (found == owners_by_key_.end()) return;
    // An owner listed twice is visited twice, which clears both of its entries for the key.
    for (const Owner& owner : found->second) forget_key_of(owner_id(owner.table, owner.pk), key);
    size_ -= found->second.size();
    owners_by_key_.erase(found);
}

void UniqueClaims::erase_owner(std::string_view table, std::string_view pk) {
    const auto keys = keys_by_owner_.find(owner_id(table, pk));
    if (keys == keys_by_owner_.end()) return;
    // The owner's key list is only read in this loop and is dropped whole after it, so
    // forget_key_of is not needed.
    for (const std::string& key : keys->second) {
        const auto owners = owners_by_key_.find(key);
        if (owners == owners_by_key_.end()) continue;
        // One claim a listed key: the owner's first claim of it goes.
        const auto at = std::find_if(owners->second.begin(), owners->second.end(),
                                     [&](const Owner& owner) { return owner.table == table && owner.pk == pk; });
        if (at == owners->second.end()) continue;
        owners->second.erase(at);
        --size_;
        if (owners->second.empty()) owners_by_key_.erase(owners);
    }
    keys_by_owner_.erase(keys);
}

void UniqueClaims::erase_table(std::string_view table) {
    for (auto it = owners_by_key_.begin(); it != owners_by_key_.end();) {
        std::vector<Owner>& owners = it->second;
        for (auto owner = owners.begin(); owner != owners.end();) {
            if (owner->table == table) {
                // This has to come before the erase, which destroys the owner strings the id is
                // built from.
                forget_key_of(owner_id(owner->table, owner->pk), it->first);
                owner = owners.erase(owner);
                --size_;
            } else {
                ++owner;
            }
        }
        it = owners.empty() ? owners_by_key_.erase(it) : std::next(it);
    }
}

void UniqueClaims::clear() {
    owners_by_key_.clear();
    keys_by_owner_.clear();
    size_ = 0;
    released_rows_.clear();
}

}  // namespace rerazuder::kit

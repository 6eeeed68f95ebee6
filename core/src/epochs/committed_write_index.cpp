#include "core/src/epochs/committed_write_index.h"

#include <algorithm>

#include "platform/src/hash/siphash.h"

namespace rerazuder::core {

std::size_t ConflictKeyHash::operator()(const ConflictKey& key) const {
    platform::SipHasher13 hasher;
    hasher.write_u8(static_cast<std::uint8_t>(key.kind));
    hasher.write_u64(key.table_id);
    hasher.write_u64(key.row_id);
    hasher.write_u16(key.key_id);
    hasher.write_u64(key.key_hash);
    return static_cast<std::size_t>(hasher.finish());
}

namespace {

bool newer_than(const std::map<std::uint64_t, std::uint64_t>& epochs, std::uint64_t table_id,
                std::uint64_t snapshot_epoch) {
    const auto it = epochs.find(table_id);
    return it != epochs.end() && it->second > snapshot_epoch;
}

void raise_to(std::map<std::uint64_t, std::uint64_t>& epochs, std::uint64_t table_id, std::uint64_t epoch) {
    auto [it, inserted] = epochs.try_emplace(table_id, epoch);
    if (!inserted) it->second = std::max(it->second, epoch);
}

template <class Map>
void erase_older(Map& epochs, std::uint64_t watermark) {
    std::erase_if(epochs, [watermark](const auto& entry) { return entry.second < watermark; });
}

}  // namespace

CommittedWriteIndex::Shard& CommittedWriteIndex::shard_of(const ConflictKey& key) {
    return shards_[ConflictKeyHash{}(key) % kShards];
}

const CommittedWriteIndex::Shard& CommittedWriteIndex::shard_of(const ConflictKey& key) const {
    return shards_[ConflictKeyHash{}(key) % kShards];
}

bool CommittedWriteIndex::has_conflict_since(std::span<const ConflictKey> keys, std::uint64_t snapshot_epoch) const {
    for (const ConflictKey& key : keys) {
        const Shard& shard = shard_of(key);
        std::lock_guard lock(shard.mu);
        const auto it = shard.epochs.find(key);
        if (it != shard.epochs.end() && it->second > snapshot_epoch) return true;
    }
    std::lock_guard truncates(truncate_mu_);
    std::lock_guard writes(write_mu_);
    for (const ConflictKey& key : keys) {
        const bool table_key = key.kind == ConflictKey::Kind::Table;
        if (newer_than(table_key ? write_epochs_ : truncate_epochs_, key.table_id, snapshot_epoch)) return true;
    }
    return false;
}

void CommittedWriteIndex::record(std::span<const ConflictKey> keys, std::uint64_t commit_epoch) {
    for (const ConflictKey& key : keys) {
        Shard& shard = shard_of(key);
        std::lock_guard lock(shard.mu);
        shard.epochs.insert_or_assign(key, commit_epoch);
    }
    std::lock_guard truncates(truncate_mu_);
    std::lock_guard writes(write_mu_);
    for (const ConflictKey& key : keys) {
        const bool table_key = key.kind == ConflictKey::Kind::Table;
        raise_to(table_key ? truncate_epochs_ : write_epochs_, key.table_id, commit_epoch);
    }
    commit_count_.fetch_add(1);
}

void CommittedWriteIndex::prune(std::uint64_t watermark) {
    std::uint64_t current = prune_watermark_.load();
    do {
        if (current >= watermark) return;
    } while (!prune_watermark_.compare_exchange_weak(current, watermark));
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        erase_older(shard.epochs, watermark);
    }
    {
        std::lock_guard lock(truncate_mu_);
        erase_older(truncate_epochs_, watermark);
    }
    std::lock_guard lock(write_mu_);
    erase_older(write_epochs_, watermark);
}

std::size_t CommittedWriteIndex::entry_count() const {
    std::size_t count = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        count += shard.epochs.size();
    }
    std::lock_guard truncates(truncate_mu_);
    std::lock_guard writes(write_mu_);
    return count + truncate_epochs_.size() + write_epochs_.size();
}

}  // namespace rerazuder::core

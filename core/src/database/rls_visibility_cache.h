#pragma once

// The row sets row security let a principal see, kept per database core so
// that a table's policies are not evaluated over every row on every read.
// An entry is exact for its key: the table (id and name), its write count,
// the security version, the read point and the principal's identity and
// roles. A write, a security change, another read point or a change of the
// principal's roles makes new lookups miss; superseded entries stay until
// the byte budget evicts them, least recently used first. Its mutex is a
// leaf, held only for lookups, recency updates and insertions.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/src/memtable/read_point.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

inline constexpr std::uint64_t kRlsCacheByteBudget = 67'108'864;

struct RlsCacheKey {
    std::uint64_t table_id = 0;
    std::string table_name;
    std::uint64_t write_count = 0;
    std::uint64_t security_version = 0;
    SnapshotStamp at;
    std::string principal_key;

    friend bool operator<(const RlsCacheKey& a, const RlsCacheKey& b) {
        return std::tie(a.table_id, a.table_name, a.write_count, a.security_version, a.at.epoch, a.at.ts,
                        a.principal_key) < std::tie(b.table_id, b.table_name, b.write_count, b.security_version,
                                                    b.at.epoch, b.at.ts, b.principal_key);
    }
};

// "{user id}:{created epoch}:{user name}:{true|false}:[\"role\",..]" with the
// roles sorted by bytes, quoted and escaped, so distinct identities give
// distinct texts.
std::string rls_principal_key(const Principal& principal);

class RlsVisibilityCache {
public:
    explicit RlsVisibilityCache(std::uint64_t byte_budget = kRlsCacheByteBudget) : byte_budget_(byte_budget) {}

    // The set under `key`, now the most recently used; none on a miss.
    std::shared_ptr<const RowIdBitmap> find(const RlsCacheKey& key);
    // Stores `rows` under `key` (replacing an entry of that key), evicting the
    // least recently used entries until it fits; a set whose estimate alone
    // exceeds the budget is not kept.
    void insert(const RlsCacheKey& key, std::shared_ptr<const RowIdBitmap> rows);

    std::uint64_t bytes_in_use() const;
    std::uint64_t entry_count() const;

    // What an entry is estimated to cost: the key's texts, 24 bytes per row
    // id and 64, saturating.
    static std::uint64_t estimate_bytes(const RlsCacheKey& key, const RowIdBitmap& rows);

private:
    struct Entry {
        std::shared_ptr<const RowIdBitmap> rows;
        std::uint64_t bytes = 0;
        std::uint64_t tick = 0;
    };

    // The caller holds mu_. Renumbers every entry from 0, oldest first, when
    // the counter has run out.
    std::uint64_t next_lru_tick();
    void remove_locked(std::map<RlsCacheKey, Entry>::iterator it);

    const std::uint64_t byte_budget_;
    mutable std::mutex mu_;
    std::map<RlsCacheKey, Entry> entries_;
    std::map<std::uint64_t, RlsCacheKey> recency_;
    std::uint64_t next_tick_ = 0;
    std::uint64_t bytes_in_use_ = 0;
};

}  // namespace rerazuder::core

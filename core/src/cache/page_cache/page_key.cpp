#include "core/src/cache/page_cache/page_key.h"

#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

// A read asks for the keys of the same few pages again and again (each
// column of a range, each probe of a point read), and a digest costs far
// more than the lookup it serves: each thread keeps the keys it made last,
// one per slot, checked field by field so a slot never answers for
// another page.
struct KeptPageKey {
    uint64_t table_id = 0;
    platform::uint128 run_id = 0;
    uint64_t page_seq = 0;
    uint16_t column_id = 0;
    bool filled = false;
    PageKey key{};
};

constexpr std::size_t kKeptPageKeys = 256;

std::size_t kept_slot(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq) {
    uint64_t h = table_id * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<uint64_t>(run_id) + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(run_id >> 64) + (h << 6) + (h >> 2);
    h ^= (static_cast<uint64_t>(column_id) << 32 | page_seq) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
    return static_cast<std::size_t>(h % kKeptPageKeys);
}

PageKey digest_key(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq) {
    std::array<uint8_t, 34> message;
    platform::store_be<uint64_t>(message, 0, table_id);
    platform::store_be<platform::uint128>(message, 8, run_id);
    platform::store_be<uint16_t>(message, 24, column_id);
    platform::store_be<uint64_t>(message, 26, page_seq);
    return platform::sha256(message);
}

}  // namespace

PageKey page_key(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq) {
    thread_local std::array<KeptPageKey, kKeptPageKeys> kept;
    KeptPageKey& slot = kept[kept_slot(table_id, run_id, column_id, page_seq)];
    if (slot.filled && slot.table_id == table_id && slot.run_id == run_id && slot.column_id == column_id &&
        slot.page_seq == page_seq) {
        return slot.key;
    }
    slot = KeptPageKey{table_id, run_id, page_seq, column_id, true, digest_key(table_id, run_id, column_id, page_seq)};
    return slot.key;
}

}  // namespace rerazuder::core

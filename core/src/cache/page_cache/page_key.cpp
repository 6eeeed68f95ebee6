#include "core/src/cache/page_cache/page_key.h"

#include "platform/src/binary_codec.h"
#include "platform/src/hash/sha256.h"

namespace rerazuder::core {

PageKey page_key(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq) {
    std::array<uint8_t, 34> message;
    platform::store_be<uint64_t>(message, 0, table_id);
    platform::store_be<platform::uint128>(message, 8, run_id);
    platform::store_be<uint16_t>(message, 24, column_id);
    platform::store_be<uint64_t>(message, 26, page_seq);
    return platform::sha256(message);
}

}  // namespace rerazuder::core

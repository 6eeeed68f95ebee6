#include "core/src/cache/page_cache/page_key.h"

#include "platform/src/hash/sha256.h"

namespace rerazuder::core {
namespace {

void put_be(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

PageKey page_key(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq) {
    std::array<uint8_t, 34> message{};
    put_be(message.data(), table_id, 8);
    put_be(message.data() + 8, static_cast<uint64_t>(run_id >> 64), 8);
    put_be(message.data() + 16, static_cast<uint64_t>(run_id), 8);
    put_be(message.data() + 24, column_id, 2);
    put_be(message.data() + 26, page_seq, 8);
    return platform::sha256(message);
}

}  // namespace rerazuder::core

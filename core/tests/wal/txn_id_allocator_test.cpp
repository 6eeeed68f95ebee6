#include "core/src/wal/txn_id_allocator.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(TxnIdAllocator, IdsOfAnOpenCarryItsNumberInTheUpperHalf) {
    TxnIdAllocator ids(7);
    EXPECT_EQ(*ids.next_txn_id(), (uint64_t{7} << 32) + 1);
    EXPECT_EQ(*ids.next_txn_id(), (uint64_t{7} << 32) + 2);
}

}  // namespace
}  // namespace rerazuder::core

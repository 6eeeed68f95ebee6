#include "core/src/memtable/replay_memtable.h"

#include <limits>
#include <utility>

#include "core/src/row.h"

namespace rerazuder::core {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Memtable new_empty_state() { return Memtable{}; }

void insert_replayed_row(Memtable& memtable, Row row) {
    uint64_t bytes = 32;
    for (const auto& [column_id, value] : row.columns) bytes = saturating_add(bytes, estimate_value_bytes(value));
    memtable.bytes_since_freeze = saturating_add(memtable.bytes_since_freeze, bytes);
    memtable.bytes_total = saturating_add(memtable.bytes_total, bytes);
    be_tree_insert(memtable.active, RowVersion{std::move(row), std::nullopt});
}

}  // namespace rerazuder::core

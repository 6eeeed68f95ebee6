#include "core/src/table/ttl.h"

#include <algorithm>
#include <limits>

#include "core/src/table/saturating.h"

namespace rerazuder::core {

bool is_expired(const std::optional<TtlPolicy>& ttl, const Row& row, int64_t now) {
    if (!ttl) return false;
    auto cell = row.columns.find(ttl->column_id);
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) return false;
    const int64_t duration = ttl->duration_nanos > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                 ? std::numeric_limits<int64_t>::max()
                                 : static_cast<int64_t>(ttl->duration_nanos);
    return now >= saturating_add_i64(cell->second.as_int64(), duration);
}

void retain_unexpired_rows(std::vector<Row>& rows, const std::optional<TtlPolicy>& ttl, int64_t now) {
    if (!ttl) return;
    std::erase_if(rows, [&](const Row& row) { return is_expired(ttl, row, now); });
}

}  // namespace rerazuder::core

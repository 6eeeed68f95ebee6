#include "query/src/columns/column_lookup.h"

#include <limits>
#include <variant>

namespace rerazuder::query {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    return a != 0 && b > std::numeric_limits<uint64_t>::max() / a ? std::numeric_limits<uint64_t>::max() : a * b;
}

}  // namespace

uint64_t native_column_footprint(const core::NativeColumn& column) {
    return std::visit(
        [](const auto& c) -> uint64_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, core::NativeBytes>) {
                return saturating_add(saturating_add(saturating_mul(4, c.offsets.size()), c.values.size()),
                                      c.validity.size());
            } else if constexpr (std::is_same_v<C, core::NativeBool>) {
                return saturating_add(c.data.size(), c.validity.size());
            } else {
                return saturating_add(saturating_mul(8, c.data.size()), c.validity.size());
            }
        },
        column.storage());
}

uint64_t add_to_footprint(uint64_t total, uint64_t column_bytes) { return saturating_add(total, column_bytes); }

const core::ColumnDef* find_next_named(std::span<const core::ColumnDef>& rest, std::string_view name) {
    while (!rest.empty()) {
        const core::ColumnDef& next = rest.front();
        rest = rest.subspan(1);
        if (next.name == name) return &next;
    }
    return nullptr;
}

uint64_t native_columns_footprint(std::span<const std::pair<uint16_t, core::NativeColumn>> columns) {
    uint64_t total = 0;
    for (const auto& [id, column] : columns) total = add_to_footprint(total, native_column_footprint(column));
    return total;
}

}  // namespace rerazuder::query

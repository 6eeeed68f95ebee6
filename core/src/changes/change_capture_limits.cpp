#include "core/src/changes/change_capture_limits.h"

#include <ranges>

#include "core/src/row_bytes_estimate.h"
#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// How many units a cell counts in an event's estimate.
std::uint64_t event_value_units(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Bytes:
            return value.as_bytes().size();
        case ValueKind::Json:
            return value.as_json().size();
        case ValueKind::Embedding:
            return value.as_embedding().size();
        case ValueKind::GeneratedEmbedding:
            return value.as_generated_embedding().vector.size();
        default:
            return 1;
    }
}

// 32 plus each cell's size: fixed per kind, lengths for bytes, texts and
// vectors.
std::uint64_t estimated_row_bytes(const Row& row) { return estimate_row_bytes(row.columns | std::views::values); }

}  // namespace

std::uint64_t before_image_estimate(const Row& row) { return saturating_add_u64(estimated_row_bytes(row), 96); }

std::uint64_t event_rows_estimate(const std::vector<Row>& rows) {
    std::uint64_t bytes = 0;
    for (const Row& row : rows) {
        bytes = saturating_add_u64(bytes, 512);
        for (const auto& [column, value] : row.columns) {
            bytes = saturating_add_u64(bytes, multiply_saturating(72, event_value_units(value)));
        }
    }
    return bytes;
}

}  // namespace rerazuder::core

#include "core/src/sorted_run/commit_hlc_cell.h"

#include "platform/include/codec.h"

namespace rerazuder::core {

std::vector<uint8_t> hlc_cell_bytes(const types::HlcTimestamp& t) {
    platform::BinaryWriter out(16);
    out.put_u64(t.physical_micros);
    out.put_u32(t.logical);
    out.put_u32(t.node_tiebreaker);
    return out.take();
}

std::optional<types::HlcTimestamp> hlc_from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 16) return std::nullopt;
    return types::HlcTimestamp{platform::load_le<uint64_t>(bytes, 0), platform::load_le<uint32_t>(bytes, 8),
                               platform::load_le<uint32_t>(bytes, 12)};
}

std::optional<types::HlcTimestamp> hlc_from_value(const Value& value) {
    if (value.kind() != ValueKind::Bytes) return std::nullopt;
    return hlc_from_bytes(value.as_bytes());
}

std::optional<types::HlcTimestamp> hlc_from_cell(const std::optional<Value>& cell) {
    return cell ? hlc_from_value(*cell) : std::nullopt;
}

namespace {

// Read from the bytes storage itself: a point read and a selection ask this
// once per row, and the column's own accessors dispatch on its kind.
std::optional<types::HlcTimestamp> hlc_in(const NativeColumn& column, std::size_t row, bool all_valid) {
    const auto* bytes = std::get_if<NativeBytes>(&column.storage());
    if (!bytes || row + 1 >= bytes->offsets.size() || !(all_valid || validity_bit(bytes->validity, row))) {
        return std::nullopt;
    }
    const uint32_t start = bytes->offsets[row];
    const uint32_t end = bytes->offsets[row + 1];
    if (end < start || end > bytes->values.size()) return std::nullopt;
    return hlc_from_bytes(std::span(bytes->values).subspan(start, end - start));
}

}  // namespace

std::optional<types::HlcTimestamp> hlc_at(const NativeColumn& column, std::size_t row) {
    return hlc_in(column, row, false);
}

std::optional<types::HlcTimestamp> hlc_at(const KeptPage& page, std::size_t row) {
    if (!page.holds(row)) return std::nullopt;
    return hlc_in(page.column, page.place(row), page.all_valid);
}

std::vector<std::optional<types::HlcTimestamp>> hlcs_of(const NativeColumn& column) {
    std::vector<std::optional<types::HlcTimestamp>> out(column.rows());
    if (!std::holds_alternative<NativeBytes>(column.storage())) return out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = hlc_at(column, i);
    return out;
}

}  // namespace rerazuder::core

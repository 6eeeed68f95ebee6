#include "core/src/row.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace rerazuder::core {
namespace {

namespace json = platform::json;

// A column map's entries as they are.
constexpr auto kMapEntry = [](const ColumnMap::value_type& cell) -> const ColumnMap::value_type& { return cell; };

}  // namespace

void encode_row_columns(const ColumnMap& columns, platform::BinaryWriter& out) {
    encode_cells_form(out, columns, kMapEntry);
}
void encode_row_columns(const ColumnMap& columns, platform::BinarySizer& out) {
    encode_cells_form(out, columns, kMapEntry);
}

std::string RowId::debug() const { return fmt::format("RowId({})", value); }

Result<json::JsonValue> Row::serialize() const {
    json::JsonObject cells;
    cells.reserve(columns.size());
    for (const auto& [column, value] : columns) {
        auto cell = value.serialize();
        if (!cell) return fail(std::move(cell.error()));
        cells.insert(std::to_string(column), std::move(*cell));
    }
    json::JsonObject object;
    object.reserve(4);
    object.insert("row_id", row_id.value);
    object.insert("committed_epoch", committed_epoch);
    object.insert("columns", std::move(cells));
    object.insert("deleted", deleted);
    return json::JsonValue(std::move(object));
}

Result<json::JsonValue> Row::serialize_list(const std::vector<Row>& rows) {
    json::JsonArray out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        auto item = row.serialize();
        if (!item) return fail(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return json::JsonValue(std::move(out));
}

void Row::encode(platform::BinaryWriter& out) const {
    encode_row_form(out, row_id.value, committed_epoch, columns, kMapEntry, deleted);
}
void Row::encode(platform::BinarySizer& out) const {
    encode_row_form(out, row_id.value, committed_epoch, columns, kMapEntry, deleted);
}

std::size_t Row::encoded_len() const {
    std::size_t len = 25;
    for (const auto& [column, value] : columns) len += 2 + value.encoded_len();
    return len;
}

platform::CodecResult<Row> Row::decode(platform::BinaryReader& in) {
    Row row;
    auto row_id = in.u64();
    if (!row_id) return tl::make_unexpected(std::move(row_id.error()));
    row.row_id.value = *row_id;
    auto epoch = in.u64();
    if (!epoch) return tl::make_unexpected(std::move(epoch.error()));
    row.committed_epoch = *epoch;
    auto count = in.len();
    if (!count) return tl::make_unexpected(std::move(count.error()));
    // A cell takes at least its two-byte column id and a one-byte tag: the
    // declared count is trusted only as far as the bytes left can hold.
    row.columns.reserve(std::min<std::size_t>(*count, in.remaining() / 3));
    for (std::size_t i = 0; i < *count; ++i) {
        auto column = in.u16();
        if (!column) return tl::make_unexpected(std::move(column.error()));
        auto value = Value::decode(in);
        if (!value) return tl::make_unexpected(std::move(value.error()));
        row.columns.insert_or_assign(*column, std::move(*value));
    }
    auto deleted = in.boolean();
    if (!deleted) return tl::make_unexpected(std::move(deleted.error()));
    row.deleted = *deleted;
    return row;
}

std::vector<uint8_t> Row::encode_list(std::span<const Row> rows) {
    return platform::encode_exact([&](auto& out) {
        out.put_len(rows.size());
        for (const Row& row : rows) row.encode(out);
    });
}

platform::CodecResult<std::vector<Row>> Row::decode_list(platform::BinaryReader& in) {
    return platform::read_list<Row>(in, [](platform::BinaryReader& r) { return Row::decode(r); });
}

namespace {

// A generated value's provenance texts: the metadata's own four and its
// semantic identity's four.
std::uint64_t metadata_string_bytes(const GeneratedEmbeddingMetadata& m) {
    const EmbeddingProviderRef& id = m.semantic_identity;
    return m.provider_id.size() + m.model_id.size() + m.model_version.size() + m.preprocessing_version.size() +
           id.provider_id.size() + id.provider_version.size() + id.model_id.size() + id.model_version.size();
}

}  // namespace

// The one definition: memtable accounting, commit sizing and change capture
// all charge a cell by it.
std::uint64_t estimate_value_bytes(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool: return 1;
        case ValueKind::Int64:
        case ValueKind::Float64: return 8;
        case ValueKind::Bytes: return value.as_bytes().size() + 16;
        case ValueKind::Json: return value.as_json().size() + 16;
        case ValueKind::Embedding: return 4 * value.as_embedding().size() + 16;
        case ValueKind::Decimal:
        case ValueKind::Uuid: return 16;
        case ValueKind::Interval: return 20;
        case ValueKind::GeneratedEmbedding: {
            const GeneratedEmbeddingValue& g = value.as_generated_embedding();
            return 4 * g.vector.size() + metadata_string_bytes(g.metadata) + 64;
        }
    }
    return 1;
}

}  // namespace rerazuder::core

#pragma once

// One stored version of a table row: its id, the epoch that committed it, its
// cells keyed by column id, and whether it is a tombstone.

#include <compare>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/column_map.h"
#include "core/src/error.h"
#include "core/src/saturating.h"
#include "core/src/value.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct RowId {
    uint64_t value = 0;

    auto operator<=>(const RowId&) const = default;
    // "RowId(5)".
    std::string debug() const;
};

// A row's cells in the binary form: a u64 count, then per cell its u16
// column id and its value, in ascending column id, so that equal cells
// always encode to equal bytes. Readers must not depend on the order.
void encode_row_columns(const ColumnMap& columns, platform::BinaryWriter& out);
void encode_row_columns(const ColumnMap& columns, platform::BinarySizer& out);

// The one writer of that form and of a whole row's (Row::encode), over any
// sized range of cells: `column_and_value` gives a cell's (u16, const Value&).
// Callers holding cells of another shape encode them without building a map.
template <class Sink, class Cells, class ColumnAndValue>
void encode_cells_form(Sink& out, const Cells& cells, ColumnAndValue column_and_value) {
    out.put_len(std::ranges::size(cells));
    for (const auto& cell : cells) {
        const auto& [column, value] = column_and_value(cell);
        out.put_u16(column);
        value.encode(out);
    }
}
template <class Sink, class Cells, class ColumnAndValue>
void encode_row_form(Sink& out, uint64_t row_id, uint64_t committed_epoch, const Cells& cells,
                     ColumnAndValue column_and_value, bool deleted) {
    out.put_u64(row_id);
    out.put_u64(committed_epoch);
    encode_cells_form(out, cells, column_and_value);
    out.put_bool(deleted);
}

// Cells of one row as (column id, value) in a chosen order: what a schema's
// row check, a projection and the column masks work on.
using RowCells = std::vector<std::pair<uint16_t, Value>>;

struct Row {
    RowId row_id;
    uint64_t committed_epoch = 0;
    ColumnMap columns;
    bool deleted = false;

    friend bool operator==(const Row&, const Row&) = default;

    // {"row_id":..,"committed_epoch":..,"columns":{"3":<value>,..},"deleted":..};
    // fails only where a cell's value cannot be put in a document tree.
    Result<platform::json::JsonValue> serialize() const;
    static Result<platform::json::JsonValue> serialize_list(const std::vector<Row>& rows);

    // Binary form: row_id u64, committed_epoch u64, u64 cell count and
    // (u16 column id, value) per cell, deleted as one byte.
    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    std::size_t encoded_len() const;
    // A repeated column id keeps the later value.
    static platform::CodecResult<Row> decode(platform::BinaryReader& in);
    // A u64 count, then that many rows.
    static std::vector<uint8_t> encode_list(std::span<const Row> rows);
    static platform::CodecResult<std::vector<Row>> decode_list(platform::BinaryReader& in);
};

// The estimated in-memory size of a row, the one measure behind the sizing
// decisions of commits and change capture: 32 for the row plus, per cell, a
// fixed size by kind or the length of its bytes, text or vector. Sums
// saturate at the largest u64 instead of wrapping.

// Null and Bool 1; Int64 and Float64 8; Decimal and Uuid 16; Interval 20;
// Bytes and Json their length + 16; Embedding 4 per component + 16;
// GeneratedEmbedding 4 per component + its four metadata texts + 64.
std::uint64_t estimate_value_bytes(const Value& value);

// 32 plus the size of every value the range yields.
template <std::ranges::input_range Values>
std::uint64_t estimate_row_bytes(Values&& values) {
    std::uint64_t bytes = 32;
    for (const Value& value : values) bytes = saturating_add_u64(bytes, estimate_value_bytes(value));
    return bytes;
}

}  // namespace rerazuder::core

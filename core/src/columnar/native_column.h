#pragma once

// A decoded column of one page (or of several joined pages) without a Value
// per row: plain arrays with a validity bitmap. Built once, never changed in
// place; every operation returns a new column.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/column_map.h"
#include "core/src/columnar/native_array.h"
#include "core/src/error.h"
#include "core/src/type_id.h"
#include "core/src/value.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// The statistics and placement of one column page as the run's column
// directory records them. The run writer fills min/max/null_count from the
// page's values and the assembler fills the placement fields.

struct PageStat {
    uint64_t first_row_id = 0;
    uint64_t last_row_id = 0;
    uint64_t null_count = 0;
    uint32_t row_count = 0;
    std::optional<std::vector<uint8_t>> min;
    std::optional<std::vector<uint8_t>> max;
    uint64_t offset = 0;
    uint32_t compressed_len = 0;
    uint32_t uncompressed_len = 0;

    bool operator==(const PageStat&) const = default;
};

// Validity bitmaps: bit i % 8 (least significant first) of byte i / 8 is set
// when row i holds a value. A row whose byte lies past the end is null.

inline bool validity_bit(std::span<const uint8_t> validity, std::size_t row) {
    const std::size_t byte = row / 8;
    return byte < validity.size() && ((validity[byte] >> (row % 8)) & 1) != 0;
}

template <class Bytes>
void set_validity_bit(Bytes& validity, std::size_t row) {
    validity[row / 8] = static_cast<uint8_t>(validity[row / 8] | (1u << (row % 8)));
}

// A set bit for every value that is not Null.
std::vector<uint8_t> validity_from_values(std::span<const Value> values);
// The first n bits set.
std::vector<uint8_t> all_valid_bitmap(std::size_t n);

enum class NativeKind : uint8_t { Int64, Float64, Bool, Bytes };

// The kind a column type is held in: Bool, Int64 (Int64, TimestampNanos,
// Date64, Time64), Float64, and Bytes for every other type.
NativeKind native_kind_of(const TypeId& type);

struct NativeInt64 {
    NativeArray<int64_t> data;
    NativeArray<uint8_t> validity;
    bool operator==(const NativeInt64&) const = default;
};
struct NativeFloat64 {
    NativeArray<double> data;
    NativeArray<uint8_t> validity;
    bool operator==(const NativeFloat64&) const = default;
};
struct NativeBool {
    NativeArray<uint8_t> data;  // one byte per row, nonzero is true
    NativeArray<uint8_t> validity;
    bool operator==(const NativeBool&) const = default;
};
struct NativeBytes {
    NativeArray<uint32_t> offsets;  // rows + 1 entries (none for an empty column)
    NativeArray<uint8_t> values;
    NativeArray<uint8_t> validity;
    bool operator==(const NativeBytes&) const = default;
};

// The largest total of values a Bytes column's 32-bit offsets can express.
inline constexpr uint64_t kNativeBytesLimit = 0xFFFFFFFFull;
// The refusal of a bytes column whose values would pass kNativeBytesLimit.
Error native_bytes_limit_error(uint64_t requested);

struct ColumnStats {
    std::optional<std::vector<uint8_t>> min;
    std::optional<std::vector<uint8_t>> max;
    uint64_t null_count = 0;
};

class NativeColumn {
public:
    using Storage = std::variant<NativeInt64, NativeFloat64, NativeBool, NativeBytes>;

    NativeColumn() : storage_(NativeBytes{{0}, {}, {}}) {}
    explicit NativeColumn(Storage storage) : storage_(std::move(storage)) {}

    // A column of the type's kind; a value of another variant than the kind's
    // own (Null, Json in a Bytes column, ...) leaves its row null.
    static NativeColumn from_values(const TypeId& type, std::span<const Value> values);
    // The same over values held elsewhere (cells of rows); a null pointer is
    // a null row.
    static NativeColumn from_value_refs(const TypeId& type, std::span<const Value* const> values);
    // from_value_refs of the one cell `cell`, each array built at its size
    // in the column's storage: a point read builds one per projected column.
    static NativeColumn from_cell(const TypeId& type, const Value* cell);
    // All rows null, data zeroed.
    static NativeColumn all_null(NativeKind kind, std::size_t rows);

    NativeKind kind() const { return static_cast<NativeKind>(storage_.index()); }
    const Storage& storage() const { return storage_; }
    std::size_t rows() const;
    const NativeArray<uint8_t>& validity() const;
    bool is_valid(std::size_t row) const { return validity_bit(validity(), row); }

    // None for a null row or a position past the end. Offsets that fall or
    // pass the values are an internal invariant failure.
    std::optional<Value> get(std::size_t row) const;
    // Rows [start, end). Bounds outside the column are an invariant failure.
    NativeColumn slice(std::size_t start, std::size_t end) const;
    // The rows of every column of the first column's kind, in order; other
    // kinds are skipped. Bytes values past 4 GiB fail with
    // ResourceLimitExceeded instead of wrapping the 32-bit offsets.
    static Result<NativeColumn> concat(std::span<const NativeColumn> columns);
    // The given rows in order, repeats allowed; limit as for concat.
    Result<NativeColumn> take(std::span<const std::size_t> positions) const;
    // take of the one row `row`, held or null as `valid` says: for a reader
    // that knows the row's validity without reading the bitmap. A row past
    // the end is an invariant failure.
    NativeColumn take_row(std::size_t row, bool valid) const;

    // Binary record form: variant index u32, then the fields.
    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    static platform::CodecResult<NativeColumn> decode(platform::BinaryReader& in);

private:
    // A column of kind Kind built from its fields where it is returned: a
    // point read's one-row answers are never moved into place.
    template <class Kind, class... Fields>
    explicit NativeColumn(std::in_place_type_t<Kind> kind, Fields&&... fields)
        : storage_(kind, std::forward<Fields>(fields)...) {}

    Storage storage_;
};

// One Value per pair at `row` (Null where the column has none); a repeated
// id keeps the later pair.
ColumnMap row_from_columns(std::span<const std::pair<uint16_t, NativeColumn>> columns, std::size_t row);

ColumnStats column_stats(const NativeColumn& column);
// Statistics of a page; placement fields are left 0 for the assembler.
PageStat page_stat(const NativeColumn& column, uint64_t first_row_id, uint64_t last_row_id);

}  // namespace rerazuder::core

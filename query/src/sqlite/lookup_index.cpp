/*
 * Maps each value of one column to the batch rows that hold it, so that an SQLite equality probe
 * can be answered with a span of row positions. The constructor settles the layout once: a table
 * addressed directly by value when integer keys lie close together, otherwise an open-addressed
 * hash table. Both store their rows in `positions_`, grouped by key in scan order, and `find`
 * follows whichever was built, telling them apart by whether `dense_first_` is empty. Stored cells
 * and probed SQLite values must go through matching key functions, or equal values would miss each
 * other. `in_key_order` reuses the same structures to list rows sorted by key.
 */
#include "query/src/sqlite/lookup_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string_view>

#include "query/src/functions/sql_value.h"

namespace rerazuder::query {

namespace {

using arrow::TypeCode;

// The tags separate the kinds: the text '1' and the blob x'31' hash the same byte, yet get
// different keys because `=` does not equate them. Cells and probes must use the same tag for the
// same kind.
constexpr std::uint64_t kNumberTag = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kTextTag = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kBlobTag = 0x165667b19e3779f9ull;

// Each step can be undone: xor with a right-shifted copy is reversible, and so is multiplication
// by an odd number modulo 2^64. Distinct inputs therefore give distinct outputs, which
// `integer_key` relies on for exact lookups; an even multiplier would break that.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// The key comes from the bit pattern, so values that compare equal must first share one pattern;
// the two zeros differ in their sign bit. Integers converted on the way in may merge: 2^53 and
// 2^53 + 1 become the same double, so a lookup for either returns both.
std::optional<std::uint64_t> number_key(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value == 0) value = 0;  // -0.0 = 0.0
    return mix(std::bit_cast<std::uint64_t>(value) ^ kNumberTag);
}

// Two different byte strings may share a hash and so a key, which makes lookups on text and blob
// columns a superset of the matches.
std::uint64_t bytes_key(const void* data, std::size_t size, std::uint64_t tag) {
    const std::string_view bytes(static_cast<const char*>(data), size);
    return mix(std::hash<std::string_view>{}(bytes) ^ tag);
}

// The key of a cell as the vtab hands it to SQLite (value_crossing's rules).
std::optional<std::uint64_t> cell_key(const arrow::Array& column, std::size_t row) {
    if (column.is_null(row)) return std::nullopt;
    switch (column.type().code()) {
        case TypeCode::Boolean: return number_key(column.bool_value(row) ? 1 : 0);
        case TypeCode::Int8: return number_key(column.values<std::int8_t>()[row]);
        case TypeCode::Int16: return number_key(column.values<std::int16_t>()[row]);
        case TypeCode::Int32:
        case TypeCode::Date32: return number_key(column.values<std::int32_t>()[row]);
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp: return number_key(static_cast<double>(column.values<std::int64_t>()[row]));
        case TypeCode::UInt8: return number_key(column.values<std::uint8_t>()[row]);
        case TypeCode::UInt16: return number_key(column.values<std::uint16_t>()[row]);
        case TypeCode::UInt32: return number_key(column.values<std::uint32_t>()[row]);
        case TypeCode::UInt64: return number_key(static_cast<double>(column.values<std::uint64_t>()[row]));
        case TypeCode::Float32: return number_key(column.values<float>()[row]);
        case TypeCode::Float64: return number_key(column.values<double>()[row]);
        case TypeCode::Utf8: {
            const std::string_view text = column.text(row);
            return bytes_key(text.data(), text.size(), kTextTag);
        }
        case TypeCode::Binary: {
            const auto bytes = column.binary(row);
            return bytes_key(bytes.data(), bytes.size(), kBlobTag);
        }
        // These types, like decimals and lists below, are keyed as blobs over the bytes of the
        // cell, so only a BLOB probe with the same bytes is meant to find them.
        case TypeCode::FixedSizeBinary:
        case TypeCode::Interval: {
            const auto bytes = column.fixed_bytes(row);
            return bytes_key(bytes.data(), bytes.size(), kBlobTag);
        }
        case TypeCode::Decimal128: {
            const std::string blob = functions::decimal_blob(column.decimal(row));
            return bytes_key(blob.data(), blob.size(), kBlobTag);
        }
        case TypeCode::FixedSizeList: {
            const auto items = column.list_values(row);
            return bytes_key(items.data(), items.size_bytes(), kBlobTag);
        }
        default: return std::nullopt;  // read as NULL
    }
}

// The probe's counterpart of `cell_key`: it must give the same key for every pair that `=` treats
// as equal. A NULL probe yields no key and so finds no rows.
std::optional<std::uint64_t> value_key(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return number_key(static_cast<double>(sqlite3_value_int64(value)));
        case SQLITE_FLOAT: return number_key(sqlite3_value_double(value));
        case SQLITE_TEXT: {
            // The text pointer is fetched before the byte count because fetching it may convert
            // the value's encoding, which changes the count.
            const unsigned char* text = sqlite3_value_text(value);
            return bytes_key(text, static_cast<std::size_t>(sqlite3_value_bytes(value)), kTextTag);
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_value_blob(value);
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            // SQLite returns a null pointer for a zero-length blob, so a non-null one is
            // substituted; with size 0 nothing is read through it.
            return bytes_key(size == 0 ? "" : blob, size, kBlobTag);
        }
        default: return std::nullopt;
    }
}

// Calls f(row, value) for every non-null cell of an integer-keyed column,
// in row order, with the values integer_cell gives: the type is looked at
// once per column and validity only where the column has nulls.
template <class T, class F>
void for_each_value(const arrow::Array& column, F& f) {
    const std::span<const T> values = column.values<T>();
    const bool nulls = column.null_count() != 0;
    for (std::size_t r = 0; r < values.size(); ++r) {
        if (nulls && column.is_null(r)) continue;
        f(r, static_cast<std::int64_t>(values[r]));
    }
}

// Types outside the list are passed over without a call to `f`, so a caller must check
// `integer_keyed` first, as `index_densely` does.
template <class F>
void for_each_integer(const arrow::Array& column, F&& f) {
    switch (column.type().code()) {
        case TypeCode::Boolean:
            for (std::size_t r = 0; r < column.length(); ++r) {
                if (!column.is_null(r)) f(r, std::int64_t{column.bool_value(r) ? 1 : 0});
            }
            return;
        case TypeCode::Int8: return for_each_value<std::int8_t>(column, f);
        case TypeCode::Int16: return for_each_value<std::int16_t>(column, f);
        case TypeCode::Int32:
        case TypeCode::Date32: return for_each_value<std::int32_t>(column, f);
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp: return for_each_value<std::int64_t>(column, f);
        case TypeCode::UInt8: return for_each_value<std::uint8_t>(column, f);
        case TypeCode::UInt16: return for_each_value<std::uint16_t>(column, f);
        case TypeCode::UInt32: return for_each_value<std::uint32_t>(column, f);
        default: return;
    }
}

}  // namespace

// The integer value of an integer cell, or nothing for NULL and for the
// types that do not cross as one exact INTEGER.
std::optional<std::int64_t> integer_cell(const arrow::Array& column, std::size_t row) {
    if (column.is_null(row)) return std::nullopt;
    switch (column.type().code()) {
        case arrow::TypeCode::Boolean: return column.bool_value(row) ? 1 : 0;
        case arrow::TypeCode::Int8: return column.values<std::int8_t>()[row];
        case arrow::TypeCode::Int16: return column.values<std::int16_t>()[row];
        case arrow::TypeCode::Int32:
        case arrow::TypeCode::Date32: return column.values<std::int32_t>()[row];
        case arrow::TypeCode::Int64:
        case arrow::TypeCode::Date64:
        case arrow::TypeCode::Time64:
        case arrow::TypeCode::Timestamp: return column.values<std::int64_t>()[row];
        case arrow::TypeCode::UInt8: return column.values<std::uint8_t>()[row];
        case arrow::TypeCode::UInt16: return column.values<std::uint16_t>()[row];
        case arrow::TypeCode::UInt32: return column.values<std::uint32_t>()[row];
        default: return std::nullopt;
    }
}

// This list has to agree with the cases of `integer_cell` and `for_each_integer`. A type accepted
// here but not there would have its rows treated as NULL or left out of the index. UInt64 is
// absent because its values from 2^63 up do not fit the signed 64-bit key.
bool LookupIndex::integer_keyed(TypeCode code) {
    switch (code) {
        case TypeCode::Boolean:
        case TypeCode::Int8:
        case TypeCode::Int16:
        case TypeCode::Int32:
        case TypeCode::Date32:
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp:
        case TypeCode::UInt8:
        case TypeCode::UInt16:
        case TypeCode::UInt32: return true;
        default: return false;
    }
}

namespace {

constexpr std::uint64_t kIntegerTag = 0x27d4eb2f165667c5ull;

// Distinct integers get distinct keys: `mix` is a bijection.
std::uint64_t integer_key(std::int64_t value) { return mix(static_cast<std::uint64_t>(value) ^ kIntegerTag); }

// The integer a probe equals under `=` on an integer column: an INTEGER's
// value, a REAL's when it is a whole number in range; none for anything
// else (untyped columns convert nothing).
std::optional<std::int64_t> integer_probe(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return sqlite3_value_int64(value);
        case SQLITE_FLOAT: {
            const double real = sqlite3_value_double(value);
            constexpr double kBound = 9223372036854775808.0;  // 2^63
            // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. The
            // negated form also turns away NaN, for which both comparisons are false. So 3.0
            // probes as 3, and 3.5 matches nothing.
            if (!(real >= -kBound && real < kBound) || std::trunc(real) != real) return std::nullopt;
            return static_cast<std::int64_t>(real);
        }
        default: return std::nullopt;
    }
}

// The direct road's table may hold a few empty keys per row, no more.
constexpr std::uint64_t kDenseSlack = 4;
// The floor lets small inputs use direct addressing even when sparse: 10 rows allow a span below 4
// * 10 + 1024 = 1064, while for large inputs the per-row slack dominates.
constexpr std::uint64_t kDenseFloor = 1024;

}  // namespace

// Every refusal happens before a member is written, so after a false return the constructor can
// build the hash table on untouched fields. NULL cells are not counted or stored.
bool LookupIndex::index_densely(const arrow::Array* const* columns, std::size_t column_count) {
    std::int64_t low = INT64_MAX;
    std::int64_t high = INT64_MIN;
    std::uint64_t rows = 0;
    // All batches are checked before any is read; a single batch of another type, the Null type
    // included, rules out direct addressing.
    for (std::size_t b = 0; b < column_count; ++b) {
        if (!integer_keyed(columns[b]->type().code())) return false;
    }
    for (std::size_t b = 0; b < column_count; ++b) {
        for_each_integer(*columns[b], [&](std::size_t, std::int64_t value) {
            low = std::min(low, value);
            high = std::max(high, value);
            ++rows;
        });
    }
    // With no non-null value, `low` and `high` still hold their starting extremes and mean
    // nothing. The upper limit exists because offsets into `positions_` are stored in 32 bits.
    if (rows == 0 || rows > UINT32_MAX) return false;
    // Subtracting as unsigned avoids signed overflow when the values span more than half the
    // 64-bit range.
    const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    if (span >= kDenseSlack * rows + kDenseFloor) return false;
    dense_low_ = low;
    const auto slot = [low](std::int64_t value) {
        return static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(low);
    };
    // Counting sort: each key's rows together, in scan order.
    dense_first_.assign(span + 2, 0);
    // Counts go one place to the right, so the running sum below turns them into start offsets.
    // For the values 5, 7, 5 the table becomes 0, 2, 0, 1 and then 0, 2, 2, 3: key 5 owns [0, 2),
    // key 6 nothing, key 7 [2, 3).
    for (std::size_t b = 0; b < column_count; ++b) {
        for_each_integer(*columns[b], [&](std::size_t, std::int64_t value) { ++dense_first_[slot(value) + 1]; });
    }
    for (std::size_t i = 1; i < dense_first_.size(); ++i) dense_first_[i] += dense_first_[i - 1];
    positions_.resize(rows);
    // A separate write cursor per key, so `dense_first_` keeps the start offsets that lookups
    // need. In the same example the rows land as 0, 2, 1.
    std::vector<std::uint32_t> filled(dense_first_.begin(), dense_first_.end() - 1);
    for (std::size_t b = 0; b < column_count; ++b) {
        for_each_integer(*columns[b], [&](std::size_t r, std::int64_t value) {
            positions_[filled[slot(value)]++] = Position{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(r)};
        });
    }
    return true;
}

// A key inside the range that no row holds has equal start and end offsets and gives an empty
// span, the same answer as a key outside the range.
std::span<const LookupIndex::Position> LookupIndex::find_dense(sqlite3_value* value) const {
    const auto key = integer_probe(value);
    if (!key) return {};
    const std::uint64_t at = static_cast<std::uint64_t>(*key) - static_cast<std::uint64_t>(dense_low_);
    if (*key < dense_low_ || at + 1 >= dense_first_.size()) return {};
    return std::span<const Position>(positions_).subspan(dense_first_[at], dense_first_[at + 1] - dense_first_[at]);
}

// The returned pointer refers to storage owned by the index, either `positions_` itself or the
// cached vector, and is good only while the index lives. The method is const but fills the cache
// on the first call that needs it.
const std::vector<LookupIndex::Position>* LookupIndex::in_key_order() const {
    if (in_key_order_) return &*in_key_order_;
    // An unread column counts as the Null type, as does a batch whose column has that type; both
    // are accepted because they contribute only NULL rows.
    for (const auto& batch : batches_) {
        const TypeCode code = column_ < 0 ? TypeCode::Null : batch->column(static_cast<std::size_t>(column_))->type().code();
        if (!integer_keyed(code) && code != TypeCode::Null) return nullptr;
    }
    // The direct road over a column without NULLs holds every row, in this
    // order already.
    if (!dense_first_.empty() && std::all_of(batches_.begin(), batches_.end(), [&](const auto& batch) {
            return batch->column(static_cast<std::size_t>(column_))->null_count() == 0;
        })) {
        return &positions_;
    }
    std::vector<Position> nulls;
    struct Keyed {
        std::int64_t key;
        Position at;
    };
    std::vector<Keyed> keyed;
    for (std::uint32_t b = 0; b < batches_.size(); ++b) {
        const std::size_t rows = batches_[b]->num_rows();
        const arrow::Array* cells = column_ < 0 ? nullptr : batches_[b]->column(static_cast<std::size_t>(column_)).get();
        for (std::size_t r = 0; r < rows; ++r) {
            const Position at{b, static_cast<std::uint32_t>(r)};
            // An unread column has no cells to look at, so each of its rows goes among the NULLs.
            const auto key = cells == nullptr ? std::nullopt : integer_cell(*cells, r);
            if (!key) {
                nulls.push_back(at);
            } else if (dense_first_.empty()) {
                // Keys are gathered only for the hashed layout; with direct addressing this pass
                // needs just the NULL rows, since `positions_` has the others sorted.
                keyed.push_back(Keyed{*key, at});
            }
        }
    }
    if (!dense_first_.empty()) {
        // The direct road holds its rows in this order already.
        nulls.insert(nulls.end(), positions_.begin(), positions_.end());
        return &in_key_order_.emplace(std::move(nulls));
    }
    // Stability is what keeps rows with equal keys in scan order. The column 7, NULL, 5, 7 gives
    // rows 1, 2, 0, 3.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Position> out = std::move(nulls);
    out.reserve(out.size() + keyed.size());
    for (const Keyed& k : keyed) out.push_back(k.at);
    return &in_key_order_.emplace(std::move(out));
}

// For column -1 every table stays empty, so `find` returns nothing and `in_key_order` lists all
// rows as NULLs.
LookupIndex::LookupIndex(Batches batches, int column) : batches_(std::move(batches)), column_(column) {
    if (column < 0) return;
    {
        std::vector<const arrow::Array*> columns;
        for (const auto& batch : batches_) columns.push_back(batch->column(static_cast<std::size_t>(column)).get());
        // Null-typed batches do not spoil exactness because they add no keys. The flag is set
        // before either layout is built, since `exact` reads it for both.
        integer_keyed_ = std::all_of(columns.begin(), columns.end(), [](const arrow::Array* cells) {
            return integer_keyed(cells->type().code()) || cells->type().code() == TypeCode::Null;
        });
        if (index_densely(columns.data(), columns.size())) return;
    }
    struct Keyed {
        std::uint64_t key;
        Position at;
    };
    std::vector<Keyed> keyed;
    for (std::uint32_t b = 0; b < batches_.size(); ++b) {
        const arrow::Array& cells = *batches_[b]->column(static_cast<std::size_t>(column));
        const std::size_t rows = batches_[b]->num_rows();
        for (std::size_t r = 0; r < rows; ++r) {
            const Position at{b, static_cast<std::uint32_t>(r)};
            if (integer_keyed_) {
                if (const auto value = integer_cell(cells, r)) keyed.push_back(Keyed{integer_key(*value), at});
            } else if (const auto key = cell_key(cells, r)) {
                keyed.push_back(Keyed{*key, at});
            }
        }
    }
    // Leaves `slots_` empty, which `find` tests before it derives a mask from the table's size.
    if (keyed.empty()) return;
    // Doubling from 2 keeps the size a power of two, so masking can replace a modulo, and at least
    // twice the row count: 5 rows give 16 slots. The free slots that remain are what ends a probe
    // for an absent key.
    std::size_t size = 2;
    while (size < 2 * keyed.size()) size *= 2;
    slots_.resize(size);
    // The slot holding `key`, or the empty one where it goes.
    const auto slot_of = [&](std::uint64_t key) {
        std::size_t at = key & (size - 1);
        while (slots_[at].count != 0 && slots_[at].key != key) at = (at + 1) & (size - 1);
        return at;
    };
    // First pass: claim a slot per distinct key and count its rows. The count marks a slot as
    // taken, not the key, because 0 is a possible key.
    for (const Keyed& k : keyed) {
        Slot& slot = slots_[slot_of(k.key)];
        slot.key = k.key;
        ++slot.count;
    }
    // Each key's rows together, in scan order.
    std::uint32_t next = 0;
    // Running totals give each slot its own stretch of `positions_`; counts of 2 and then 1 start
    // at 0 and 2. Empty slots take no room.
    for (Slot& slot : slots_) {
        slot.first = next;
        next += slot.count;
    }
    positions_.resize(keyed.size());
    std::vector<std::uint32_t> filled(size, 0);
    // Second pass: `slot_of` finds the same slot again because no key has been added since, and
    // the cursor in `filled` places the rows one after another.
    for (const Keyed& k : keyed) {
        const std::size_t at = slot_of(k.key);
        positions_[slots_[at].first + filled[at]++] = k.at;
    }
}

// The span points into `positions_`, so it must not outlive the index.
std::span<const LookupIndex::Position> LookupIndex::find(sqlite3_value* value) const {
    if (!dense_first_.empty()) return find_dense(value);
    std::optional<std::uint64_t> key;
    // The probe is keyed the way the constructor keyed the cells. Mixing `integer_key` with
    // `value_key` here would miss matches, as their tags differ.
    if (integer_keyed_) {
        if (const auto probe = integer_probe(value)) key = integer_key(*probe);
    } else {
        key = value_key(value);
    }
    if (!key || slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    // The loop has no bound of its own; it stops at the key or at the first empty slot. That slot
    // proves the key absent, because insertion would have used it.
    for (std::size_t at = *key & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.count == 0) return {};
        if (slot.key == *key) return std::span<const Position>(positions_).subspan(slot.first, slot.count);
    }
}

}  // namespace rerazuder::query

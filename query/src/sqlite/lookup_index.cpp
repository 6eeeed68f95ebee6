#include "query/src/sqlite/lookup_index.h"

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string_view>

#include "query/src/functions/sql_value.h"

namespace rerazuder::query {

namespace {

using arrow::TypeCode;

constexpr std::uint64_t kNumberTag = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kTextTag = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kBlobTag = 0x165667b19e3779f9ull;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

std::optional<std::uint64_t> number_key(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value == 0) value = 0;  // -0.0 = 0.0
    return mix(std::bit_cast<std::uint64_t>(value) ^ kNumberTag);
}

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

std::optional<std::uint64_t> value_key(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return number_key(static_cast<double>(sqlite3_value_int64(value)));
        case SQLITE_FLOAT: return number_key(sqlite3_value_double(value));
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_value_text(value);
            return bytes_key(text, static_cast<std::size_t>(sqlite3_value_bytes(value)), kTextTag);
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_value_blob(value);
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            return bytes_key(size == 0 ? "" : blob, size, kBlobTag);
        }
        default: return std::nullopt;
    }
}

}  // namespace

LookupIndex::LookupIndex(Batches batches, int column) : batches_(std::move(batches)) {
    if (column < 0) return;
    struct Keyed {
        std::uint64_t key;
        Position at;
    };
    std::vector<Keyed> keyed;
    for (std::uint32_t b = 0; b < batches_.size(); ++b) {
        const arrow::Array& cells = *batches_[b]->column(static_cast<std::size_t>(column));
        const std::size_t rows = batches_[b]->num_rows();
        for (std::size_t r = 0; r < rows; ++r) {
            if (const auto key = cell_key(cells, r)) keyed.push_back(Keyed{*key, Position{b, static_cast<std::uint32_t>(r)}});
        }
    }
    if (keyed.empty()) return;
    std::size_t size = 2;
    while (size < 2 * keyed.size()) size *= 2;
    slots_.resize(size);
    // The slot holding `key`, or the empty one where it goes.
    const auto slot_of = [&](std::uint64_t key) {
        std::size_t at = key & (size - 1);
        while (slots_[at].count != 0 && slots_[at].key != key) at = (at + 1) & (size - 1);
        return at;
    };
    for (const Keyed& k : keyed) {
        Slot& slot = slots_[slot_of(k.key)];
        slot.key = k.key;
        ++slot.count;
    }
    // Each key's rows together, in scan order.
    std::uint32_t next = 0;
    for (Slot& slot : slots_) {
        slot.first = next;
        next += slot.count;
    }
    positions_.resize(keyed.size());
    std::vector<std::uint32_t> filled(size, 0);
    for (const Keyed& k : keyed) {
        const std::size_t at = slot_of(k.key);
        positions_[slots_[at].first + filled[at]++] = k.at;
    }
}

std::span<const LookupIndex::Position> LookupIndex::find(sqlite3_value* value) const {
    const auto key = value_key(value);
    if (!key || slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = *key & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.count == 0) return {};
        if (slot.key == *key) return std::span<const Position>(positions_).subspan(slot.first, slot.count);
    }
}

}  // namespace rerazuder::query

#include "query/src/functions/sql_value.h"

#include <fmt/format.h>

#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

std::string decimal_blob(platform::int128 unscaled) {
    std::string out(16, '\0');
    const auto flipped = static_cast<platform::uint128>(unscaled) ^ (static_cast<platform::uint128>(1) << 127);
    platform::store_be<platform::uint128>(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), 0, flipped);
    return out;
}

std::optional<platform::int128> decimal_from_blob(std::string_view bytes) {
    if (bytes.size() != 16) return std::nullopt;
    const auto flipped = platform::load_be<platform::uint128>(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return static_cast<platform::int128>(flipped ^ (static_cast<platform::uint128>(1) << 127));
}

std::string_view storage_class_name(SqlKind kind) {
    switch (kind) {
        case SqlKind::Null: return "NULL";
        case SqlKind::Int64: return "INTEGER";
        case SqlKind::Float64: return "REAL";
        case SqlKind::Text: return "TEXT";
        case SqlKind::Blob: return "BLOB";
    }
    return "NULL";
}

SqlValue SqlValue::of(const SqlArg& arg) {
    switch (arg.kind()) {
        case SqlKind::Null: return null();
        case SqlKind::Int64: return int64(arg.int64());
        case SqlKind::Float64: return float64(arg.float64());
        case SqlKind::Text: return text(std::string(arg.bytes()));
        case SqlKind::Blob: return blob(std::string(arg.bytes()));
    }
    return null();
}

SqlArg SqlValue::view() const {
    switch (kind()) {
        case SqlKind::Null: return SqlArg::null();
        case SqlKind::Int64: return SqlArg::int64(int64());
        case SqlKind::Float64: return SqlArg::float64(float64());
        case SqlKind::Text: return SqlArg::text(bytes());
        case SqlKind::Blob: return SqlArg::blob(bytes());
    }
    return SqlArg::null();
}

std::string debug_text(const SqlValue& value) {
    switch (value.kind()) {
        case SqlKind::Null: return "NULL";
        case SqlKind::Int64: return fmt::format("{}", value.int64());
        case SqlKind::Float64: return float64_text(value.float64());
        case SqlKind::Text: return fmt::format("'{}'", value.bytes());
        case SqlKind::Blob: return "x'" + lower_hex(value.bytes()) + "'";
    }
    return "NULL";
}

}  // namespace rerazuder::query::functions

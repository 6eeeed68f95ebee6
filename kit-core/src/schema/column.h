#pragma once

// A kit table's column: its types, nullability, key membership, default,
// the rules its values keep, and its embedding settings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit-core/src/schema/embedding_source.h"
#include "kit-core/src/schema/storage_type.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

enum class ColumnDefaultKind : uint8_t { Static, Now, Uuid, Sequence, CustomName };

// The JSON names, in declaration order.
inline constexpr std::array<std::string_view, 5> kColumnDefaultNames = {
    "static", "now", "uuid", "sequence", "custom_name"};

// One record for the five variants; only the variant's payload is used.
struct ColumnDefault {
    ColumnDefaultKind kind = ColumnDefaultKind::Now;
    platform::json::JsonValue value;  // Static
    std::string name;                 // Sequence, CustomName

    static ColumnDefault static_value(platform::json::JsonValue value) {
        return {ColumnDefaultKind::Static, std::move(value), {}};
    }
    static ColumnDefault now() { return {ColumnDefaultKind::Now, {}, {}}; }
    static ColumnDefault uuid() { return {ColumnDefaultKind::Uuid, {}, {}}; }
    static ColumnDefault sequence(std::string name) {
        return {ColumnDefaultKind::Sequence, {}, std::move(name)};
    }
    static ColumnDefault custom_name(std::string name) {
        return {ColumnDefaultKind::CustomName, {}, std::move(name)};
    }

    friend bool operator==(const ColumnDefault&, const ColumnDefault&) = default;
};

struct Column {
    uint32_t id = 0;
    std::string name;
    StorageType storage_type = StorageType::Text;
    // Kept and written back; no rule depends on it.
    StorageType application_type = StorageType::Text;
    bool nullable = false;
    // The table's primary_key list also makes a column a key column.
    bool primary_key = false;
    std::optional<ColumnDefault> default_value;
    bool generated = false;
    std::optional<std::vector<std::string>> enum_values;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<uint64_t> min_length;
    std::optional<uint64_t> max_length;
    std::optional<std::string> regex;
    std::optional<std::string> check_expr;
    std::optional<uint32_t> embedding_dim;
    std::optional<EmbeddingSource> embedding_source;
    bool encrypted = false;
    bool encrypted_indexable = false;

    friend bool operator==(const Column&, const Column&) = default;
};

}  // namespace rerazuder::kit

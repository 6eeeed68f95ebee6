#include "query/src/scored/hybrid_conditions.h"

#include <algorithm>

#include <fmt/format.h>

#include "query/src/scored/search_values.h"

namespace rerazuder::query::scored {

namespace {

using Converted = tl::expected<core::QueryCondition, std::string>;

tl::expected<const core::ColumnDef*, std::string> named_column(const core::Schema& schema, const std::string& name) {
    const core::ColumnDef* column = core::find_column(schema, name);
    if (column == nullptr) return tl::unexpected(fmt::format("unknown column: {}", name));
    return column;
}

tl::expected<core::KeyBytes, std::string> key_of(const platform::json::JsonValue& value,
                                                 const core::ColumnDef& column) {
    auto cell = json_value_to_cell(value, column.ty);
    if (!cell) return tl::unexpected(std::move(cell.error()));
    return core::value_key_bytes(*cell);
}

// The column a condition other than `pk` names.
const std::string& column_name(const HybridCondition& condition) {
    return std::visit(
        [](const auto& c) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, HybridCondition::Pk>) {
                static const std::string none;
                return none;
            } else {
                return c.column;
            }
        },
        condition.kind);
}

Converted convert(const HybridCondition& condition, const core::Schema& schema) {
    using Q = core::QueryCondition;
    if (const auto* pk = std::get_if<HybridCondition::Pk>(&condition.kind)) {
        const core::ColumnDef* key_column = schema.primary_key_column();
        if (key_column == nullptr) return tl::unexpected(std::string("table has no primary key"));
        auto key = key_of(pk->value, *key_column);
        if (!key) return tl::unexpected(std::move(key.error()));
        return Q{Q::Pk{std::move(*key)}};
    }
    auto column = named_column(schema, column_name(condition));
    if (!column) return tl::unexpected(std::move(column.error()));
    const core::ColumnDef& def = **column;
    return std::visit(
        [&](const auto& c) -> Converted {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, HybridCondition::Pk>) {
                return tl::unexpected(std::string("table has no primary key"));
            } else if constexpr (std::is_same_v<T, HybridCondition::BitmapEq>) {
                auto key = key_of(c.value, def);
                if (!key) return tl::unexpected(std::move(key.error()));
                return Q{Q::BitmapEq{def.id, std::move(*key)}};
            } else if constexpr (std::is_same_v<T, HybridCondition::BitmapIn>) {
                std::vector<core::KeyBytes> keys;
                keys.reserve(c.values.size());
                for (const platform::json::JsonValue& value : c.values) {
                    auto key = key_of(value, def);
                    if (!key) return tl::unexpected(std::move(key.error()));
                    keys.push_back(std::move(*key));
                }
                return Q{Q::BitmapIn{def.id, std::move(keys)}};
            } else if constexpr (std::is_same_v<T, HybridCondition::Range>) {
                return Q{Q::Range{def.id, c.lo, c.hi}};
            } else if constexpr (std::is_same_v<T, HybridCondition::RangeF64>) {
                return Q{Q::RangeF64{def.id, c.lo, c.hi, c.lo_inclusive, c.hi_inclusive}};
            } else if constexpr (std::is_same_v<T, HybridCondition::IsNull>) {
                return Q{Q::IsNull{def.id}};
            } else if constexpr (std::is_same_v<T, HybridCondition::IsNotNull>) {
                return Q{Q::IsNotNull{def.id}};
            } else if constexpr (std::is_same_v<T, HybridCondition::FmContains>) {
                return Q{Q::FmContains{def.id, std::vector<uint8_t>(c.pattern.begin(), c.pattern.end())}};
            } else {
                std::vector<std::vector<uint8_t>> patterns;
                patterns.reserve(c.patterns.size());
                for (const std::string& p : c.patterns) patterns.emplace_back(p.begin(), p.end());
                return Q{Q::FmContainsAll{def.id, std::move(patterns)}};
            }
        },
        condition.kind);
}

}  // namespace

tl::expected<std::vector<core::QueryCondition>, std::string> engine_conditions(
    const std::vector<HybridCondition>& must, const core::Schema& schema) {
    std::vector<core::QueryCondition> out;
    out.reserve(must.size());
    for (const HybridCondition& condition : must) {
        auto converted = convert(condition, schema);
        if (!converted) return tl::unexpected(std::move(converted.error()));
        out.push_back(std::move(*converted));
    }
    return out;
}

std::vector<uint16_t> condition_columns(const std::vector<HybridCondition>& must, const core::Schema& schema) {
    std::vector<uint16_t> ids;
    for (const HybridCondition& condition : must) {
        if (std::holds_alternative<HybridCondition::Pk>(condition.kind)) continue;
        if (const core::ColumnDef* column = core::find_column(schema, column_name(condition))) {
            ids.push_back(column->id);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace rerazuder::query::scored

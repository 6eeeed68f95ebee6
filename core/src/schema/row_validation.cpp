#include "core/src/schema/row_validation.h"

#include <bit>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/src/debug_text.h"
#include "core/src/schema/sparse_vector.h"
#include "core/src/schema/value_fit.h"
#include "core/src/unicode_text.h"
#include "core/src/value.h"
#include "platform/src/invariant.h"
#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

namespace {

tl::unexpected<Error> invalid(std::string text) { return fail(Error::invalid_argument(std::move(text))); }

const Cell* first_cell(const std::vector<Cell>& cells, uint16_t column_id) {
    for (const Cell& cell : cells) {
        if (cell.first == column_id) return &cell;
    }
    return nullptr;
}

bool is_finite(float component) {
    return (std::bit_cast<uint32_t>(component) & 0x7FFFFFFFu) <= 0x7F7FFFFFu;
}

Result<void> check_enum_cell(const ColumnDef& column, const Value& value) {
    if (value.is_null()) return {};
    if (value.kind() != ValueKind::Bytes) {
        return invalid(fmt::format("column '{}' ({}) enum requires a string/bytes value, got {}",
                                   column.name, column.id, value_debug(value)));
    }
    const auto& bytes = value.as_bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string& variant : column.ty.variants()) {
        if (variant == text) return {};
    }
    return invalid(fmt::format(
        "column '{}' ({}) enum value {} is not one of {}", column.name, column.id, quote_text(text),
        debug_text::list(column.ty.variants(), [](const std::string& v) { return quote_text(v); })));
}

Result<void> check_minhash(const ColumnDef& column, const Value& value) {
    if (value.is_null() && column.flags.nullable()) return {};
    if (value.kind() != ValueKind::Bytes) {
        return invalid(fmt::format("MinHash column '{}' requires bytes or NULL", column.name));
    }
    const auto& bytes = value.as_bytes();
    auto parsed = platform::json::parse_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed || !parsed->is_array()) {
        return invalid(fmt::format("MinHash column '{}' requires a JSON array", column.name));
    }
    for (const auto& member : *parsed->as_array()) {
        if (!member.is_bool() && !member.is_number() && !member.is_string()) {
            return invalid(fmt::format("MinHash column '{}' members must be scalar", column.name));
        }
    }
    return {};
}

Result<void> check_sparse(const ColumnDef& column, const Value& value) {
    if (value.is_null() && column.flags.nullable()) return {};
    if (value.kind() != ValueKind::Bytes) {
        return invalid(fmt::format("sparse column '{}' requires bytes or NULL", column.name));
    }
    auto entries = decode_sparse_vector(value.as_bytes());
    if (!entries) {
        return invalid(fmt::format("sparse column '{}' requires an encoded sparse vector", column.name));
    }
    bool finite = true;
    for (const SparseEntry& entry : *entries) finite = finite && is_finite(entry.weight);
    if (entries->empty() || !finite) {
        return invalid(
            fmt::format("sparse column '{}' must be non-empty with finite weights", column.name));
    }
    return {};
}

Result<void> check_representation(const Schema& schema, const ColumnDef& column,
                                  const Value& value) {
    for (const IndexDef& index : schema.indexes) {
        if (index.column_id != column.id) continue;
        switch (index.kind) {
            case IndexKind::FmIndex:
                if ((value.is_null() && column.flags.nullable()) || value.kind() == ValueKind::Bytes) {
                    return {};
                }
                return invalid(fmt::format("FM text column '{}' requires bytes or NULL", column.name));
            case IndexKind::MinHash: return check_minhash(column, value);
            case IndexKind::Sparse: return check_sparse(column, value);
            default: break;
        }
    }
    return {};
}

Result<void> check_embedding(const ColumnDef& column, const Value& value) {
    const std::vector<float>* vector = nullptr;
    if (value.kind() == ValueKind::Embedding) vector = &value.as_embedding();
    if (value.kind() == ValueKind::GeneratedEmbedding) vector = &value.as_generated_embedding().vector;
    if (vector == nullptr) return {};
    if (vector->size() != column.ty.dim()) {
        return invalid(fmt::format("embedding column '{}' dimension must be {}, got {}", column.name,
                                   column.ty.dim(), vector->size()));
    }
    for (float component : *vector) {
        if (!is_finite(component)) {
            return invalid(fmt::format("embedding column '{}' values must be finite", column.name));
        }
    }
    return {};
}

Value placeholder_for(const ColumnDef& column, const DefaultExpr& def) {
    const TypeKind type = column.ty.kind();
    switch (def.kind()) {
        case DefaultKind::Static: return clone_value(def.value());
        case DefaultKind::Now:
            if (type == TypeKind::TimestampNanos || type == TypeKind::Date64) return Value::int64(0);
            if (type != TypeKind::Bytes) {
                platform::invariant_failed("validated NOW() default has a temporal/bytes type");
            }
            return Value::bytes({});
        case DefaultKind::Uuid:
            if (type == TypeKind::Uuid) return Value::uuid(Uuid{});
            if (type != TypeKind::Bytes) {
                platform::invariant_failed("validated UUID() default has a uuid/bytes type");
            }
            return Value::bytes(std::vector<uint8_t>(16, 0));
    }
    return Value::null();
}

}  // namespace

Result<void> validate_not_null_and_enums(const Schema& schema, const std::vector<Cell>& cells) {
    for (const ColumnDef& column : schema.columns) {
        const Cell* cell = first_cell(cells, column.id);
        if (!column.flags.nullable() && !column.flags.auto_increment()) {
            if (cell == nullptr) {
                return invalid(fmt::format("column '{}' ({}) is NOT NULL but was omitted", column.name,
                                           column.id));
            }
            if (cell->second.is_null()) {
                return invalid(fmt::format("column '{}' ({}) is NOT NULL but got NULL", column.name,
                                           column.id));
            }
        }
        if (column.ty.kind() == TypeKind::Enum && cell != nullptr) {
            if (auto ok = check_enum_cell(column, cell->second); !ok) return ok;
        }
    }
    return {};
}

Result<void> validate_row_values(const Schema& schema, const std::vector<Cell>& cells) {
    if (auto ok = validate_not_null_and_enums(schema, cells); !ok) return ok;
    for (const auto& [column_id, value] : cells) {
        const ColumnDef* column = schema.find_column(column_id);
        if (column == nullptr) return fail(Error::column_not_found(std::to_string(column_id)));
        if (!value_fits_type(value, column->ty)) {
            return invalid(fmt::format("column '{}' ({}) value {} does not match type {}", column->name,
                                       column->id, value_debug(value), column->ty.debug()));
        }
        if (auto ok = check_representation(schema, *column, value); !ok) return ok;
        if (column->ty.kind() == TypeKind::Embedding) {
            if (auto ok = check_embedding(*column, value); !ok) return ok;
        }
    }
    return {};
}

Result<void> validate_row_with_defaults(const Schema& schema, const std::vector<Cell>& cells) {
    std::vector<Cell> working;
    working.reserve(cells.size());
    for (const auto& [column_id, value] : cells) working.emplace_back(column_id, clone_value(value));
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.nullable() || column.flags.auto_increment() || !column.default_value) continue;
        Cell* cell = nullptr;
        for (Cell& candidate : working) {
            if (candidate.first == column.id) {
                cell = &candidate;
                break;
            }
        }
        if (cell != nullptr && !cell->second.is_null()) continue;
        Value placeholder = placeholder_for(column, *column.default_value);
        if (cell != nullptr) {
            cell->second = std::move(placeholder);
        } else {
            working.emplace_back(column.id, std::move(placeholder));
        }
    }
    return validate_row_values(schema, working);
}

Value clone_value(const Value& value) {
    // Value's copy is deep: byte strings, vectors and generated-embedding
    // records are copied whole.
    return value;
}

}  // namespace rerazuder::core

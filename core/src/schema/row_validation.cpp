/*
 * Judges a row's cells against a schema and formats a message only once a rule has failed. The
 * public validators first work out whether the cells line up with the columns, then run the shared
 * row templates, which call back into the enum, index-content and embedding checks defined here.
 * The variant for stored rows first fills missing or NULL required cells with placeholders on a
 * copy, then takes the same path. RowsCheck prepares one bit mask per column, so that simple rows
 * pass without these calls; it keeps the schema's address, not a copy.
 */
#include "core/src/schema/row_validation.h"

#include <algorithm>
#include <bit>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/src/debug_text.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/schema/sparse_vector.h"
#include "core/src/schema/value_fit.h"
#include "core/src/unicode_text.h"
#include "core/src/value.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

tl::unexpected<Error> invalid(std::string text) { return fail(Error::invalid_argument(std::move(text))); }

// Clears the sign bit and compares the rest with 0x7F7FFFFF, the pattern of the largest finite
// float. Infinity is 0x7F800000 and every NaN lies above it, so one integer comparison refuses
// both: minus infinity, 0xFF800000, masks to 0x7F800000 and fails.
bool is_finite(float component) {
    return (std::bit_cast<uint32_t>(component) & 0x7FFFFFFFu) <= 0x7F7FFFFFu;
}

}  // namespace

namespace row_cells_check {

// NULL passes because check_not_null_and_enums has already refused it where the column requires a
// value. Any other value must be a byte string equal to one of the names.
Result<void> check_enum(const ColumnDef& column, const Value& value) {
    if (value.is_null()) return {};
    if (value.kind() != ValueKind::Bytes) {
        return invalid(fmt::format("column '{}' ({}) enum requires a string/bytes value, got {}",
                                   column.name, column.id, value_debug(value)));
    }
    const auto& bytes = value.as_bytes();
    // Borrows the value's bytes with an explicit length, so a zero byte inside takes part in the
    // comparison. The match is exact, including letter case.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string& variant : column.ty.variants()) {
        if (variant == text) return {};
    }
    return invalid(fmt::format(
        "column '{}' ({}) enum value {} is not one of {}", column.name, column.id, quote_text(text),
        debug_text::list(column.ty.variants(), [](const std::string& v) { return quote_text(v); })));
}

}  // namespace row_cells_check

// ---- The values each kind's column accepts. ----

Result<void> check_fm_text_cell(const ColumnDef& column, const Value& value) {
    // NULL is accepted on the nullable flag alone. The general NOT NULL check also lets NULL
    // through for AUTO_INCREMENT columns; this one does not.
    if ((value.is_null() && column.flags.nullable()) || value.kind() == ValueKind::Bytes) return {};
    return invalid(fmt::format("FM text column '{}' requires bytes or NULL", column.name));
}

Result<void> check_minhash_cell(const ColumnDef& column, const Value& value) {
    if (value.is_null() && column.flags.nullable()) return {};
    if (value.kind() != ValueKind::Bytes) {
        return invalid(fmt::format("MinHash column '{}' requires bytes or NULL", column.name));
    }
    const auto& bytes = value.as_bytes();
    auto parsed = platform::json::parse_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Text that does not parse and text that parses to something other than an array get the same
    // refusal. An empty array passes, since the member loop then has nothing to refuse.
    if (!parsed || !parsed->is_array()) {
        return invalid(fmt::format("MinHash column '{}' requires a JSON array", column.name));
    }
    // Booleans, numbers and strings may be mixed freely. JSON null, nested arrays and objects are
    // refused, so ["a", 1, true] passes and ["a", null] does not.
    for (const auto& member : *parsed->as_array()) {
        if (!member.is_bool() && !member.is_number() && !member.is_string()) {
            return invalid(fmt::format("MinHash column '{}' members must be scalar", column.name));
        }
    }
    return {};
}

Result<void> check_sparse_cell(const ColumnDef& column, const Value& value) {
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
    // An empty vector leaves `finite` true, so emptiness needs its own test here.
    if (entries->empty() || !finite) {
        return invalid(
            fmt::format("sparse column '{}' must be non-empty with finite weights", column.name));
    }
    return {};
}

// ---- end of the kinds' values ----

namespace row_cells_check {

// Indexes on other columns, and kinds that have no cell check, are passed over; a column with only
// such indexes accepts the value as it is.
Result<void> check_representation(const Schema& schema, const ColumnDef& column, const Value& value) {
    for (const IndexDef& index : schema.indexes) {
        if (index.column_id != column.id) continue;
        if (const auto check = index_kind_facts(index.kind).check_cell) return check(column, value);
    }
    return {};
}

// Plain and generated embeddings are both judged through a borrowed pointer to their floats,
// without a copy. Any other kind, NULL included, passes here, because check_row has already tested
// the value's type.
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

Result<void> refuse_missing_not_null(const ColumnDef& column, const Value* value) {
    if (value == nullptr) {
        return invalid(fmt::format("column '{}' ({}) is NOT NULL but was omitted", column.name, column.id));
    }
    return invalid(fmt::format("column '{}' ({}) is NOT NULL but got NULL", column.name, column.id));
}

Result<void> refuse_unknown_column(uint16_t column_id) {
    return fail(Error::column_not_found(std::to_string(column_id)));
}

Result<void> refuse_type_mismatch(const ColumnDef& column, const Value& value) {
    return invalid(fmt::format("column '{}' ({}) value {} does not match type {}", column.name, column.id,
                               value_debug(value), column.ty.debug()));
}

// Takes one entry per column in the schema's order, because passes_by_kinds compares cell i with
// entry i.
RowsCheck::RowsCheck(const Schema& schema) : schema_(&schema) {
    columns_.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) {
        const TypeKind type = column.ty.kind();
        const bool indexed = std::ranges::any_of(schema.indexes, [&](const IndexDef& index) {
            return index.column_id == column.id;
        });
        // One such column turns the short path off for the whole schema, and each row then goes
        // through check_row. An index of any kind counts, even one without a cell check.
        if (type == TypeKind::Enum || type == TypeKind::Embedding || indexed) plain_ = false;
        const bool required = !column.flags.nullable() && !column.flags.auto_increment();
        std::uint32_t fitting = kinds_fitting_type(column.ty);
        // A kind's number is its bit position, the same numbering that passes_by_kinds shifts by.
        // Only the Null bit is cleared; a NULL then fails the short path and check_row words the
        // refusal.
        if (required) fitting &= ~(1u << static_cast<std::uint32_t>(ValueKind::Null));
        columns_.push_back(ColumnAsks{column.id, fitting});
    }
}

}  // namespace row_cells_check

namespace {

// Static defaults give their real value. NOW() and UUID() give a fixed value of a fitting kind,
// which is enough for validation and is never written back to the caller's row.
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
    // Reached only for a kind outside the cases above. The NULL would then be refused by the NOT
    // NULL check that follows.
    return Value::null();
}

}  // namespace

Result<void> validate_not_null_and_enums(const Schema& schema, const std::vector<Cell>& cells) {
    return row_cells_check::check_not_null_and_enums(schema, cells, row_cells_check::aligned(schema, cells));
}

Result<void> validate_row_values(const Schema& schema, const std::vector<Cell>& cells) {
    return row_cells_check::check_row(schema, cells);
}

Result<void> validate_row_with_defaults(const Schema& schema, const std::vector<Cell>& cells) {
    // A stored row mostly holds a value for every NOT NULL column with a
    // default: it is checked as it is, without a copy of its values.
    const auto takes_placeholder = [&](const ColumnDef& column) {
        if (column.flags.nullable() || column.flags.auto_increment() || !column.default_value) return false;
        // Only the first cell of the column counts, as in the NOT NULL check.
        const Value* value = row_cells_check::first_value(cells, column.id);
        return value == nullptr || value->is_null();
    };
    if (std::ranges::none_of(schema.columns, takes_placeholder)) return validate_row_values(schema, cells);
    std::vector<Cell> working;
    working.reserve(cells.size());
    for (const auto& [column_id, value] : cells) working.emplace_back(column_id, clone_value(value));
    for (const ColumnDef& column : schema.columns) {
        // The same condition as in takes_placeholder, so the columns filled here are those that
        // made the copy necessary.
        if (column.flags.nullable() || column.flags.auto_increment() || !column.default_value) continue;
        // Searched anew for each column, since an emplace_back for an earlier column may have
        // moved the cells.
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
            // A NULL cell is overwritten in place and keeps its position, while an omitted one is
            // appended. With columns 1 and 2 and only cell 1 given, the copy becomes cells 1, 2;
            // the appended order need not match the schema's, as check_row then looks columns up
            // by id.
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

#include "query/src/arrow/engine_to_arrow.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/include/expected.h"
#include "query/src/arrow/builders.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::arrow {
namespace {

using core::TypeKind;
using core::Value;
using core::ValueKind;

// Row-by-row loops check the query before rows 0, 256, 512, ...
constexpr std::size_t kCheckpointRows = 256;

QueryResult<void> checkpoint_at(QueryControl* query, std::size_t row) {
    if (query == nullptr || row % kCheckpointRows != 0) return {};
    return query->query_checkpoint();
}

// Round to the nearest float; beyond the largest float by half a unit in
// the last place or more it is an infinity (a plain cast there is undefined).
float to_float32(double v) {
    constexpr double kRoundsToInfinity = static_cast<double>(FLT_MAX) + 0x1p103;
    if (std::isfinite(v) && std::fabs(v) >= kRoundsToInfinity) {
        return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(FLT_MAX)) return v > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(v);
}

std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// A text builder's append; the only failure is the 2 GiB array bound.
QueryResult<void> append_text(BinaryBuilder& b, std::span<const std::uint8_t> bytes) {
    if (!b.append_lossy_utf8(bytes)) return fail(var_binary_overflow_error());
    return {};
}

// The conversion of values_to_array over any source of cells: `cell(i)`
// gives the value of entry i, or nullptr for an absent one (Null).
template <class CellAt>
QueryResult<ArrayRef> convert_cells(const core::TypeId& type, std::size_t n, CellAt cell) {
    if (!column_type_projectable(type)) return fail(unsupported_projection_error(type));
    const ArrowType arrow_type = arrow_type_for_column(type);
    switch (type.kind()) {
        case TypeKind::Bool: {
            BooleanBuilder b(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Bool) b.append(v->as_bool());
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Int32:
        case TypeKind::Date32: {
            Int32Builder b(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Int64) {
                    b.append(static_cast<std::int32_t>(static_cast<std::uint32_t>(v->as_int64())));
                } else {
                    b.append_null();
                }
            }
            return b.finish();
        }
        case TypeKind::Int64:
        case TypeKind::TimestampNanos: {
            Int64Builder b(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Int64) b.append(v->as_int64());
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Float32: {
            Float32Builder b(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Float64) b.append(to_float32(v->as_float64()));
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Float64: {
            Float64Builder b(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Float64) b.append(v->as_float64());
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Uuid: {
            FixedSizeBinaryBuilder b(16, n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Uuid) b.append(v->as_uuid());
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Json:
        case TypeKind::Array:
        case TypeKind::Bytes:
        case TypeKind::Enum: {
            // A Json cell is text only in the columns that hold JSON.
            const bool json_reads = type.kind() == TypeKind::Json || type.kind() == TypeKind::Array;
            BinaryBuilder b(ArrowType::utf8(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Bytes) {
                    if (auto r = append_text(b, bytes_of(v->as_bytes())); !r) return fail(r.error());
                } else if (v != nullptr && json_reads && v->kind() == ValueKind::Json) {
                    if (auto r = append_text(b, bytes_of(v->as_json())); !r) return fail(r.error());
                } else {
                    b.append_null();
                }
            }
            return b.finish();
        }
        case TypeKind::Embedding: {
            FixedSizeListBuilder b(arrow_type.list_size(), n);
            const std::size_t dim = type.dim();
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                const std::vector<float>* vector = nullptr;
                if (v != nullptr && v->kind() == ValueKind::Embedding) vector = &v->as_embedding();
                if (v != nullptr && v->kind() == ValueKind::GeneratedEmbedding) {
                    vector = &v->as_generated_embedding().vector;
                }
                if (vector != nullptr && vector->size() == dim) b.append(*vector);
                else b.append_null();
            }
            return b.finish();
        }
        case TypeKind::Decimal128: {
            if (std::string refusal = decimal_parameters_error(arrow_type); !refusal.empty()) {
                return fail(QueryError::arrow(std::move(refusal)));
            }
            Decimal128Builder b(arrow_type, n);
            for (std::size_t i = 0; i < n; ++i) {
                const Value* v = cell(i);
                if (v != nullptr && v->kind() == ValueKind::Decimal) b.append(v->as_decimal());
                else b.append_null();
            }
            return b.finish();
        }
        default: break;
    }
    return fail(unsupported_projection_error(type));
}

bool all_bits_set(std::span<const std::uint8_t> validity, std::size_t rows) {
    const std::size_t whole = rows / 8;
    if (validity.size() < whole) return false;
    for (std::size_t i = 0; i < whole; ++i) {
        if (validity[i] != 0xFF) return false;
    }
    const std::size_t rest = rows % 8;
    if (rest == 0) return true;
    if (validity.size() <= whole) return false;
    const auto mask = static_cast<std::uint8_t>((1u << rest) - 1);
    return (validity[whole] & mask) == mask;
}

QueryError native_unsupported(const core::TypeId& type) {
    return QueryError::arrow(fmt::format("native_to_array: unsupported (ty={})", type.debug()));
}

// Fixed-width native data into a builder, row by row, with checkpoints.
template <class Builder, class T>
QueryResult<ArrayRef> native_rows(Builder& b, const core::NativeArray<T>& data, std::span<const std::uint8_t> validity,
                                  QueryControl* query) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (auto r = checkpoint_at(query, i); !r) return fail(r.error());
        if (core::validity_bit(validity, i)) b.append(data[i]);
        else b.append_null();
    }
    return b.finish();
}

template <class T>
ArrayRef whole_copy(const ArrowType& type, const core::NativeArray<T>& data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    return Array::make(type, data.size(), 0, {Buffer(), Buffer::copy_of({bytes, data.size() * sizeof(T)})});
}

// The validity (none: no buffer) and the data of a fixed-width array, moved
// in: a list of buffers would be copied, one more count on each owner.
template <class C>
std::vector<Buffer> moved_buffers(std::optional<Buffer> nulls, C data) {
    std::vector<Buffer> buffers;
    buffers.reserve(2);
    buffers.push_back(nulls ? std::move(*nulls) : Buffer());
    buffers.push_back(Buffer::adopt(std::move(data)));
    return buffers;
}

}  // namespace

ArrowType arrow_type_for_column(const core::TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return ArrowType::boolean();
        case TypeKind::Int8: return ArrowType::int8();
        case TypeKind::Int16: return ArrowType::int16();
        case TypeKind::Int32: return ArrowType::int32();
        case TypeKind::Int64: return ArrowType::int64();
        case TypeKind::UInt8: return ArrowType::uint8();
        case TypeKind::UInt16: return ArrowType::uint16();
        case TypeKind::UInt32: return ArrowType::uint32();
        case TypeKind::UInt64: return ArrowType::uint64();
        case TypeKind::Float32: return ArrowType::float32();
        case TypeKind::Float64: return ArrowType::float64();
        case TypeKind::TimestampNanos: return ArrowType::int64();
        case TypeKind::Date32: return ArrowType::int32();
        case TypeKind::Date64: return ArrowType::date64();
        case TypeKind::Time64: return ArrowType::time64_ns();
        case TypeKind::Interval: return ArrowType::interval_month_day_nano();
        case TypeKind::Uuid: return ArrowType::fixed_size_binary(16);
        case TypeKind::Json:
        case TypeKind::Array:
        case TypeKind::Bytes:
        case TypeKind::Enum: return ArrowType::utf8();
        case TypeKind::Embedding: return ArrowType::fixed_size_list_float32(static_cast<std::int32_t>(type.dim()));
        case TypeKind::Decimal128: return ArrowType::decimal128(type.precision(), type.scale());
    }
    platform::invariant_failed("unknown column type kind");
}

SchemaRef arrow_schema_for_columns(std::span<const core::ColumnDef> columns) {
    std::vector<Field> fields;
    fields.reserve(columns.size());
    for (const core::ColumnDef& column : columns) fields.push_back(Field{column.name, arrow_type_for_column(column.ty), true});
    return make_schema(std::move(fields));
}

bool column_type_projectable(const core::TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt32:
        case TypeKind::UInt64:
        case TypeKind::Date64:
        case TypeKind::Time64:
        case TypeKind::Interval: return false;
        default: return true;
    }
}

QueryError unsupported_projection_error(const core::TypeId& type) {
    return QueryError::arrow(fmt::format("unsupported column type {} for SQL projection", type.debug()));
}

QueryResult<ArrayRef> values_to_array(const core::TypeId& type, std::span<const Value> values) {
    return convert_cells(type, values.size(), [&](std::size_t i) { return &values[i]; });
}

QueryResult<RecordBatch> rows_to_record_batch(std::span<const core::Row> rows,
                                              std::span<const core::ColumnDef> columns) {
    std::vector<ArrayRef> arrays;
    arrays.reserve(columns.size());
    for (const core::ColumnDef& column : columns) {
        auto array = convert_cells(column.ty, rows.size(), [&](std::size_t i) -> const Value* {
            const auto it = rows[i].columns.find(column.id);
            return it == rows[i].columns.end() ? nullptr : &it->second;
        });
        if (!array) return fail(array.error());
        arrays.push_back(std::move(*array));
    }
    return RecordBatch::make(arrow_schema_for_columns(columns), std::move(arrays));
}

QueryResult<ArrayRef> native_to_array(const core::TypeId& type, const core::NativeColumn& column,
                                      QueryControl* query) {
    const TypeKind kind = type.kind();
    const auto& storage = column.storage();
    switch (column.kind()) {
        case core::NativeKind::Int64: {
            if (kind != TypeKind::Int64 && kind != TypeKind::TimestampNanos) break;
            const auto& c = std::get<core::NativeInt64>(storage);
            if (all_bits_set(c.validity, c.data.size())) return whole_copy(ArrowType::int64(), c.data);
            Int64Builder b(c.data.size());
            return native_rows(b, c.data, c.validity, query);
        }
        case core::NativeKind::Float64: {
            if (kind != TypeKind::Float64) break;
            const auto& c = std::get<core::NativeFloat64>(storage);
            if (all_bits_set(c.validity, c.data.size())) return whole_copy(ArrowType::float64(), c.data);
            Float64Builder b(c.data.size());
            return native_rows(b, c.data, c.validity, query);
        }
        case core::NativeKind::Bool: {
            if (kind != TypeKind::Bool) break;
            const auto& c = std::get<core::NativeBool>(storage);
            BooleanBuilder b(c.data.size());
            for (std::size_t i = 0; i < c.data.size(); ++i) {
                if (auto r = checkpoint_at(query, i); !r) return fail(r.error());
                if (core::validity_bit(c.validity, i)) b.append(c.data[i] != 0);
                else b.append_null();
            }
            return b.finish();
        }
        case core::NativeKind::Bytes: {
            if (kind != TypeKind::Bytes && kind != TypeKind::Enum) break;
            const auto& c = std::get<core::NativeBytes>(storage);
            const std::size_t rows = c.offsets.empty() ? 0 : c.offsets.size() - 1;
            BinaryBuilder b(ArrowType::utf8(), rows, c.values.size());
            for (std::size_t i = 0; i < rows; ++i) {
                if (auto r = checkpoint_at(query, i); !r) return fail(r.error());
                if (!core::validity_bit(c.validity, i)) {
                    b.append_null();
                    continue;
                }
                const std::uint32_t begin = c.offsets[i];
                const std::uint32_t end = c.offsets[i + 1];
                if (begin > end || end > c.values.size()) {
                    platform::invariant_failed("native bytes column offsets out of range");
                }
                if (auto r = append_text(b, {c.values.data() + begin, end - begin}); !r) return fail(r.error());
            }
            return b.finish();
        }
    }
    return fail(native_unsupported(type));
}

QueryResult<ArrayRef> native_into_array(const core::TypeId& type, core::NativeColumn column, QueryControl* query) {
    if (query != nullptr) {
        if (auto r = query->query_checkpoint(); !r) return fail(r.error());
    }
    const TypeKind kind = type.kind();
    // Moving the data out of a column we own; the column is dropped after.
    auto& storage = const_cast<core::NativeColumn::Storage&>(column.storage());
    if (column.kind() == core::NativeKind::Int64 && (kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos)) {
        auto& c = std::get<core::NativeInt64>(storage);
        const std::size_t rows = c.data.size();
        // A bitmap of set bits is no buffer: it is not copied out first.
        std::optional<Buffer> nulls;
        if (rows != 0 && !all_bits_set(c.validity, rows)) {
            nulls = null_buffer_from_validity(std::move(c.validity).to_vector(), rows);
        }
        const std::size_t null_count = nulls ? count_clear_bits(nulls->data(), 0, rows) : 0;
        return Array::make(ArrowType::int64(), rows, null_count, moved_buffers(std::move(nulls), std::move(c.data)));
    }
    if (column.kind() == core::NativeKind::Float64 && kind == TypeKind::Float64) {
        auto& c = std::get<core::NativeFloat64>(storage);
        const std::size_t rows = c.data.size();
        // A bitmap of set bits is no buffer: it is not copied out first.
        std::optional<Buffer> nulls;
        if (rows != 0 && !all_bits_set(c.validity, rows)) {
            nulls = null_buffer_from_validity(std::move(c.validity).to_vector(), rows);
        }
        const std::size_t null_count = nulls ? count_clear_bits(nulls->data(), 0, rows) : 0;
        return Array::make(ArrowType::float64(), rows, null_count, moved_buffers(std::move(nulls), std::move(c.data)));
    }
    return native_to_array(type, column, query);
}

std::optional<Buffer> null_buffer_from_validity(std::vector<std::uint8_t> validity, std::size_t rows) {
    if (rows == 0 || all_bits_set(validity, rows)) return std::nullopt;
    // Bits the bitmap lacks are clear; the array reads whole bytes.
    const std::size_t bytes = (rows + 7) / 8;
    if (validity.size() < bytes) validity.resize(bytes, 0);
    return Buffer::adopt(std::move(validity));
}

}  // namespace rerazuder::query::arrow

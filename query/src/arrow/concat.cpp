#include "query/src/arrow/concat.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace rerazuder::query::arrow {

namespace {

void set_bit(std::uint8_t* bits, std::size_t i) { bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7)); }

// One bit an entry over every input, set where `bit` says so.
template <class Bit>
Buffer gathered_bits(std::span<const ArrayRef> arrays, std::size_t length, Bit bit) {
    MutableBuffer bits;
    bits.resize((length + 7) / 8);
    std::size_t at = 0;
    for (const ArrayRef& a : arrays) {
        for (std::size_t i = 0; i < a->length(); ++i, ++at) {
            if (bit(*a, i)) set_bit(bits.data(), at);
        }
    }
    return bits.finish();
}

}  // namespace

QueryResult<ArrayRef> concat_arrays(std::span<const ArrayRef> arrays) {
    if (arrays.empty()) platform::invariant_failed("concatenation of no arrays");
    const ArrowType type = arrays.front()->type();
    std::size_t length = 0;
    std::size_t nulls = 0;
    for (const ArrayRef& a : arrays) {
        if (a->type() != type) {
            return fail(QueryError::arrow("cannot concatenate arrays of types " + type.to_string() + " and " +
                                          a->type().to_string()));
        }
        length += a->length();
        nulls += a->null_count();
    }
    const Layout layout = type.layout();
    if (layout == Layout::NullOnly) return Array::make(type, length, length, {});

    std::vector<Buffer> buffers;
    buffers.push_back(nulls == 0 ? Buffer()
                                 : gathered_bits(arrays, length, [](const Array& a, std::size_t i) {
                                       return a.is_valid(i);
                                   }));
    std::vector<ArrayRef> children;
    switch (layout) {
        case Layout::Bitmap:
            buffers.push_back(
                gathered_bits(arrays, length, [](const Array& a, std::size_t i) { return a.bool_value(i); }));
            break;
        case Layout::FixedWidth: {
            const auto width = static_cast<std::size_t>(type.byte_width());
            MutableBuffer values;
            values.reserve(length * width);
            for (const ArrayRef& a : arrays) {
                values.append(a->buffers()[1].data() + a->offset() * width, a->length() * width);
            }
            buffers.push_back(values.finish());
            break;
        }
        case Layout::VarBinary: {
            MutableBuffer offsets;
            MutableBuffer data;
            offsets.reserve((length + 1) * sizeof(std::int32_t));
            offsets.append_value<std::int32_t>(0);
            std::uint64_t end = 0;
            for (const ArrayRef& a : arrays) {
                const auto o = a->value_offsets();
                const auto bytes = static_cast<std::uint64_t>(o[a->length()] - o[0]);
                if (end + bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    return fail(QueryError::arrow("concatenated values pass 2 GiB"));
                }
                for (std::size_t i = 1; i <= a->length(); ++i) {
                    offsets.append_value(static_cast<std::int32_t>(end + static_cast<std::uint64_t>(o[i] - o[0])));
                }
                data.append(a->buffers()[2].data() + o[0], bytes);
                end += bytes;
            }
            buffers.push_back(offsets.finish());
            buffers.push_back(data.finish());
            break;
        }
        case Layout::FixedList: {
            const auto size = static_cast<std::size_t>(type.list_size());
            std::vector<ArrayRef> items;
            items.reserve(arrays.size());
            for (const ArrayRef& a : arrays) items.push_back(a->list_child().slice(a->offset() * size, a->length() * size));
            auto child = concat_arrays(items);
            if (!child) return fail(std::move(child.error()));
            children.push_back(std::move(*child));
            break;
        }
        case Layout::NullOnly: break;
    }
    return Array::make(type, length, nulls, std::move(buffers), std::move(children));
}

QueryResult<RecordBatch> concat_batches(const SchemaRef& schema, std::span<const RecordBatch> batches) {
    if (batches.empty()) return RecordBatch::empty(schema);
    std::size_t rows = 0;
    for (const RecordBatch& batch : batches) {
        if (*batch.schema() != *schema) {
            return fail(QueryError::arrow("cannot concatenate record batches of different schemas"));
        }
        rows += batch.num_rows();
    }
    std::vector<ArrayRef> columns;
    columns.reserve(schema->size());
    for (std::size_t c = 0; c < schema->size(); ++c) {
        std::vector<ArrayRef> parts;
        parts.reserve(batches.size());
        for (const RecordBatch& batch : batches) parts.push_back(batch.column(c));
        auto column = concat_arrays(parts);
        if (!column) return fail(std::move(column.error()));
        columns.push_back(std::move(*column));
    }
    return RecordBatch::make(schema, std::move(columns), rows);
}

}  // namespace rerazuder::query::arrow

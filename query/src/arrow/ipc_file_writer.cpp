#include "query/src/arrow/ipc_file_writer.h"

#include <array>
#include <cstring>

#include "platform/include/expected.h"
#include "query/src/arrow/ipc_format.h"

namespace rerazuder::query::arrow {

namespace {

namespace fb = flatbuffers;
using namespace ipc;

fb::Offset<void> empty_table(fb::FlatBufferBuilder& b) { return fb::Offset<void>(b.EndTable(b.StartTable())); }

// The type's table and union member; none for a type without an IPC form.
struct TypeTable {
    std::uint8_t member = 0;
    fb::Offset<void> table;
};

std::optional<TypeTable> type_table(fb::FlatBufferBuilder& b, const ArrowType& type) {
    auto int_table = [&](int bits, bool is_signed) {
        const auto start = b.StartTable();
        b.AddElement<std::int32_t>(slot(0), bits, 0);
        b.AddElement<std::uint8_t>(slot(1), is_signed ? 1 : 0, 0);
        return TypeTable{kTypeInt, fb::Offset<void>(b.EndTable(start))};
    };
    auto one_short = [&](std::uint8_t member, std::int16_t value, std::int16_t default_value) {
        const auto start = b.StartTable();
        b.AddElement<std::int16_t>(slot(0), value, default_value);
        return TypeTable{member, fb::Offset<void>(b.EndTable(start))};
    };
    auto one_int = [&](std::uint8_t member, std::int32_t value) {
        const auto start = b.StartTable();
        b.AddElement<std::int32_t>(slot(0), value, 0);
        return TypeTable{member, fb::Offset<void>(b.EndTable(start))};
    };
    switch (type.code()) {
        case TypeCode::Null: return TypeTable{kTypeNull, empty_table(b)};
        case TypeCode::Boolean: return TypeTable{kTypeBool, empty_table(b)};
        case TypeCode::Int8: return int_table(8, true);
        case TypeCode::Int16: return int_table(16, true);
        case TypeCode::Int32: return int_table(32, true);
        case TypeCode::Int64: return int_table(64, true);
        case TypeCode::UInt8: return int_table(8, false);
        case TypeCode::UInt16: return int_table(16, false);
        case TypeCode::UInt32: return int_table(32, false);
        case TypeCode::UInt64: return int_table(64, false);
        case TypeCode::Float32: return one_short(kTypeFloatingPoint, kPrecisionSingle, 0);
        case TypeCode::Float64: return one_short(kTypeFloatingPoint, kPrecisionDouble, 0);
        case TypeCode::Utf8: return TypeTable{kTypeUtf8, empty_table(b)};
        case TypeCode::Binary: return TypeTable{kTypeBinary, empty_table(b)};
        case TypeCode::FixedSizeBinary: return one_int(kTypeFixedSizeBinary, type.binary_width());
        case TypeCode::FixedSizeList: return one_int(kTypeFixedSizeList, type.list_size());
        case TypeCode::Date32: return one_short(kTypeDate, kDateUnitDay, kDateUnitMillisecond);
        case TypeCode::Date64: return one_short(kTypeDate, kDateUnitMillisecond, -1);
        case TypeCode::Interval: return one_short(kTypeInterval, kIntervalMonthDayNano, 0);
        case TypeCode::Decimal128: {
            const auto start = b.StartTable();
            b.AddElement<std::int32_t>(slot(0), type.precision(), 0);
            b.AddElement<std::int32_t>(slot(1), type.scale(), 0);
            b.AddElement<std::int32_t>(slot(2), 128, 0);
            return TypeTable{kTypeDecimal, fb::Offset<void>(b.EndTable(start))};
        }
        case TypeCode::Time64: {
            const auto start = b.StartTable();
            b.AddElement<std::int16_t>(slot(0), kTimeUnitNanosecond, -1);
            b.AddElement<std::int32_t>(slot(1), 64, 0);
            return TypeTable{kTypeTime, fb::Offset<void>(b.EndTable(start))};
        }
        case TypeCode::Timestamp: {
            const auto start = b.StartTable();
            b.AddElement<std::int16_t>(slot(0), kTimeUnitNanosecond, -1);
            return TypeTable{kTypeTimestamp, fb::Offset<void>(b.EndTable(start))};
        }
        default: return std::nullopt;
    }
}

QueryResult<fb::Offset<void>> field_table(fb::FlatBufferBuilder& b, const Field& field) {
    std::vector<fb::Offset<void>> children;
    if (field.type.code() == TypeCode::FixedSizeList) {
        auto child = field_table(b, list_item_field());
        if (!child) return fail(std::move(child.error()));
        children.push_back(*child);
    }
    auto type = type_table(b, field.type);
    if (!type) {
        return fail(QueryError::arrow("IPC writer does not support type " + field.type.to_string() + " of field " +
                                      field.name));
    }
    const auto name = b.CreateString(field.name);
    const auto child_vector = b.CreateVector(children);
    const auto start = b.StartTable();
    b.AddOffset(slot(0), name);
    b.AddElement<std::uint8_t>(slot(1), field.nullable ? 1 : 0, 0);
    b.AddElement<std::uint8_t>(slot(2), type->member, 0);
    b.AddOffset(slot(3), type->table);
    b.AddOffset(slot(5), child_vector);
    return fb::Offset<void>(b.EndTable(start));
}

QueryResult<fb::Offset<void>> schema_table(fb::FlatBufferBuilder& b, const Schema& schema) {
    std::vector<fb::Offset<void>> fields;
    fields.reserve(schema.size());
    for (const Field& field : schema.fields()) {
        auto made = field_table(b, field);
        if (!made) return fail(std::move(made.error()));
        fields.push_back(*made);
    }
    const auto field_vector = b.CreateVector(fields);
    const auto start = b.StartTable();
    b.AddOffset(slot(1), field_vector);
    return fb::Offset<void>(b.EndTable(start));
}

fb::Offset<void> message_table(fb::FlatBufferBuilder& b, std::uint8_t header_member, fb::Offset<void> header,
                               std::int64_t body_length) {
    const auto start = b.StartTable();
    b.AddElement<std::int16_t>(slot(0), kMetadataV5, 0);
    b.AddElement<std::uint8_t>(slot(1), header_member, 0);
    b.AddOffset(slot(2), header);
    b.AddElement<std::int64_t>(slot(3), body_length, 0);
    return fb::Offset<void>(b.EndTable(start));
}

// The body of one record batch: its buffers laid out at 64-byte offsets,
// with the nodes and buffer descriptions of the message.
class BodyBuilder {
public:
    void add_array(const Array& array) { add(array, array.offset(), array.length()); }

    const std::vector<std::uint8_t>& bytes() const { return body_; }
    const std::vector<FbFieldNode>& nodes() const { return nodes_; }
    const std::vector<FbBuffer>& buffers() const { return buffers_; }

private:
    // Entries [offset, offset + length) of `array`'s buffers.
    void add(const Array& array, std::size_t offset, std::size_t length) {
        const std::size_t nulls = array.type().code() == TypeCode::Null
                                      ? length
                                      : (array.buffers().empty() || array.buffers()[0].empty()
                                             ? 0
                                             : count_clear_bits(array.buffers()[0].data(), offset, length));
        nodes_.push_back({static_cast<std::int64_t>(length), static_cast<std::int64_t>(nulls)});
        const Layout layout = array.type().layout();
        if (layout == Layout::NullOnly) return;
        if (nulls == 0) {
            append({});
        } else {
            append_bits(array.buffers()[0].data(), offset, length);
        }
        switch (layout) {
            case Layout::Bitmap: append_bits(array.buffers()[1].data(), offset, length); break;
            case Layout::FixedWidth: {
                const auto width = static_cast<std::size_t>(array.type().byte_width());
                append({array.buffers()[1].data() + offset * width, length * width});
                break;
            }
            case Layout::VarBinary: {
                const auto* offsets = array.buffers()[1].data_as<std::int32_t>() + offset;
                const std::int32_t first = offsets[0];
                std::vector<std::int32_t> rebased(length + 1);
                for (std::size_t i = 0; i <= length; ++i) rebased[i] = offsets[i] - first;
                append({reinterpret_cast<const std::uint8_t*>(rebased.data()), rebased.size() * sizeof(std::int32_t)});
                append({array.buffers()[2].data() + first, static_cast<std::size_t>(offsets[length] - first)});
                break;
            }
            case Layout::FixedList: {
                const auto size = static_cast<std::size_t>(array.type().list_size());
                const Array& child = array.list_child();
                add(child, child.offset() + offset * size, length * size);
                break;
            }
            case Layout::NullOnly: break;
        }
    }

    // `length` bits from bit `offset`, re-packed to start at bit 0.
    void append_bits(const std::uint8_t* bits, std::size_t offset, std::size_t length) {
        std::vector<std::uint8_t> packed((length + 7) / 8, 0);
        if (offset % 8 == 0) {
            std::memcpy(packed.data(), bits + offset / 8, packed.size());
            if (length % 8 != 0) packed.back() &= static_cast<std::uint8_t>((1u << (length % 8)) - 1);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                if (bitmap_bit(bits, offset + i)) packed[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            }
        }
        append(packed);
    }

    void append(std::span<const std::uint8_t> bytes) {
        buffers_.push_back({static_cast<std::int64_t>(body_.size()), static_cast<std::int64_t>(bytes.size())});
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        body_.resize(padded_size(body_.size()), 0);
    }

    std::vector<std::uint8_t> body_;
    std::vector<FbFieldNode> nodes_;
    std::vector<FbBuffer> buffers_;
};

std::span<const std::uint8_t> finished_bytes(const fb::FlatBufferBuilder& b) {
    return {b.GetBufferPointer(), b.GetSize()};
}

}  // namespace

QueryResult<IpcFileWriter> IpcFileWriter::open(IpcByteSink& sink, SchemaRef schema) {
    IpcFileWriter writer(sink, std::move(schema));
    fb::FlatBufferBuilder b(1024);
    auto schema_offset = schema_table(b, *writer.schema_);
    if (!schema_offset) return fail(std::move(schema_offset.error()));
    b.Finish(message_table(b, kHeaderSchema, *schema_offset, 0));
    if (auto put = writer.put(kMagicPadded); !put) return fail(std::move(put.error()));
    if (auto put = writer.put_message(finished_bytes(b)); !put) return fail(std::move(put.error()));
    return writer;
}

QueryResult<void> IpcFileWriter::write(const RecordBatch& batch) {
    if (failed_ || finished_) platform::invariant_failed("IPC file writer used after failure or finish");
    if (*batch.schema() != *schema_) {
        failed_ = true;
        return fail(QueryError::arrow("record batch schema does not match the file's schema"));
    }
    BodyBuilder body;
    for (const ArrayRef& column : batch.columns()) body.add_array(*column);

    fb::FlatBufferBuilder b(1024);
    const auto nodes = b.CreateVectorOfStructs(body.nodes().data(), body.nodes().size());
    const auto buffers = b.CreateVectorOfStructs(body.buffers().data(), body.buffers().size());
    const auto start = b.StartTable();
    b.AddElement<std::int64_t>(slot(0), static_cast<std::int64_t>(batch.num_rows()), 0);
    b.AddOffset(slot(1), nodes);
    b.AddOffset(slot(2), buffers);
    const auto header = fb::Offset<void>(b.EndTable(start));
    const auto body_length = static_cast<std::int64_t>(body.bytes().size());
    b.Finish(message_table(b, kHeaderRecordBatch, header, body_length));

    Block block;
    block.offset = position_;
    auto metadata = put_message(finished_bytes(b));
    if (!metadata) return fail(std::move(metadata.error()));
    if (auto put = this->put(body.bytes()); !put) return fail(std::move(put.error()));
    block.metadata_length = *metadata;
    block.body_length = body_length;
    blocks_.push_back(block);
    return {};
}

QueryResult<void> IpcFileWriter::finish() {
    if (failed_ || finished_) platform::invariant_failed("IPC file writer used after failure or finish");
    const std::array<std::uint8_t, 8> end_of_stream = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    if (auto put = this->put(end_of_stream); !put) return put;

    fb::FlatBufferBuilder b(1024);
    auto schema_offset = schema_table(b, *schema_);
    if (!schema_offset) return fail(std::move(schema_offset.error()));
    std::vector<FbBlock> blocks;
    blocks.reserve(blocks_.size());
    for (const Block& block : blocks_) blocks.push_back({block.offset, block.metadata_length, 0, block.body_length});
    const auto dictionaries = b.CreateVectorOfStructs(static_cast<const FbBlock*>(nullptr), 0);
    const auto batches = b.CreateVectorOfStructs(blocks.data(), blocks.size());
    const auto start = b.StartTable();
    b.AddElement<std::int16_t>(slot(0), kMetadataV5, 0);
    b.AddOffset(slot(1), *schema_offset);
    b.AddOffset(slot(2), dictionaries);
    b.AddOffset(slot(3), batches);
    b.Finish(fb::Offset<void>(b.EndTable(start)));

    const auto footer = finished_bytes(b);
    const auto footer_length = static_cast<std::int32_t>(footer.size());
    std::array<std::uint8_t, 4> length_bytes{};
    std::memcpy(length_bytes.data(), &footer_length, sizeof footer_length);
    if (auto put = this->put(footer); !put) return put;
    if (auto put = this->put(length_bytes); !put) return put;
    if (auto put = this->put(kMagic); !put) return put;
    finished_ = true;
    return {};
}

QueryResult<void> IpcFileWriter::put(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    auto written = sink_->write(bytes);
    if (!written) {
        failed_ = true;
        return fail(QueryError::arrow(std::move(written.error())));
    }
    position_ += static_cast<std::int64_t>(bytes.size());
    return {};
}

QueryResult<void> IpcFileWriter::put_zeros(std::size_t count) {
    static constexpr std::array<std::uint8_t, kAlignment> zeros{};
    while (count > 0) {
        const std::size_t n = count < zeros.size() ? count : zeros.size();
        if (auto put = this->put({zeros.data(), n}); !put) return put;
        count -= n;
    }
    return {};
}

QueryResult<std::int32_t> IpcFileWriter::put_message(std::span<const std::uint8_t> metadata) {
    // The prefix and the metadata together fill whole 64-byte units, so the
    // body that follows starts aligned.
    const std::size_t total = padded_size(8 + metadata.size());
    const auto length = static_cast<std::int32_t>(total - 8);
    std::array<std::uint8_t, 8> prefix = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    std::memcpy(prefix.data() + 4, &length, sizeof length);
    if (auto put = this->put(prefix); !put) return fail(std::move(put.error()));
    if (auto put = this->put(metadata); !put) return fail(std::move(put.error()));
    if (auto put = put_zeros(total - 8 - metadata.size()); !put) return fail(std::move(put.error()));
    return static_cast<std::int32_t>(total);
}

}  // namespace rerazuder::query::arrow

#include "query/src/arrow/ipc_file_reader.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/buffer.h"
#include "query/src/arrow/ipc_format.h"

namespace rerazuder::query::arrow {

namespace {

namespace fb = flatbuffers;
using namespace ipc;

// A metadata flatbuffer larger than this is damage, not metadata (and stays
// well inside what the flatbuffer verifier accepts).
constexpr std::size_t kMaxMetadataBytes = std::size_t{1} << 30;

QueryError damaged(std::string_view what) {
    return QueryError::arrow(fmt::format("invalid Arrow IPC file: {}", what));
}

template <class T>
T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::size_t bitmap_bytes(std::size_t bits) { return (bits + 7) / 8; }

// One flatbuffer, copied so that its scalars are aligned, read only through
// the verifier: a table, vector or scalar is checked against the buffer
// before it is read. A check that fails marks the view damaged and yields
// nothing (a null table, an empty vector, the default), so a caller reads on
// and asks ok() once it has what it needs.
class FlatView {
public:
    explicit FlatView(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()), verifier_(bytes_.data(), bytes_.size(), options()) {}

    bool ok() const { return ok_; }

    const fb::Table* root() {
        if (bytes_.size() < sizeof(fb::uoffset_t)) return failed<const fb::Table*>(nullptr);
        const fb::uoffset_t at = verifier_.VerifyOffset(0);
        if (at == 0) return failed<const fb::Table*>(nullptr);
        return checked_table(bytes_.data() + at);
    }

    // None when the field is absent.
    const fb::Table* table(const fb::Table* t, int id) {
        if (t == nullptr) return nullptr;
        if (!t->VerifyOffset(verifier_, slot(id))) return failed<const fb::Table*>(nullptr);
        const auto* p = t->GetPointer<const std::uint8_t*>(slot(id));
        return p == nullptr ? nullptr : checked_table(p);
    }

    template <class T>
    T scalar(const fb::Table* t, int id, T default_value) {
        if (t == nullptr) return default_value;
        if (!t->VerifyField<T>(verifier_, slot(id), sizeof(T))) return failed(default_value);
        return t->GetField<T>(slot(id), default_value);
    }

    // None when absent.
    std::optional<std::string> string(const fb::Table* t, int id) {
        if (t == nullptr) return std::nullopt;
        if (!t->VerifyOffset(verifier_, slot(id))) return failed<std::optional<std::string>>(std::nullopt);
        const auto* s = t->GetPointer<const fb::String*>(slot(id));
        if (s == nullptr) return std::nullopt;
        if (!verifier_.VerifyString(s)) return failed<std::optional<std::string>>(std::nullopt);
        return s->str();
    }

    // A vector of fixed-size structs, copied out.
    template <class S>
    std::vector<S> structs(const fb::Table* t, int id) {
        const std::uint8_t* vec = vector_at(t, id, sizeof(S));
        if (vec == nullptr) return {};
        const auto count = fb::ReadScalar<fb::uoffset_t>(vec);
        std::vector<S> out(count);
        if (count != 0) std::memcpy(out.data(), vec + sizeof(fb::uoffset_t), count * sizeof(S));
        return out;
    }

    std::vector<const fb::Table*> tables(const fb::Table* t, int id) {
        const std::uint8_t* vec = vector_at(t, id, sizeof(fb::uoffset_t));
        if (vec == nullptr) return {};
        const auto count = fb::ReadScalar<fb::uoffset_t>(vec);
        std::vector<const fb::Table*> out;
        out.reserve(count);
        for (fb::uoffset_t i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(vec - bytes_.data()) + sizeof(fb::uoffset_t) * (i + 1);
            const fb::uoffset_t offset = verifier_.VerifyOffset(at);
            if (offset == 0) return failed<std::vector<const fb::Table*>>({});
            const fb::Table* element = checked_table(bytes_.data() + at + offset);
            if (element == nullptr) return {};
            out.push_back(element);
        }
        return out;
    }

private:
    static fb::Verifier::Options options() {
        fb::Verifier::Options o;
        o.max_depth = 64;
        o.max_tables = 1'000'000;
        o.check_alignment = true;
        o.check_nested_flatbuffers = false;
        return o;
    }

    template <class T>
    T failed(T value) {
        ok_ = false;
        return value;
    }

    const fb::Table* checked_table(const std::uint8_t* p) {
        const auto* t = reinterpret_cast<const fb::Table*>(p);
        if (!t->VerifyTableStart(verifier_)) return failed<const fb::Table*>(nullptr);
        verifier_.EndTable();
        return t;
    }

    const std::uint8_t* vector_at(const fb::Table* t, int id, std::size_t element_size) {
        if (t == nullptr) return nullptr;
        if (!t->VerifyOffset(verifier_, slot(id))) return failed<const std::uint8_t*>(nullptr);
        const auto* vec = t->GetPointer<const std::uint8_t*>(slot(id));
        if (vec == nullptr) return nullptr;
        if (!verifier_.VerifyVectorOrString(vec, element_size)) return failed<const std::uint8_t*>(nullptr);
        return vec;
    }

    std::vector<std::uint8_t> bytes_;
    fb::Verifier verifier_;
    bool ok_ = true;
};

QueryResult<ArrowType> type_of(FlatView& view, std::uint8_t member, const fb::Table* t) {
    auto refuse = [&](std::string_view what) { return fail(damaged(fmt::format("unsupported field type: {}", what))); };
    switch (member) {
        case kTypeNull: return ArrowType::null();
        case kTypeBool: return ArrowType::boolean();
        case kTypeUtf8: return ArrowType::utf8();
        case kTypeBinary: return ArrowType::binary();
        case kTypeInt: {
            const auto bits = view.scalar<std::int32_t>(t, 0, 0);
            const bool is_signed = view.scalar<std::uint8_t>(t, 1, 0) != 0;
            switch (bits) {
                case 8: return is_signed ? ArrowType::int8() : ArrowType::uint8();
                case 16: return is_signed ? ArrowType::int16() : ArrowType::uint16();
                case 32: return is_signed ? ArrowType::int32() : ArrowType::uint32();
                case 64: return is_signed ? ArrowType::int64() : ArrowType::uint64();
                default: return refuse(fmt::format("integer of {} bits", bits));
            }
        }
        case kTypeFloatingPoint: {
            const auto precision = view.scalar<std::int16_t>(t, 0, 0);
            if (precision == kPrecisionSingle) return ArrowType::float32();
            if (precision == kPrecisionDouble) return ArrowType::float64();
            return refuse(fmt::format("floating point of precision {}", precision));
        }
        case kTypeFixedSizeBinary: {
            const auto width = view.scalar<std::int32_t>(t, 0, 0);
            if (width <= 0) return refuse(fmt::format("fixed-size binary of width {}", width));
            return ArrowType::fixed_size_binary(width);
        }
        case kTypeFixedSizeList: {
            const auto size = view.scalar<std::int32_t>(t, 0, 0);
            if (size <= 0) return refuse(fmt::format("fixed-size list of size {}", size));
            return ArrowType::fixed_size_list_float32(size);
        }
        case kTypeDate: {
            const auto unit = view.scalar<std::int16_t>(t, 0, kDateUnitMillisecond);
            if (unit == kDateUnitDay) return ArrowType::date32();
            if (unit == kDateUnitMillisecond) return ArrowType::date64();
            return refuse(fmt::format("date unit {}", unit));
        }
        case kTypeTime: {
            const auto unit = view.scalar<std::int16_t>(t, 0, kTimeUnitMillisecond);
            const auto bits = view.scalar<std::int32_t>(t, 1, kTimeBitWidthDefault);
            if (unit == kTimeUnitNanosecond && bits == 64) return ArrowType::time64_ns();
            return refuse(fmt::format("time unit {} of {} bits", unit, bits));
        }
        case kTypeTimestamp: {
            const auto unit = view.scalar<std::int16_t>(t, 0, kTimeUnitSecond);
            if (view.string(t, 1)) return refuse("timestamp with a time zone");
            if (unit == kTimeUnitNanosecond) return ArrowType::timestamp_ns();
            return refuse(fmt::format("timestamp unit {}", unit));
        }
        case kTypeInterval: {
            const auto unit = view.scalar<std::int16_t>(t, 0, kIntervalYearMonth);
            if (unit == kIntervalMonthDayNano) return ArrowType::interval_month_day_nano();
            return refuse(fmt::format("interval unit {}", unit));
        }
        case kTypeDecimal: {
            const auto precision = view.scalar<std::int32_t>(t, 0, 0);
            const auto scale = view.scalar<std::int32_t>(t, 1, 0);
            const auto bits = view.scalar<std::int32_t>(t, 2, kDecimalBitWidth);
            if (bits != kDecimalBitWidth || precision < 1 || precision > kMaxDecimalPrecision || scale < -128 ||
                scale > kMaxDecimalScale) {
                return refuse(fmt::format("decimal({}, {}) of {} bits", precision, scale, bits));
            }
            const ArrowType type =
                ArrowType::decimal128(static_cast<std::uint8_t>(precision), static_cast<std::int8_t>(scale));
            if (std::string why = decimal_parameters_error(type); !why.empty()) return refuse(why);
            return type;
        }
        default: return refuse(fmt::format("type member {}", member));
    }
}

// `depth` 0 for a schema's field, 1 for the child of a fixed-size list.
QueryResult<Field> field_of(FlatView& view, const fb::Table* t, int depth) {
    Field field;
    field.name = view.string(t, field_slot::kName).value_or("");
    field.nullable = view.scalar<std::uint8_t>(t, field_slot::kNullable, 0) != 0;
    const auto member = view.scalar<std::uint8_t>(t, field_slot::kTypeType, 0);
    const fb::Table* type_table = view.table(t, field_slot::kType);
    if (view.table(t, field_slot::kDictionary) != nullptr) return fail(damaged("dictionary-encoded fields are not supported"));
    const std::vector<const fb::Table*> children = view.tables(t, field_slot::kChildren);
    if (!view.ok()) return fail(damaged("malformed field"));
    auto type = type_of(view, member, type_table);
    if (!type) return fail(std::move(type.error()));
    if (!view.ok()) return fail(damaged("malformed field type"));
    field.type = *type;
    if (type->code() == TypeCode::FixedSizeList) {
        if (depth != 0 || children.size() != 1) return fail(damaged("a fixed-size list needs exactly one child"));
        auto child = field_of(view, children.front(), depth + 1);
        if (!child) return fail(std::move(child.error()));
        if (child->type != ArrowType::float32()) {
            return fail(damaged("unsupported field type: fixed-size list of " + child->type.to_string()));
        }
    } else if (!children.empty()) {
        return fail(damaged("a field of type " + type->to_string() + " has children"));
    }
    return field;
}

QueryResult<SchemaRef> schema_of(FlatView& view, const fb::Table* t) {
    if (t == nullptr) return fail(damaged("the footer holds no schema"));
    if (view.scalar<std::int16_t>(t, schema_slot::kEndianness, kEndiannessLittle) != kEndiannessLittle) {
        return fail(damaged("big-endian files are not supported"));
    }
    const std::vector<const fb::Table*> tables = view.tables(t, schema_slot::kFields);
    if (!view.ok()) return fail(damaged("malformed schema"));
    std::vector<Field> fields;
    fields.reserve(tables.size());
    for (const fb::Table* table : tables) {
        auto field = field_of(view, table, 0);
        if (!field) return fail(std::move(field.error()));
        fields.push_back(std::move(*field));
    }
    return make_schema(std::move(fields));
}

// The arrays of one record batch, taken from its field nodes and buffers in
// the schema's order. Every buffer range lies inside the body; every
// array's parts are checked to fit its type before the array is made.
class BatchAssembler {
public:
    BatchAssembler(std::vector<FbFieldNode> nodes, std::vector<FbBuffer> buffers, std::span<const std::uint8_t> body)
        : nodes_(std::move(nodes)), buffers_(std::move(buffers)), body_(body) {}

    QueryResult<ArrayRef> array(const ArrowType& type, std::uint64_t length) {
        if (next_node_ >= nodes_.size()) return fail(damaged("fewer field nodes than fields"));
        const FbFieldNode node = nodes_[next_node_++];
        if (node.length < 0 || static_cast<std::uint64_t>(node.length) != length) {
            return fail(damaged(fmt::format("a field node of {} rows where {} are due", node.length, length)));
        }
        if (node.null_count < 0 || static_cast<std::uint64_t>(node.null_count) > length) {
            return fail(damaged(fmt::format("a null count of {} over {} rows", node.null_count, length)));
        }
        const auto rows = static_cast<std::size_t>(length);
        const auto nulls = static_cast<std::size_t>(node.null_count);
        const Layout layout = type.layout();
        if (layout == Layout::NullOnly) return Array::make(type, rows, rows, {});

        std::vector<Buffer> buffers;
        auto validity = next_buffer();
        if (!validity) return fail(std::move(validity.error()));
        if (nulls == 0) {
            buffers.emplace_back();
        } else {
            if (validity->size() < bitmap_bytes(rows)) return fail(damaged("a validity bitmap shorter than its rows"));
            Buffer bits = Buffer::copy_of(validity->first(bitmap_bytes(rows)));
            if (count_clear_bits(bits.data(), 0, rows) != nulls) {
                return fail(damaged("a null count that its validity bitmap does not hold"));
            }
            buffers.push_back(std::move(bits));
        }
        std::vector<ArrayRef> children;
        switch (layout) {
            case Layout::Bitmap: {
                auto values = next_buffer(bitmap_bytes(rows));
                if (!values) return fail(std::move(values.error()));
                buffers.push_back(std::move(*values));
                break;
            }
            case Layout::FixedWidth: {
                const auto width = static_cast<std::size_t>(type.byte_width());
                if (rows > body_.size() / width) return fail(damaged("values longer than the body"));
                auto values = next_buffer(rows * width);
                if (!values) return fail(std::move(values.error()));
                buffers.push_back(std::move(*values));
                break;
            }
            case Layout::VarBinary: {
                auto offsets = var_offsets(rows);
                if (!offsets) return fail(std::move(offsets.error()));
                auto data = next_buffer(static_cast<std::size_t>(offsets->second));
                if (!data) return fail(std::move(data.error()));
                if (type.code() == TypeCode::Utf8) {
                    const auto* o = offsets->first.data_as<std::int32_t>();
                    for (std::size_t i = 0; i < rows; ++i) {
                        const std::span<const std::uint8_t> text(data->data() + o[i],
                                                                 static_cast<std::size_t>(o[i + 1] - o[i]));
                        if (platform::describe_invalid_utf8(text)) return fail(damaged("a text value that is not UTF-8"));
                    }
                }
                buffers.push_back(std::move(offsets->first));
                buffers.push_back(std::move(*data));
                break;
            }
            case Layout::FixedList: {
                const auto size = static_cast<std::uint64_t>(type.list_size());
                if (rows > body_.size() / size) return fail(damaged("list items longer than the body"));
                auto child = array(ArrowType::float32(), rows * size);
                if (!child) return fail(std::move(child.error()));
                children.push_back(std::move(*child));
                break;
            }
            case Layout::NullOnly: break;
        }
        return Array::make(type, rows, nulls, std::move(buffers), std::move(children));
    }

    bool consumed_all() const { return next_node_ == nodes_.size() && next_buffer_ == buffers_.size(); }

private:
    QueryResult<std::span<const std::uint8_t>> next_buffer() {
        if (next_buffer_ >= buffers_.size()) return fail(damaged("fewer buffers than fields need"));
        const FbBuffer b = buffers_[next_buffer_++];
        if (b.offset < 0 || b.length < 0 || static_cast<std::uint64_t>(b.offset) > body_.size() ||
            static_cast<std::uint64_t>(b.length) > body_.size() - static_cast<std::uint64_t>(b.offset)) {
            return fail(damaged(fmt::format("a buffer at {} of {} bytes outside a body of {} bytes", b.offset,
                                            b.length, body_.size())));
        }
        return body_.subspan(static_cast<std::size_t>(b.offset), static_cast<std::size_t>(b.length));
    }

    // The next buffer's first `need` bytes, copied.
    QueryResult<Buffer> next_buffer(std::size_t need) {
        auto bytes = next_buffer();
        if (!bytes) return fail(std::move(bytes.error()));
        if (bytes->size() < need) return fail(damaged("a buffer shorter than its rows"));
        return Buffer::copy_of(bytes->first(need));
    }

    // Offsets that start at 0 or above, never decrease, and a data length
    // (the last offset) the caller then finds in the data buffer.
    QueryResult<std::pair<Buffer, std::int32_t>> var_offsets(std::size_t rows) {
        if (rows >= body_.size() / sizeof(std::int32_t)) return fail(damaged("offsets longer than the body"));
        auto offsets = next_buffer((rows + 1) * sizeof(std::int32_t));
        if (!offsets) return fail(std::move(offsets.error()));
        const auto* o = offsets->data_as<std::int32_t>();
        if (o[0] < 0) return fail(damaged("a negative value offset"));
        for (std::size_t i = 0; i < rows; ++i) {
            if (o[i + 1] < o[i]) return fail(damaged("value offsets that decrease"));
        }
        const std::int32_t end = o[rows];
        return std::pair<Buffer, std::int32_t>(std::move(*offsets), end);
    }

    std::vector<FbFieldNode> nodes_;
    std::vector<FbBuffer> buffers_;
    std::span<const std::uint8_t> body_;
    std::size_t next_node_ = 0;
    std::size_t next_buffer_ = 0;
};

QueryResult<RecordBatch> batch_at(std::span<const std::uint8_t> file, const FbBlock& block, const SchemaRef& schema) {
    const auto at = static_cast<std::size_t>(block.offset);
    const auto framed = static_cast<std::size_t>(block.metadata_length);
    // The message's own framing: the continuation marker and the length, or
    // (before it) the length alone.
    std::size_t metadata_start = at + 4;
    std::uint32_t length = read_le<std::uint32_t>(file, at);
    if (length == kContinuation) {
        if (framed < 8) return fail(damaged("a message shorter than its prefix"));
        metadata_start = at + 8;
        length = read_le<std::uint32_t>(file, at + 4);
    }
    if (length == 0 || length > kMaxMetadataBytes || length > at + framed - metadata_start) {
        return fail(damaged(fmt::format("a message metadata length of {} bytes that its block does not hold", length)));
    }
    FlatView view(file.subspan(metadata_start, length));
    const fb::Table* message = view.root();
    const auto version = view.scalar<std::int16_t>(message, message_slot::kVersion, 0);
    const auto header_type = view.scalar<std::uint8_t>(message, message_slot::kHeaderType, 0);
    const fb::Table* header = view.table(message, message_slot::kHeader);
    const auto body_length = view.scalar<std::int64_t>(message, message_slot::kBodyLength, 0);
    const fb::Table* compression = view.table(header, batch_slot::kCompression);
    const auto rows = view.scalar<std::int64_t>(header, batch_slot::kLength, 0);
    std::vector<FbFieldNode> nodes = view.structs<FbFieldNode>(header, batch_slot::kNodes);
    std::vector<FbBuffer> buffers = view.structs<FbBuffer>(header, batch_slot::kBuffers);
    if (!view.ok() || message == nullptr) return fail(damaged("malformed record batch message"));
    if (version < kMetadataV4 || version > kMetadataV5) {
        return fail(damaged(fmt::format("metadata version {} is not supported", version)));
    }
    if (header_type != kHeaderRecordBatch || header == nullptr) {
        return fail(damaged("a batch block that holds no record batch"));
    }
    if (compression != nullptr) return fail(damaged("compressed bodies are not supported"));
    if (body_length < 0 || body_length > block.body_length) {
        return fail(damaged(fmt::format("a body of {} bytes in a block of {}", body_length, block.body_length)));
    }
    if (rows < 0 || rows > kIpcMaxBatchRows) return fail(damaged(fmt::format("a batch of {} rows", rows)));

    BatchAssembler assembler(std::move(nodes), std::move(buffers),
                             file.subspan(at + framed, static_cast<std::size_t>(body_length)));
    std::vector<ArrayRef> columns;
    columns.reserve(schema->size());
    for (const Field& field : schema->fields()) {
        auto column = assembler.array(field.type, static_cast<std::uint64_t>(rows));
        if (!column) return fail(std::move(column.error()));
        columns.push_back(std::move(*column));
    }
    if (!assembler.consumed_all()) return fail(damaged("more field nodes or buffers than the schema's fields"));
    auto batch = RecordBatch::make(schema, std::move(columns), static_cast<std::size_t>(rows));
    if (!batch) return fail(damaged(to_string(batch.error())));
    return batch;
}

}  // namespace

QueryResult<IpcFile> read_ipc_file(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    if (size < kMagicPadded.size() + kFileTrailerBytes) return fail(damaged("shorter than its magic and footer"));
    if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return fail(damaged("no leading magic"));
    if (std::memcmp(bytes.data() + size - kMagic.size(), kMagic.data(), kMagic.size()) != 0) {
        return fail(damaged("no closing magic"));
    }
    const auto footer_length = read_le<std::int32_t>(bytes, size - kFileTrailerBytes);
    const std::size_t room = size - kMagicPadded.size() - kFileTrailerBytes;
    if (footer_length <= 0 || static_cast<std::size_t>(footer_length) > room ||
        static_cast<std::size_t>(footer_length) > kMaxMetadataBytes) {
        return fail(damaged(fmt::format("a footer length of {} bytes in a file of {}", footer_length, size)));
    }
    const std::size_t footer_start = size - kFileTrailerBytes - static_cast<std::size_t>(footer_length);

    FlatView view(bytes.subspan(footer_start, static_cast<std::size_t>(footer_length)));
    const fb::Table* footer = view.root();
    const auto version = view.scalar<std::int16_t>(footer, footer_slot::kVersion, 0);
    const fb::Table* schema_table = view.table(footer, footer_slot::kSchema);
    const std::vector<FbBlock> dictionaries = view.structs<FbBlock>(footer, footer_slot::kDictionaries);
    const std::vector<FbBlock> blocks = view.structs<FbBlock>(footer, footer_slot::kRecordBatches);
    if (!view.ok() || footer == nullptr) return fail(damaged("malformed footer"));
    if (version < kMetadataV4 || version > kMetadataV5) {
        return fail(damaged(fmt::format("metadata version {} is not supported", version)));
    }
    if (!dictionaries.empty()) return fail(damaged("dictionary batches are not supported"));
    auto schema = schema_of(view, schema_table);
    if (!schema) return fail(std::move(schema.error()));

    IpcFile file{*schema, {}};
    file.batches.reserve(blocks.size());
    // Blocks lie between the leading magic and the footer, in file order and
    // apart, so no byte is read for two batches.
    std::size_t free_from = kMagicPadded.size();
    for (const FbBlock& block : blocks) {
        if (block.offset < 0 || block.metadata_length < 4 || block.body_length < 0 ||
            static_cast<std::uint64_t>(block.offset) < free_from ||
            static_cast<std::uint64_t>(block.offset) > footer_start ||
            static_cast<std::uint64_t>(block.metadata_length) > footer_start - static_cast<std::uint64_t>(block.offset) ||
            static_cast<std::uint64_t>(block.body_length) >
                footer_start - static_cast<std::uint64_t>(block.offset) -
                    static_cast<std::uint64_t>(block.metadata_length)) {
            return fail(damaged(fmt::format("a batch block at {} that the file does not hold", block.offset)));
        }
        auto batch = batch_at(bytes, block, file.schema);
        if (!batch) return fail(std::move(batch.error()));
        file.batches.push_back(std::move(*batch));
        free_from = static_cast<std::size_t>(block.offset) + static_cast<std::size_t>(block.metadata_length) +
                    static_cast<std::size_t>(block.body_length);
    }
    return file;
}

}  // namespace rerazuder::query::arrow

#include "core/src/columnar/page_codec.h"

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/columnar/embedding_trailer.h"
#include "core/src/columnar/page_compression.h"
#include "core/src/columnar/validity.h"
#include "core/src/columnar/value_debug.h"

namespace rerazuder::core {
namespace {

Error invalid(std::string text) { return Error::invalid_argument(std::move(text)); }

// ---- writing ----

class PayloadWriter {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void be(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void raw(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    std::size_t size() const { return out_.size(); }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
};

bool has_page_layout(TypeKind kind) {
    switch (kind) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt64:
        case TypeKind::Float32:
        case TypeKind::Array: return false;
        default: return true;
    }
}

bool is_variable(TypeKind kind) { return kind == TypeKind::Json || kind == TypeKind::Bytes || kind == TypeKind::Enum; }

Error mismatch(const TypeId& type, const Value& value) {
    return Error::schema(fmt::format("type mismatch: column {}, value {}", type.debug(), value_debug(value)));
}

std::span<const uint8_t> variable_bytes(const Value& v) {
    if (v.kind() == ValueKind::Bytes) return v.as_bytes();
    if (v.kind() == ValueKind::Json) return v.as_json();
    return {};
}

void put_validity(PayloadWriter& out, std::span<const Value> values) {
    const std::vector<uint8_t> validity = validity_from_values(values);
    out.be(validity.size(), 4);
    out.raw(validity);
}

Result<void> put_fixed_slot(PayloadWriter& out, const TypeId& type, const Value& v) {
    const ValueKind k = v.kind();
    switch (type.kind()) {
        case TypeKind::Bool:
            if (k != ValueKind::Bool) return fail(mismatch(type, v));
            out.u8(v.as_bool() ? 1 : 0);
            return {};
        case TypeKind::Int32:
        case TypeKind::UInt32:
        case TypeKind::Date32:
            if (k != ValueKind::Int64) return fail(mismatch(type, v));
            out.be(static_cast<uint32_t>(v.as_int64()), 4);
            return {};
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
            if (k != ValueKind::Int64) return fail(mismatch(type, v));
            out.be(static_cast<uint64_t>(v.as_int64()), 8);
            return {};
        case TypeKind::Float64:
            if (k != ValueKind::Float64) return fail(mismatch(type, v));
            out.be(std::bit_cast<uint64_t>(v.as_float64()), 8);
            return {};
        case TypeKind::Interval: {
            if (k != ValueKind::Interval) return fail(mismatch(type, v));
            const Interval& i = v.as_interval();
            out.be(static_cast<uint64_t>(i.months), 8);
            out.be(static_cast<uint32_t>(i.days), 4);
            out.be(static_cast<uint64_t>(i.nanos), 8);
            return {};
        }
        case TypeKind::Uuid:
            if (k != ValueKind::Uuid) return fail(mismatch(type, v));
            out.raw(v.as_uuid());
            return {};
        case TypeKind::Decimal128: {
            if (k != ValueKind::Decimal) return fail(mismatch(type, v));
            const auto u = static_cast<platform::uint128>(v.as_decimal());
            out.be(static_cast<uint64_t>(u >> 64), 8);
            out.be(static_cast<uint64_t>(u), 8);
            return {};
        }
        case TypeKind::Embedding: {
            const std::vector<float>* vec = nullptr;
            if (k == ValueKind::Embedding) vec = &v.as_embedding();
            if (k == ValueKind::GeneratedEmbedding) vec = &v.as_generated_embedding().vector;
            if (!vec) return fail(mismatch(type, v));
            if (vec->size() != type.dim()) {
                return fail(Error::schema(
                    fmt::format("embedding dimension mismatch: expected {}, got {}", type.dim(), vec->size())));
            }
            for (float f : *vec) out.be(std::bit_cast<uint32_t>(f), 4);
            return {};
        }
        default: return fail(Error::schema(fmt::format("encoding for type {} not implemented yet", type.debug())));
    }
}

std::size_t fixed_width(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return 1;
        case TypeKind::Int32:
        case TypeKind::UInt32:
        case TypeKind::Date32: return 4;
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
        case TypeKind::Float64: return 8;
        case TypeKind::Interval: return 20;
        case TypeKind::Uuid:
        case TypeKind::Decimal128: return 16;
        case TypeKind::Embedding: return std::size_t{type.dim()} * 4;
        default: return 0;
    }
}

Result<std::vector<uint8_t>> plain_payload(const TypeId& type, std::span<const Value> values) {
    PayloadWriter out;
    put_validity(out, values);
    if (is_variable(type.kind())) {
        uint64_t total = 0;
        out.be(0, 8);
        for (const Value& v : values) {
            const uint64_t len = v.is_null() ? 0 : variable_bytes(v).size();
            if (total > UINT64_MAX - len) return fail(invalid("bytes length overflow"));
            total += len;
            out.be(total, 8);
        }
        for (const Value& v : values) {
            if (!v.is_null()) out.raw(variable_bytes(v));
        }
        return std::move(out.bytes());
    }
    const std::size_t width = fixed_width(type);
    for (const Value& v : values) {
        if (v.is_null()) {
            out.zeros(width);
        } else if (auto put = put_fixed_slot(out, type, v); !put) {
            return fail(std::move(put.error()));
        }
    }
    if (type.kind() == TypeKind::Embedding) {
        auto trailer = encode_embedding_trailer(values);
        if (!trailer) return fail(std::move(trailer.error()));
        if (*trailer) out.raw(**trailer);
    }
    return std::move(out.bytes());
}

struct ByteSpanHash {
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::vector<uint8_t> dictionary_payload(std::span<const Value> values) {
    PayloadWriter out;
    put_validity(out, values);
    std::unordered_map<std::string_view, uint32_t, ByteSpanHash> index_of;
    std::vector<std::span<const uint8_t>> entries;
    std::vector<uint32_t> indexes(values.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].kind() != ValueKind::Bytes) continue;
        const auto& bytes = values[i].as_bytes();
        const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        auto [it, inserted] = index_of.try_emplace(key, static_cast<uint32_t>(entries.size()));
        if (inserted) entries.push_back(bytes);
        indexes[i] = it->second;
    }
    out.be(indexes.size(), 4);
    for (uint32_t index : indexes) out.be(index, 4);
    out.be(entries.size(), 4);
    for (const auto& entry : entries) {
        out.be(entry.size(), 4);
        out.raw(entry);
    }
    return std::move(out.bytes());
}

// ---- reading ----

class PayloadReader {
public:
    PayloadReader(std::span<const uint8_t> payload, bool little_endian) : p_(payload), le_(little_endian) {}

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return p_.size() - pos_; }
    std::span<const uint8_t> rest() const { return p_.subspan(pos_); }
    bool has(uint64_t n) const { return n <= remaining(); }
    void skip(std::size_t n) { pos_ += n; }
    std::span<const uint8_t> take(std::size_t n) {
        auto out = p_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    uint64_t be(int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | p_[pos_ + static_cast<std::size_t>(i)];
        pos_ += static_cast<std::size_t>(width);
        return v;
    }
    // A field whose byte order follows the algo byte.
    uint64_t ordered(int width) {
        if (!le_) return be(width);
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | p_[pos_ + static_cast<std::size_t>(i)];
        pos_ += static_cast<std::size_t>(width);
        return v;
    }

private:
    std::span<const uint8_t> p_;
    bool le_;
    std::size_t pos_ = 0;
};

struct Decoded {
    uint8_t algo;
    bool little_endian;
    std::vector<uint8_t> payload;
};

Result<std::vector<uint8_t>> payload_of(const TypeId& type, uint8_t algo, std::span<const uint8_t> body,
                                        uint64_t rows) {
    if (algo == 0) return std::vector<uint8_t>(body.begin(), body.end());
    const uint64_t limit = page_limit(type, rows, algo);
    if (algo <= 3) return decompress_zstd_page(body, limit);
    return decompress_lz4_page(body, limit);
}

// The validity header; the two message pairs differ between the paths.
Result<std::span<const uint8_t>> read_validity(PayloadReader& in, const char* short_text, const char* range_text) {
    if (!in.has(4)) return fail(invalid(short_text));
    const uint64_t len = in.be(4);
    if (!in.has(len)) return fail(invalid(range_text));
    return in.take(static_cast<std::size_t>(len));
}

struct Dictionary {
    std::span<const uint8_t> validity;
    std::vector<uint32_t> indexes;
    std::vector<std::span<const uint8_t>> entries;
};

Result<Dictionary> read_dictionary(PayloadReader& in) {
    const auto truncated = [] { return fail(invalid("dict payload truncated")); };
    Dictionary d;
    if (!in.has(4)) return truncated();
    const uint64_t vlen = in.be(4);
    if (!in.has(vlen)) return truncated();
    d.validity = in.take(static_cast<std::size_t>(vlen));
    if (!in.has(4)) return truncated();
    const uint64_t k = in.be(4);
    if (!in.has(k * 4)) return truncated();
    d.indexes.reserve(static_cast<std::size_t>(k));
    for (uint64_t i = 0; i < k; ++i) d.indexes.push_back(static_cast<uint32_t>(in.be(4)));
    if (!in.has(4)) return truncated();
    const uint64_t entries = in.be(4);
    // Each entry takes at least its 4-byte length, which bounds the reservation.
    if (!in.has(entries * 4)) return truncated();
    d.entries.reserve(static_cast<std::size_t>(entries));
    for (uint64_t i = 0; i < entries; ++i) {
        if (!in.has(4)) return truncated();
        const uint64_t len = in.be(4);
        if (!in.has(len)) return truncated();
        d.entries.push_back(in.take(static_cast<std::size_t>(len)));
    }
    return d;
}

// The n + 1 offsets of a variable-width page, checked to start at 0, never
// fall and stay within the bytes after them; crafted offsets are refused
// here rather than trusted by later readers.
Result<std::vector<uint64_t>> read_offsets(PayloadReader& in, uint64_t rows, const char* truncated_text) {
    if (rows >= UINT64_MAX / 8 || !in.has((rows + 1) * 8)) return fail(invalid(truncated_text));
    std::vector<uint64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(rows + 1));
    for (uint64_t i = 0; i <= rows; ++i) offsets.push_back(in.ordered(8));
    const uint64_t available = in.remaining();
    uint64_t previous = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if ((i == 0 && offsets[i] != 0) || offsets[i] < previous || offsets[i] > available) {
            return fail(invalid("bytes offsets out of range"));
        }
        previous = offsets[i];
    }
    return offsets;
}

Result<Decoded> open_page(const TypeId& type, std::span<const uint8_t> page, uint64_t rows, bool native) {
    if (page.empty()) return fail(invalid("empty page"));
    const uint8_t algo = page[0] & static_cast<uint8_t>(~kPageLittleEndianFlag);
    if (algo > kPageAlgoMax) {
        if (native) {
            return fail(invalid(
                fmt::format("decode_page_native: unsupported algo {} for ty {}", page[0], type.debug())));
        }
        return fail(invalid(fmt::format("unknown page algo {}", algo)));
    }
    auto payload = payload_of(type, algo, page.subspan(1), rows);
    if (!payload) return fail(std::move(payload.error()));
    return Decoded{algo, (page[0] & kPageLittleEndianFlag) != 0, std::move(*payload)};
}

bool is_dictionary(uint8_t algo) { return algo == 2 || algo == 5; }
bool is_delta(uint8_t algo) { return algo == 3 || algo == 6; }
bool is_delta_type(TypeKind kind) { return kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos; }

Result<NativeColumn> read_delta(PayloadReader& in, uint64_t rows) {
    auto validity = read_validity(in, "page validity header", "page validity range");
    if (!validity) return fail(std::move(validity.error()));
    if (rows >= UINT64_MAX / 8 || !in.has(rows * 8)) return fail(invalid("int64 payload truncated"));
    NativeInt64 c;
    c.data.reserve(static_cast<std::size_t>(rows));
    uint64_t sum = 0;
    for (uint64_t i = 0; i < rows; ++i) {
        sum += in.ordered(8);
        c.data.push_back(static_cast<int64_t>(sum));
    }
    c.validity.assign(validity->begin(), validity->end());
    return NativeColumn(std::move(c));
}

Value read_fixed(PayloadReader& in, const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return Value::boolean(in.be(1) != 0);
        case TypeKind::Int32:
        case TypeKind::UInt32:
        case TypeKind::Date32: return Value::int64(static_cast<int32_t>(static_cast<uint32_t>(in.ordered(4))));
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64: return Value::int64(static_cast<int64_t>(in.ordered(8)));
        case TypeKind::Float64: return Value::float64(std::bit_cast<double>(in.ordered(8)));
        case TypeKind::Interval: {
            Interval i;
            i.months = static_cast<int64_t>(in.be(8));
            i.days = static_cast<int32_t>(static_cast<uint32_t>(in.be(4)));
            i.nanos = static_cast<int64_t>(in.be(8));
            return Value::interval(i);
        }
        case TypeKind::Uuid: {
            Uuid u;
            const auto bytes = in.take(16);
            std::copy(bytes.begin(), bytes.end(), u.begin());
            return Value::uuid(u);
        }
        case TypeKind::Decimal128: {
            const uint64_t high = in.be(8);
            const uint64_t low = in.be(8);
            return Value::decimal(static_cast<Int128>((static_cast<platform::uint128>(high) << 64) | low));
        }
        default: {  // Embedding
            std::vector<float> components;
            components.reserve(type.dim());
            for (uint32_t i = 0; i < type.dim(); ++i) {
                components.push_back(std::bit_cast<float>(static_cast<uint32_t>(in.be(4))));
            }
            return Value::embedding(std::move(components));
        }
    }
}

Result<std::vector<Value>> read_plain_values(PayloadReader& in, const TypeId& type, uint64_t rows) {
    if (!in.has(4)) return fail(invalid("page too short for header"));
    const uint64_t vlen = in.be(4);
    if (!in.has(vlen)) return fail(invalid("page validity out of range"));
    const auto validity = in.take(static_cast<std::size_t>(vlen));
    std::vector<Value> out;
    if (is_variable(type.kind())) {
        auto offsets = read_offsets(in, rows, "payload truncated");
        if (!offsets) return fail(std::move(offsets.error()));
        const auto data = in.rest();
        out.reserve(static_cast<std::size_t>(rows));
        for (uint64_t i = 0; i < rows; ++i) {
            if (!validity_bit(validity, i)) {
                out.emplace_back();
                continue;
            }
            const auto bytes = data.subspan((*offsets)[i], (*offsets)[i + 1] - (*offsets)[i]);
            std::vector<uint8_t> copy(bytes.begin(), bytes.end());
            out.push_back(type.kind() == TypeKind::Json ? Value::json(std::move(copy)) : Value::bytes(std::move(copy)));
        }
        return out;
    }
    const std::size_t width = fixed_width(type);
    // Every row has a slot, so the payload bounds the row count before any reservation.
    out.reserve(static_cast<std::size_t>(width == 0 ? 0 : std::min<uint64_t>(rows, in.remaining() / width + 1)));
    for (uint64_t i = 0; i < rows; ++i) {
        if (!validity_bit(validity, i)) {
            if (!in.has(width)) return fail(invalid("payload truncated at null"));
            in.skip(width);
            out.emplace_back();
            continue;
        }
        if (!in.has(width)) return fail(invalid("payload truncated"));
        out.push_back(read_fixed(in, type));
    }
    if (type.kind() == TypeKind::Embedding) {
        if (auto applied = apply_embedding_trailer(out, in.rest()); !applied) return fail(std::move(applied.error()));
    }
    return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_page(const TypeId& type, std::span<const Value> values, uint8_t codec_hint) {
    if (!has_page_layout(type.kind())) {
        return fail(Error::schema(fmt::format("encoding for type {} not implemented yet", type.debug())));
    }
    const bool dictionary = codec_hint == kCodecHintDictionary &&
                            (type.kind() == TypeKind::Bytes || type.kind() == TypeKind::Enum);
    Result<std::vector<uint8_t>> payload =
        dictionary ? Result<std::vector<uint8_t>>(dictionary_payload(values)) : plain_payload(type, values);
    if (!payload) return payload;

    std::vector<uint8_t> page;
    if (codec_hint == kCodecHintNone) {
        page.reserve(payload->size() + 1);
        page.push_back(kPageAlgoPlain);
        page.insert(page.end(), payload->begin(), payload->end());
        return page;
    }
    if (payload->size() > kMaxPagePayload) {
        return fail(Error::resource_limit_exceeded("column page bytes", payload->size(), kMaxPagePayload));
    }
    const uint8_t algo = dictionary ? kPageAlgoZstdDict : kPageAlgoZstdPlain;
    // A generated-embedding trailer can push a page past what its reader
    // accepts; such a page would be unreadable, so it is refused here.
    const uint64_t limit = page_limit(type, values.size(), algo);
    if (payload->size() > limit) {
        return fail(Error::resource_limit_exceeded("embedding page bytes", payload->size(), limit));
    }
    auto body = compress_zstd_page(*payload);
    if (!body) return fail(std::move(body.error()));
    page.reserve(body->size() + 1);
    page.push_back(algo);
    page.insert(page.end(), body->begin(), body->end());
    return page;
}

Result<std::vector<Value>> decode_page_values(const TypeId& type, std::span<const uint8_t> page, uint64_t rows) {
    auto decoded = open_page(type, page, rows, false);
    if (!decoded) return fail(std::move(decoded.error()));
    PayloadReader in(decoded->payload, decoded->little_endian);
    if (is_dictionary(decoded->algo)) {
        auto dict = read_dictionary(in);
        if (!dict) return fail(std::move(dict.error()));
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(rows, dict->indexes.size()));
        std::vector<Value> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!validity_bit(dict->validity, i)) {
                out.emplace_back();
                continue;
            }
            const uint32_t index = dict->indexes[i];
            if (index >= dict->entries.size()) return fail(invalid("dict index out of range"));
            out.push_back(Value::bytes(std::vector<uint8_t>(dict->entries[index].begin(), dict->entries[index].end())));
        }
        return out;
    }
    if (is_delta(decoded->algo)) {
        if (!is_delta_type(type.kind())) return fail(invalid(fmt::format("delta page not valid for {}", type.debug())));
        auto column = read_delta(in, rows);
        if (!column) return fail(std::move(column.error()));
        std::vector<Value> out;
        out.reserve(static_cast<std::size_t>(rows));
        for (std::size_t i = 0; i < rows; ++i) out.push_back(column->get(i).value_or(Value::null()));
        return out;
    }
    if (!has_page_layout(type.kind())) {
        return fail(Error::schema(fmt::format("decoding for type {} not implemented yet", type.debug())));
    }
    return read_plain_values(in, type, rows);
}

Result<NativeColumn> decode_page_native(const TypeId& type, std::span<const uint8_t> page, uint64_t rows) {
    auto decoded = open_page(type, page, rows, true);
    if (!decoded) return fail(std::move(decoded.error()));
    PayloadReader in(decoded->payload, decoded->little_endian);
    if (is_dictionary(decoded->algo)) {
        if (!is_variable(type.kind())) {
            return fail(invalid(fmt::format("decode_page_native: dict algo {} only valid for variable bytes, got {}",
                                            decoded->algo, type.debug())));
        }
        auto dict = read_dictionary(in);
        if (!dict) return fail(std::move(dict.error()));
        if (dict->indexes.size() < rows) return fail(invalid("dict index_count < n"));
        NativeBytes c;
        c.offsets.reserve(static_cast<std::size_t>(rows) + 1);
        c.offsets.push_back(0);
        for (std::size_t i = 0; i < rows; ++i) {
            if (validity_bit(dict->validity, i)) {
                const uint32_t index = dict->indexes[i];
                if (index >= dict->entries.size()) return fail(invalid("dict index out of range"));
                const auto entry = dict->entries[index];
                if (c.values.size() + entry.size() > kNativeBytesLimit) {
                    return fail(Error::resource_limit_exceeded("native bytes column values",
                                                               c.values.size() + entry.size(), kNativeBytesLimit));
                }
                c.values.insert(c.values.end(), entry.begin(), entry.end());
            }
            c.offsets.push_back(static_cast<uint32_t>(c.values.size()));
        }
        c.validity.assign(dict->validity.begin(), dict->validity.end());
        return NativeColumn(std::move(c));
    }
    if (is_delta(decoded->algo)) {
        if (!is_delta_type(type.kind())) {
            return fail(invalid(fmt::format("decode_page_native: delta algo {} only valid for Int64, got {}",
                                            decoded->algo, type.debug())));
        }
        return read_delta(in, rows);
    }
    auto validity = read_validity(in, "page validity header", "page validity range");
    if (!validity) return fail(std::move(validity.error()));
    std::vector<uint8_t> bits(validity->begin(), validity->end());
    switch (type.kind()) {
        case TypeKind::Bool: {
            if (!in.has(rows)) return fail(invalid("bool payload truncated"));
            const auto data = in.take(static_cast<std::size_t>(rows));
            return NativeColumn(NativeBool{std::vector<uint8_t>(data.begin(), data.end()), std::move(bits)});
        }
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64: {
            if (rows >= UINT64_MAX / 8 || !in.has(rows * 8)) return fail(invalid("int64 payload truncated"));
            NativeInt64 c{std::vector<int64_t>(static_cast<std::size_t>(rows)), std::move(bits)};
            for (auto& v : c.data) v = static_cast<int64_t>(in.ordered(8));
            return NativeColumn(std::move(c));
        }
        case TypeKind::Float64: {
            if (rows >= UINT64_MAX / 8 || !in.has(rows * 8)) return fail(invalid("u64 payload truncated"));
            NativeFloat64 c{std::vector<double>(static_cast<std::size_t>(rows)), std::move(bits)};
            for (auto& v : c.data) v = std::bit_cast<double>(in.ordered(8));
            return NativeColumn(std::move(c));
        }
        case TypeKind::Json:
        case TypeKind::Bytes:
        case TypeKind::Enum: {
            auto offsets = read_offsets(in, rows, "bytes offsets truncated");
            if (!offsets) return fail(std::move(offsets.error()));
            const auto data = in.rest();
            if (data.size() > kNativeBytesLimit) {
                return fail(Error::resource_limit_exceeded("native bytes column values", data.size(), kNativeBytesLimit));
            }
            NativeBytes c;
            c.offsets.reserve(offsets->size());
            for (uint64_t o : *offsets) c.offsets.push_back(static_cast<uint32_t>(o));
            c.values.assign(data.begin(), data.end());
            c.validity = std::move(bits);
            return NativeColumn(std::move(c));
        }
        default: return fail(invalid(fmt::format("decode_page_native: unsupported ty {}", type.debug())));
    }
}

}  // namespace rerazuder::core

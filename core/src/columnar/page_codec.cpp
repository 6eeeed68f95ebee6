#include "core/src/columnar/page_codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/page_compression.h"
#include "core/src/embedding/embedding_metadata_list.h"
#include "core/src/value.h"
#include "platform/include/codec.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

constexpr std::array<uint8_t, 4> kTrailerMagic{'G', 'E', 'M', '1'};

const GeneratedEmbeddingMetadata* metadata_of(const Value& v) {
    return v.kind() == ValueKind::GeneratedEmbedding ? &v.as_generated_embedding().metadata : nullptr;
}

Error bad_trailer(const char* text) { return Error::invalid_argument(text); }

}  // namespace

Result<std::optional<std::vector<uint8_t>>> encode_embedding_trailer(std::span<const Value> rows) {
    std::vector<const GeneratedEmbeddingMetadata*> list;
    list.reserve(rows.size());
    for (const Value& v : rows) list.push_back(metadata_of(v));
    if (std::none_of(list.begin(), list.end(), [](const auto* m) { return m != nullptr; })) {
        return std::optional<std::vector<uint8_t>>();
    }
    const std::size_t size = embedding_metadata_list_size(list);
    if (size > 0xFFFFFFFFull) return fail(Error::full("embedding metadata page is too large"));
    platform::BinaryWriter out(8 + size);
    out.put_raw(kTrailerMagic);
    out.put_u32_be(static_cast<uint32_t>(size));
    write_embedding_metadata_list(list, out);
    return std::optional<std::vector<uint8_t>>(out.take());
}

Result<void> apply_embedding_trailer(std::vector<Value>& rows, std::span<const uint8_t> rest) {
    if (rest.empty()) return {};
    if (rest.size() < 8 || !std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), rest.begin())) {
        return fail(bad_trailer("invalid generated embedding metadata trailer"));
    }
    const uint64_t len = platform::load_be<uint32_t>(rest, 4);
    if (rest.size() - 8 != len) return fail(bad_trailer("generated embedding metadata trailer length mismatch"));

    platform::BinaryReader in(rest.subspan(8));
    auto list = decode_embedding_metadata_list(in);
    if (list) {
        if (auto end = in.expect_end(); !end) list = tl::make_unexpected(end.error());
    }
    if (!list) return fail(Error::other(fmt::format("embedding metadata decode: {}", list.error().message)));
    if (list->size() != rows.size()) return fail(bad_trailer("generated embedding metadata row count mismatch"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(*list)[i]) continue;
        if (rows[i].kind() != ValueKind::Embedding) {
            return fail(bad_trailer("generated embedding metadata targets a null row"));
        }
        rows[i] = Value::generated_embedding(GeneratedEmbeddingValue{rows[i].as_embedding(), std::move(*(*list)[i])});
    }
    return {};
}

namespace {

Error invalid(std::string text) { return Error::invalid_argument(std::move(text)); }

// ---- writing ----

// A page's rows as the encoder reads them: a pointer per row, null for a
// null row, so that pages are encoded straight from rows held elsewhere.
using ValueRefs = std::span<const Value* const>;

bool is_null_ref(const Value* v) { return v == nullptr || v->is_null(); }

// Fills a payload whose size was worked out before: the page format is
// big-endian throughout.
class SlotWriter {
public:
    explicit SlotWriter(uint8_t* at) : at_(at) {}

    void u8(uint8_t v) { *at_++ = v; }
    void be32(uint32_t v) {
        platform::byte_order_detail::encode_be(at_, v);
        at_ += 4;
    }
    void be64(uint64_t v) {
        platform::byte_order_detail::encode_be(at_, v);
        at_ += 8;
    }
    void raw(std::span<const uint8_t> bytes) {
        if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    void zeros(std::size_t n) {
        std::memset(at_, 0, n);
        at_ += n;
    }
    const uint8_t* position() const { return at_; }

private:
    uint8_t* at_;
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

std::size_t validity_len(std::size_t rows) { return (rows + 7) / 8; }

// The u32 length and the bitmap: a set bit for every row that is not null.
template <class Null>
void put_validity_of(SlotWriter& out, std::size_t rows, Null is_null) {
    const std::size_t len = validity_len(rows);
    out.be32(static_cast<uint32_t>(len));
    // Whole bytes in a loop of a fixed eight rows, the rows past them apart.
    const std::size_t whole = rows / 8 * 8;
    for (std::size_t first = 0; first < whole; first += 8) {
        unsigned bits = 0;
        for (unsigned i = 0; i < 8; ++i) bits |= unsigned{!is_null(first + i)} << i;
        out.u8(static_cast<uint8_t>(bits));
    }
    if (whole < rows) {
        unsigned bits = 0;
        for (std::size_t i = whole; i < rows; ++i) bits |= unsigned{!is_null(i)} << (i - whole);
        out.u8(static_cast<uint8_t>(bits));
    }
}

void put_validity(SlotWriter& out, ValueRefs values) {
    put_validity_of(out, values.size(), [values](std::size_t i) { return is_null_ref(values[i]); });
}

Result<void> put_fixed_slot(SlotWriter& out, const TypeId& type, const Value& v) {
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
            out.be32(static_cast<uint32_t>(v.as_int64()));
            return {};
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
            if (k != ValueKind::Int64) return fail(mismatch(type, v));
            out.be64(static_cast<uint64_t>(v.as_int64()));
            return {};
        case TypeKind::Float64:
            if (k != ValueKind::Float64) return fail(mismatch(type, v));
            out.be64(std::bit_cast<uint64_t>(v.as_float64()));
            return {};
        case TypeKind::Interval: {
            if (k != ValueKind::Interval) return fail(mismatch(type, v));
            const Interval& i = v.as_interval();
            out.be64(static_cast<uint64_t>(i.months));
            out.be32(static_cast<uint32_t>(i.days));
            out.be64(static_cast<uint64_t>(i.nanos));
            return {};
        }
        case TypeKind::Uuid:
            if (k != ValueKind::Uuid) return fail(mismatch(type, v));
            out.raw(v.as_uuid());
            return {};
        case TypeKind::Decimal128: {
            if (k != ValueKind::Decimal) return fail(mismatch(type, v));
            const auto u = static_cast<platform::uint128>(v.as_decimal());
            out.be64(static_cast<uint64_t>(u >> 64));
            out.be64(static_cast<uint64_t>(u));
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
            for (float f : *vec) out.be32(std::bit_cast<uint32_t>(f));
            return {};
        }
        default: return fail(Error::schema(fmt::format("encoding for type {} not implemented yet", type.debug())));
    }
}

// Every row's slot, a null row's zeroed. The 64-bit types, a load's usual
// columns, are written in a loop of their own: the type is looked at once a
// page, not once a row.
Result<void> put_fixed_slots(SlotWriter& out, const TypeId& type, ValueRefs values, std::size_t width) {
    const auto each = [&](ValueKind kind, auto put) -> Result<void> {
        for (const Value* v : values) {
            if (is_null_ref(v)) {
                out.zeros(width);
            } else if (v->kind() != kind) {
                return fail(mismatch(type, *v));
            } else {
                put(*v);
            }
        }
        return {};
    };
    switch (type.kind()) {
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
            return each(ValueKind::Int64, [&](const Value& v) { out.be64(static_cast<uint64_t>(v.as_int64())); });
        case TypeKind::Float64:
            return each(ValueKind::Float64, [&](const Value& v) { out.be64(std::bit_cast<uint64_t>(v.as_float64())); });
        default: break;
    }
    for (const Value* v : values) {
        if (is_null_ref(v)) {
            out.zeros(width);
        } else if (auto put = put_fixed_slot(out, type, *v); !put) {
            return fail(std::move(put.error()));
        }
    }
    return {};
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

// Payloads are written at `offset` of `out`, which is sized to hold them
// whole: the bytes before (the algo byte) are the caller's.
// The payload of `rows` variable-width cells: validity, the end offsets,
// then the bytes of the cells that are not null.
template <class Null, class Bytes>
Result<void> variable_payload(std::size_t rows, Null is_null, Bytes bytes_at, std::size_t offset,
                              std::vector<uint8_t>& out) {
    uint64_t total = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const uint64_t len = is_null(i) ? 0 : bytes_at(i).size();
        if (total > UINT64_MAX - len) return fail(invalid("bytes length overflow"));
        total += len;
    }
    out.resize(offset + 4 + validity_len(rows) + 8 * (rows + 1) + total);
    SlotWriter at(out.data() + offset);
    put_validity_of(at, rows, is_null);
    uint64_t end = 0;
    at.be64(0);
    for (std::size_t i = 0; i < rows; ++i) {
        if (!is_null(i)) end += bytes_at(i).size();
        at.be64(end);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (!is_null(i)) at.raw(bytes_at(i));
    }
    return {};
}

Result<void> plain_payload(const TypeId& type, ValueRefs values, std::size_t offset, std::vector<uint8_t>& out) {
    const std::size_t n = values.size();
    const std::size_t head = 4 + validity_len(n);
    if (is_variable(type.kind())) {
        return variable_payload(
            n, [values](std::size_t i) { return is_null_ref(values[i]); },
            [values](std::size_t i) { return variable_bytes(*values[i]); }, offset, out);
    }
    const std::size_t width = fixed_width(type);
    std::optional<std::vector<uint8_t>> trailer;
    if (type.kind() == TypeKind::Embedding) {
        // Embedding pages are rare: the trailer reads the page's own values.
        std::vector<Value> held;
        held.reserve(n);
        for (const Value* v : values) held.push_back(v == nullptr ? Value::null() : *v);
        auto encoded = encode_embedding_trailer(held);
        if (!encoded) return fail(std::move(encoded.error()));
        trailer = std::move(*encoded);
    }
    out.resize(offset + head + n * width + (trailer ? trailer->size() : 0));
    SlotWriter at(out.data() + offset);
    put_validity(at, values);
    if (auto put = put_fixed_slots(at, type, values, width); !put) return fail(std::move(put.error()));
    if (trailer) at.raw(*trailer);
    return {};
}

struct ByteSpanHash {
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A dictionary payload over `rows` rows: `bytes_of(i)` is row i's bytes or
// none (a null, or a value of another kind, which takes entry 0), and
// `same_as_before(i)` tells, without hashing, that row i holds the very
// cell of row i - 1 (a writer shares one value among rows that repeat it).
template <class BytesOf, class SameAsBefore, class IsNull>
void dictionary_payload_of(std::size_t rows, BytesOf bytes_of, SameAsBefore same_as_before, IsNull is_null,
                           std::size_t offset, std::vector<uint8_t>& out) {
    std::unordered_map<std::string_view, uint32_t, ByteSpanHash> index_of;
    std::vector<std::span<const uint8_t>> entries;
    std::vector<uint32_t> indexes(rows, 0);
    std::size_t entry_bytes = 0;
    bool previous = false;
    uint32_t previous_index = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::optional<std::span<const uint8_t>> bytes = bytes_of(i);
        if (!bytes) {
            previous = false;
            continue;
        }
        if (previous && same_as_before(i)) {
            indexes[i] = previous_index;
            continue;
        }
        const std::string_view key(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto [it, inserted] = index_of.try_emplace(key, static_cast<uint32_t>(entries.size()));
        if (inserted) {
            entries.push_back(*bytes);
            entry_bytes += 4 + bytes->size();
        }
        indexes[i] = it->second;
        previous = true;
        previous_index = it->second;
    }
    out.resize(offset + 4 + validity_len(rows) + 4 + 4 * indexes.size() + 4 + entry_bytes);
    SlotWriter at(out.data() + offset);
    put_validity_of(at, rows, is_null);
    at.be32(static_cast<uint32_t>(indexes.size()));
    for (uint32_t index : indexes) at.be32(index);
    at.be32(static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        at.be32(static_cast<uint32_t>(entry.size()));
        at.raw(entry);
    }
}

void dictionary_payload(ValueRefs values, std::size_t offset, std::vector<uint8_t>& out) {
    dictionary_payload_of(
        values.size(),
        [values](std::size_t i) -> std::optional<std::span<const uint8_t>> {
            if (values[i] == nullptr || values[i]->kind() != ValueKind::Bytes) return std::nullopt;
            return std::span<const uint8_t>(values[i]->as_bytes());
        },
        [values](std::size_t i) { return values[i] == values[i - 1]; },
        [values](std::size_t i) { return is_null_ref(values[i]); }, offset, out);
}

// The payload of an uncompressed page is built in the page itself, that of
// a compressed one in this thread's scratch buffer, reused page after page.
// Neither scratch buffer is cleared between pages: every payload writes each
// of its bytes, and the frame is only read up to its length, so a page costs
// no zeroing of the room it takes.
std::vector<uint8_t>& payload_scratch() {
    thread_local std::vector<uint8_t> scratch;
    return scratch;
}
// A thread's room for a compressed frame as a page is encoded, and for a
// payload inflated in part as a page's first rows are decoded.
FrameRoom& frame_scratch() {
    thread_local FrameRoom scratch;
    return scratch;
}
// A compressed page's payload is inflated into this thread's buffer, reused
// page after page and never cleared: the inflater writes every byte of the
// payload, and the decoders read no further, having copied out what the
// page's column keeps before the next page comes.
std::vector<uint8_t>& inflate_scratch() {
    thread_local std::vector<uint8_t> scratch;
    return scratch;
}
thread_local bool t_scratch_kept = true;
// A page of fixed-width or short values fits 2 MiB; a larger buffer is not
// kept for the thread's life.
constexpr std::size_t kKeptScratch = std::size_t{2} << 20;
void release_large_scratch(std::vector<uint8_t>& scratch) {
    if (!t_scratch_kept || scratch.capacity() > kKeptScratch) scratch = std::vector<uint8_t>();
}
void release_large_scratch(FrameRoom& room) {
    if (!t_scratch_kept || room.size > kKeptScratch) room = FrameRoom();
}
// A read's inflate buffer (or room) released as above when the read that
// used it returns, whichever way it returns.
template <class Room>
class InflateScratchReleased {
public:
    explicit InflateScratchReleased(Room& room) : room_(room) {}
    ~InflateScratchReleased() { release_large_scratch(room_); }
    InflateScratchReleased(const InflateScratchReleased&) = delete;
    InflateScratchReleased& operator=(const InflateScratchReleased&) = delete;

private:
    Room& room_;
};

// ---- reading ----

// The two output forms share every check; each keeps the refusal texts its
// callers have always shown.
enum class Form : uint8_t { Values, Native };

PageDecodeError unreadable(Error error) { return {PageDecodeErrorKind::Unreadable, std::move(error)}; }
tl::unexpected<PageDecodeError> refuse(std::string text) {
    return tl::unexpected(unreadable(invalid(std::move(text))));
}
tl::unexpected<PageDecodeError> unsupported_type(Error error) {
    return tl::unexpected(PageDecodeError{PageDecodeErrorKind::UnsupportedType, std::move(error)});
}

// Reads the fields of bytes whose length the decoder has already checked, so
// no read can run short. The page format is big-endian; the `ordered` fields
// follow the algo byte's byte-order flag.
class FieldReader {
public:
    FieldReader(std::span<const uint8_t> bytes, bool little_endian) : in_(bytes), little_endian_(little_endian) {}

    std::span<const uint8_t> raw(std::size_t n) { return checked(in_.raw(n)); }
    uint32_t be32() { return platform::load_be<uint32_t>(raw(4)); }
    uint64_t be64() { return platform::load_be<uint64_t>(raw(8)); }
    uint32_t ordered32() { return little_endian_ ? checked(in_.u32()) : be32(); }
    uint64_t ordered64() { return little_endian_ ? checked(in_.u64()) : be64(); }

private:
    template <class T>
    static T checked(platform::CodecResult<T> read) {
        if (!read) platform::invariant_failed("page field read past its checked bytes");
        return *read;
    }

    platform::BinaryReader in_;
    bool little_endian_;
};

// The `index`th 64-bit field from `words`, in the byte order the algo byte
// names: for a run of fields whose bytes the caller took in one checked
// read, so the loop over a page's rows checks nothing per row.
[[gnu::always_inline]] inline uint64_t ordered64_at(const uint8_t* words, std::size_t index, bool little_endian) {
    const uint8_t* at = words + 8 * index;
    return little_endian ? platform::byte_order_detail::decode_le<uint64_t>(at)
                         : platform::byte_order_detail::decode_be<uint64_t>(at);
}

// The `index`th big-endian 32-bit field from `words`, which the caller took
// in one checked read.
[[gnu::always_inline]] inline uint32_t be32_at(const uint8_t* words, std::size_t index) {
    return platform::byte_order_detail::decode_be<uint32_t>(words + 4 * index);
}

// Walks a payload front to back; a read that would pass the end yields
// nothing, and the caller names the damage.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> payload) : in_(payload) {}

    std::size_t remaining() const { return in_.remaining(); }
    std::optional<std::span<const uint8_t>> take(uint64_t n) {
        if (n > remaining()) return std::nullopt;
        return *in_.raw(static_cast<std::size_t>(n));
    }
    // The page format's lengths and counts: u32 big-endian.
    std::optional<uint32_t> be32() {
        const auto bytes = take(4);
        if (!bytes) return std::nullopt;
        return platform::load_be<uint32_t>(*bytes);
    }
    std::span<const uint8_t> rest() { return *take(remaining()); }

private:
    platform::BinaryReader in_;
};

// A page's layouts once every length, offset and index in them has been
// checked against the payload and the row count: the output forms are built
// from these without further checks.
struct FixedSlots {
    std::span<const uint8_t> slots;  // rows * width bytes
    std::size_t width;
    std::span<const uint8_t> rest;  // after the slots: an embedding page's trailer
};
// The offsets stay in the payload, read in place: a page's rows + 1 words
// are checked once and not copied into a list the output form copies again.
struct VariableSlots {
    std::span<const uint8_t> offset_words;  // rows + 1, from 0, never falling, within `data`
    std::span<const uint8_t> data;
};
// The indexes stay in the payload too, read in place as the offsets are.
struct DictionarySlots {
    std::span<const uint8_t> index_words;  // a big-endian u32 per row at least; a valid row's is within `entries`
    std::vector<std::span<const uint8_t>> entries;

    std::span<const uint8_t> entry_of(std::size_t row) const { return entries[be32_at(index_words.data(), row)]; }
};
struct DeltaSlots {
    std::vector<int64_t> values;  // one running sum per row
};

struct CheckedPage {
    std::span<const uint8_t> validity;
    bool little_endian;
    std::variant<FixedSlots, VariableSlots, DictionarySlots, DeltaSlots> layout;
};

bool is_dictionary(uint8_t algo) { return algo == 2 || algo == 5; }
bool is_delta(uint8_t algo) { return algo == 3 || algo == 6; }
bool is_delta_type(TypeKind kind) { return kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos; }
bool has_native_form(const TypeId& type) {
    return native_kind_of(type) != NativeKind::Bytes || is_variable(type.kind());
}

// The payload, inflated into `room` (which it points into).
Result<std::span<const uint8_t>> inflate(const TypeId& type, uint8_t algo, std::span<const uint8_t> body,
                                         uint64_t rows, std::vector<uint8_t>& room) {
    const uint64_t limit = page_limit(type, rows, algo);
    auto produced = algo <= 3 ? decompress_zstd_page(body, limit, room) : decompress_lz4_page(body, limit, room);
    if (!produced) return fail(std::move(produced.error()));
    return std::span<const uint8_t>(room).first(*produced);
}

PageResult<std::span<const uint8_t>> read_validity(PayloadReader& in, Form form) {
    const bool values = form == Form::Values;
    const auto len = in.be32();
    if (!len) return refuse(values ? "page too short for header" : "page validity header");
    const auto bits = in.take(*len);
    if (!bits) return refuse(values ? "page validity out of range" : "page validity range");
    return *bits;
}

// Every valid row's index among [check_from, check_to) is checked; the
// whole page's reader checks them all.
PageResult<CheckedPage> read_dictionary_page(PayloadReader& in, uint64_t rows, uint64_t check_from,
                                             uint64_t check_to) {
    const auto truncated = [] { return refuse("dict payload truncated"); };
    const auto validity_len = in.be32();
    if (!validity_len) return truncated();
    const auto validity = in.take(*validity_len);
    if (!validity) return truncated();
    const auto index_count = in.be32();
    if (!index_count) return truncated();
    const auto index_bytes = in.take(uint64_t{*index_count} * 4);
    if (!index_bytes) return truncated();
    const auto entry_count = in.be32();
    // Each entry takes at least its 4-byte length, which bounds the reservation.
    if (!entry_count || uint64_t{*entry_count} * 4 > in.remaining()) return truncated();
    DictionarySlots d;
    d.entries.reserve(*entry_count);
    for (uint32_t i = 0; i < *entry_count; ++i) {
        const auto len = in.be32();
        if (!len) return truncated();
        const auto entry = in.take(*len);
        if (!entry) return truncated();
        d.entries.push_back(*entry);
    }
    // Every row has an index; a page with fewer would shift the rows after it.
    if (*index_count < rows) return refuse("dict index_count < n");
    // Every valid row's index is checked in one pass, with no branch a row:
    // the refusal is the same whichever row holds the bad one.
    const uint8_t* words = index_bytes->data();
    const std::size_t entries = d.entries.size();
    bool out_of_range = false;
    for (auto i = static_cast<std::size_t>(check_from); i < check_to; ++i) {
        out_of_range |= validity_bit(*validity, i) & (be32_at(words, i) >= entries);
    }
    if (out_of_range) return refuse("dict index out of range");
    d.index_words = *index_bytes;
    return CheckedPage{*validity, false, std::move(d)};
}

PageResult<CheckedPage> read_delta_page(PayloadReader& in, bool little_endian, uint64_t rows) {
    // Delta pages have always had the native form's texts on both paths.
    auto validity = read_validity(in, Form::Native);
    if (!validity) return tl::unexpected(std::move(validity.error()));
    const auto words = rows < UINT64_MAX / 8 ? in.take(rows * 8) : std::nullopt;
    if (!words) return refuse("int64 payload truncated");
    DeltaSlots d;
    d.values.reserve(static_cast<std::size_t>(rows));
    uint64_t sum = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        sum += ordered64_at(words->data(), i, little_endian);
        d.values.push_back(static_cast<int64_t>(sum));
    }
    return CheckedPage{*validity, little_endian, std::move(d)};
}

// The offsets [from, to] of the n + 1 of a variable-width page, checked to
// start at 0 (the first of them), never fall and stay within the bytes after
// them; crafted offsets are refused here rather than trusted by later
// readers. Offsets that never fall stay within the bytes when the last does,
// so the walk checks only that none falls, without a branch per row.
bool offsets_hold(std::span<const uint8_t> words, uint64_t from, uint64_t to, uint64_t available,
                  bool little_endian) {
    const uint8_t* at = words.data();
    uint64_t previous = ordered64_at(at, static_cast<std::size_t>(from), little_endian);
    bool falls = from == 0 && previous != 0;
    for (auto i = static_cast<std::size_t>(from) + 1; i <= to; ++i) {
        const uint64_t offset = ordered64_at(at, i, little_endian);
        falls |= offset < previous;
        previous = offset;
    }
    return !falls && previous <= available;
}

PageResult<std::span<const uint8_t>> read_offsets(PayloadReader& in, bool little_endian, uint64_t rows,
                                                  const char* truncated_text) {
    const auto words = rows < UINT64_MAX / 8 ? in.take((rows + 1) * 8) : std::nullopt;
    if (!words) return refuse(truncated_text);
    if (!offsets_hold(*words, 0, rows, in.remaining(), little_endian)) return refuse("bytes offsets out of range");
    return *words;
}

// The `index`th checked offset of a variable-width page.
uint64_t offset_at(const VariableSlots& slots, std::size_t index, bool little_endian) {
    return ordered64_at(slots.offset_words.data(), index, little_endian);
}

// Where fixed-width slots run short: the values form names whether the first
// row without a whole slot is null, the native form names the column's kind.
const char* slots_truncated(const TypeId& type, std::span<const uint8_t> validity, uint64_t first_short_row,
                            Form form) {
    if (form == Form::Values) {
        return validity_bit(validity, first_short_row) ? "payload truncated" : "payload truncated at null";
    }
    switch (native_kind_of(type)) {
        case NativeKind::Bool: return "bool payload truncated";
        case NativeKind::Float64: return "u64 payload truncated";
        default: return "int64 payload truncated";
    }
}

PageResult<CheckedPage> read_plain_page(PayloadReader& in, const TypeId& type, bool little_endian, uint64_t rows,
                                        Form form) {
    if (form == Form::Values && !has_page_layout(type.kind())) {
        return unsupported_type(
            Error::schema(fmt::format("decoding for type {} not implemented yet", type.debug())));
    }
    auto validity = read_validity(in, form);
    if (!validity) return tl::unexpected(std::move(validity.error()));
    if (form == Form::Native && !has_native_form(type)) {
        return unsupported_type(invalid(fmt::format("decode_page_native: unsupported ty {}", type.debug())));
    }
    if (is_variable(type.kind())) {
        auto offsets = read_offsets(in, little_endian, rows,
                                    form == Form::Values ? "payload truncated" : "bytes offsets truncated");
        if (!offsets) return tl::unexpected(std::move(offsets.error()));
        return CheckedPage{*validity, little_endian, VariableSlots{std::move(*offsets), in.rest()}};
    }
    const std::size_t width = fixed_width(type);
    if (width != 0 && rows > in.remaining() / width) {
        return refuse(slots_truncated(type, *validity, in.remaining() / width, form));
    }
    const auto slots = in.take(rows * width);
    return CheckedPage{*validity, little_endian, FixedSlots{*slots, width, in.rest()}};
}

std::atomic<std::uint64_t> decoded_pages{0};

// Checks `page` for `rows` rows. A compressed page's payload is inflated
// into `inflated`, which the result points into; its bytes past the payload
// are left as they were.
PageResult<CheckedPage> read_page(const TypeId& type, std::span<const uint8_t> page, uint64_t rows, Form form,
                                  std::vector<uint8_t>& inflated) {
    decoded_pages.fetch_add(1, std::memory_order_relaxed);
    if (page.empty()) return refuse("empty page");
    const uint8_t algo = page[0] & static_cast<uint8_t>(~kPageLittleEndianFlag);
    if (algo > kPageAlgoMax) {
        return refuse(form == Form::Native
                          ? fmt::format("decode_page_native: unsupported algo {} for ty {}", page[0], type.debug())
                          : fmt::format("unknown page algo {}", algo));
    }
    const bool little_endian = (page[0] & kPageLittleEndianFlag) != 0;
    std::span<const uint8_t> payload = page.subspan(1);
    if (algo != kPageAlgoPlain) {
        auto body = inflate(type, algo, payload, rows, inflated);
        if (!body) return tl::unexpected(unreadable(std::move(body.error())));
        payload = *body;
    }
    PayloadReader in(payload);
    if (is_dictionary(algo)) {
        if (!is_variable(type.kind())) {
            return refuse(form == Form::Native
                              ? fmt::format("decode_page_native: dict algo {} only valid for variable bytes, got {}",
                                            algo, type.debug())
                              : fmt::format("dict page not valid for {}", type.debug()));
        }
        return read_dictionary_page(in, rows, 0, rows);
    }
    if (is_delta(algo)) {
        if (!is_delta_type(type.kind())) {
            return refuse(form == Form::Native
                              ? fmt::format("decode_page_native: delta algo {} only valid for Int64, got {}", algo,
                                            type.debug())
                              : fmt::format("delta page not valid for {}", type.debug()));
        }
        return read_delta_page(in, little_endian, rows);
    }
    return read_plain_page(in, type, little_endian, rows, form);
}

// ---- the two output forms ----

Value read_fixed(FieldReader& in, const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return Value::boolean(in.raw(1)[0] != 0);
        case TypeKind::Int32:
        case TypeKind::UInt32:
        case TypeKind::Date32: return Value::int64(static_cast<int32_t>(in.ordered32()));
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64: return Value::int64(static_cast<int64_t>(in.ordered64()));
        case TypeKind::Float64: return Value::float64(std::bit_cast<double>(in.ordered64()));
        case TypeKind::Interval: {
            Interval i;
            i.months = static_cast<int64_t>(in.be64());
            i.days = static_cast<int32_t>(in.be32());
            i.nanos = static_cast<int64_t>(in.be64());
            return Value::interval(i);
        }
        case TypeKind::Uuid: {
            Uuid u;
            const auto bytes = in.raw(16);
            std::copy(bytes.begin(), bytes.end(), u.begin());
            return Value::uuid(u);
        }
        case TypeKind::Decimal128: {
            const uint64_t high = in.be64();
            const uint64_t low = in.be64();
            return Value::decimal(static_cast<Int128>((static_cast<platform::uint128>(high) << 64) | low));
        }
        default: {  // Embedding
            std::vector<float> components;
            components.reserve(type.dim());
            for (uint32_t i = 0; i < type.dim(); ++i) {
                components.push_back(std::bit_cast<float>(in.be32()));
            }
            return Value::embedding(std::move(components));
        }
    }
}

Value variable_value(const TypeId& type, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    return type.kind() == TypeKind::Json ? Value::json(std::move(copy)) : Value::bytes(std::move(copy));
}

Result<std::vector<Value>> values_of(const TypeId& type, const CheckedPage& page, uint64_t rows) {
    const auto n = static_cast<std::size_t>(rows);
    std::vector<Value> out;
    const auto valid = [&](std::size_t row) { return validity_bit(page.validity, row); };
    std::visit(platform::Overloaded{
                   [&](const FixedSlots& s) {
                       // A zero-width slot does not bound the row count.
                       if (s.width != 0) out.reserve(n);
                       FieldReader in(s.slots, page.little_endian);
                       for (std::size_t i = 0; i < n; ++i) {
                           if (valid(i)) {
                               out.push_back(read_fixed(in, type));
                           } else {
                               in.raw(s.width);
                               out.emplace_back();
                           }
                       }
                   },
                   [&](const VariableSlots& s) {
                       out.reserve(n);
                       for (std::size_t i = 0; i < n; ++i) {
                           const uint64_t begin = offset_at(s, i, page.little_endian);
                           const auto bytes = s.data.subspan(begin, offset_at(s, i + 1, page.little_endian) - begin);
                           out.push_back(valid(i) ? variable_value(type, bytes) : Value::null());
                       }
                   },
                   [&](const DictionarySlots& s) {
                       out.reserve(n);
                       for (std::size_t i = 0; i < n; ++i) {
                           out.push_back(valid(i) ? variable_value(type, s.entry_of(i)) : Value::null());
                       }
                   },
                   [&](const DeltaSlots& s) {
                       out.reserve(n);
                       for (std::size_t i = 0; i < n; ++i) {
                           out.push_back(valid(i) ? Value::int64(s.values[i]) : Value::null());
                       }
                   }},
               page.layout);
    if (const auto* fixed = std::get_if<FixedSlots>(&page.layout); fixed && type.kind() == TypeKind::Embedding) {
        if (auto applied = apply_embedding_trailer(out, fixed->rest); !applied) return fail(std::move(applied.error()));
    }
    return out;
}

// The `n` checked 64-bit slots of `words` as values, appended into room
// reserved once: no zeroed vector is written over.
template <class T>
std::vector<T> words_as(std::span<const uint8_t> words, std::size_t n, bool little_endian) {
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::bit_cast<T>(ordered64_at(words.data(), i, little_endian)));
    return out;
}

// The `n` rows of a checked dictionary page from its row `from` on as bytes
// cells, `validity` theirs (its bit i the row from + i's). The offsets
// first, the values' total with them: the values are then copied into room
// of their exact size, grown never. A total past the limit is refused at
// the row that passes it.
Result<NativeColumn> dictionary_native(const DictionarySlots& s, std::vector<uint8_t> validity, std::size_t n,
                                       std::size_t from = 0) {
    std::vector<uint32_t> offsets(n + 1);
    uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (validity_bit(validity, i)) {
            total += s.entry_of(from + i).size();
            if (total > kNativeBytesLimit) return fail(native_bytes_limit_error(total));
        }
        offsets[i + 1] = static_cast<uint32_t>(total);
    }
    std::vector<uint8_t> values(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < n; ++i) {
        if (offsets[i + 1] == offsets[i]) continue;
        const auto entry = s.entry_of(from + i);
        std::memcpy(values.data() + offsets[i], entry.data(), entry.size());
    }
    NativeBytes c;
    c.offsets = std::move(offsets);
    c.values = std::move(values);
    c.validity = std::move(validity);
    return NativeColumn(std::move(c));
}

// The validity of the page's `n` rows from its row `from` on, its bit i the
// row from + i's and its bits past them cleared; a row past the bitmap's
// bytes reads as null, as validity_bit reads it.
std::vector<uint8_t> rows_validity(std::span<const uint8_t> bits, std::size_t from, std::size_t n) {
    if (from == 0) {
        std::vector<uint8_t> validity(
            bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(std::min(bits.size(), validity_len(n))));
        if (n % 8 != 0 && validity.size() == validity_len(n)) {
            validity.back() &= static_cast<uint8_t>((1u << (n % 8)) - 1);
        }
        return validity;
    }
    std::vector<uint8_t> validity(validity_len(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (validity_bit(bits, from + i)) validity[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return validity;
}

// The type has a native form: the reader refused every other type.
Result<NativeColumn> native_of(const TypeId& type, CheckedPage page, uint64_t rows) {
    const auto n = static_cast<std::size_t>(rows);
    std::vector<uint8_t> validity(page.validity.begin(), page.validity.end());
    return std::visit(
        platform::Overloaded{
            [&](const FixedSlots& s) -> Result<NativeColumn> {
                FieldReader in(s.slots, page.little_endian);
                switch (native_kind_of(type)) {
                    case NativeKind::Bool: {
                        const auto data = in.raw(n);
                        return NativeColumn(NativeBool{{data.begin(), data.end()}, std::move(validity)});
                    }
                    case NativeKind::Int64:
                        return NativeColumn(
                            NativeInt64{words_as<int64_t>(in.raw(n * 8), n, page.little_endian), std::move(validity)});
                    case NativeKind::Float64:
                        return NativeColumn(
                            NativeFloat64{words_as<double>(in.raw(n * 8), n, page.little_endian), std::move(validity)});
                    case NativeKind::Bytes: break;
                }
                platform::invariant_failed(fmt::format("fixed-width page slots for {}", type.debug()));
            },
            [&](const VariableSlots& s) -> Result<NativeColumn> {
                if (s.data.size() > kNativeBytesLimit) return fail(native_bytes_limit_error(s.data.size()));
                // Every offset is within the data, so each fits 32 bits.
                std::vector<uint32_t> offsets(n + 1);
                for (std::size_t i = 0; i <= n; ++i) {
                    offsets[i] = static_cast<uint32_t>(offset_at(s, i, page.little_endian));
                }
                NativeBytes c;
                c.offsets = std::move(offsets);
                c.values.assign(s.data.begin(), s.data.end());
                c.validity = std::move(validity);
                return NativeColumn(std::move(c));
            },
            [&](const DictionarySlots& s) -> Result<NativeColumn> {
                return dictionary_native(s, std::move(validity), n);
            },
            [&](DeltaSlots& s) -> Result<NativeColumn> {
                return NativeColumn(NativeInt64{std::move(s.values), std::move(validity)});
            }},
        page.layout);
}

// The rows of a page's index words, or offsets, of `width` bytes each from
// `at` (a row's word at at + width * row, `words` of them) that lie wholly
// in the payload's bytes [lo, hi): the first and one past the last.
std::pair<uint64_t, uint64_t> words_within(uint64_t at, uint64_t width, uint64_t words, uint64_t lo, uint64_t hi) {
    const uint64_t first = lo <= at ? 0 : (lo - at + width - 1) / width;
    const uint64_t end = hi <= at ? 0 : std::min(words, (hi - at) / width);
    return {first, std::max(first, end)};
}

// The validity bytes of rows [first, end) from the payload's byte 4 on, no
// further than `slots_at` (a row past the bitmap reads as null).
std::pair<uint64_t, uint64_t> validity_bytes(uint64_t first, uint64_t end, uint64_t slots_at) {
    return {std::min(slots_at, 4 + first / 8), std::min(slots_at, 4 + validity_len(static_cast<std::size_t>(end)))};
}

// The rows [from, to) of a zstd dictionary page of variable-width cells.
// Its entries follow every row's index, so they are inflated, and checked as
// read_page checks them, whole; of the indexes only the frames holding the
// rows', each valid row's index in them checked as read_page checks it (of a
// page of one frame, every index: all of them come out before the entries).
// Only those rows' cells are built. None for any fault, as below.
std::optional<NativeColumn> dictionary_part(const TypeId& type, std::span<const uint8_t> page, uint64_t rows,
                                            uint64_t from, uint64_t to) {
    if (!is_variable(type.kind())) return std::nullopt;
    FrameRoom& room = frame_scratch();
    const InflateScratchReleased released(room);
    ZstdPageParts in(page.subspan(1), page_limit(type, rows, kPageAlgoZstdDict), room);
    decoded_pages.fetch_add(1, std::memory_order_relaxed);
    if (!in.reach(0, 4)) return std::nullopt;
    const std::span<const uint8_t> payload = in.payload();
    const uint64_t count_at = 4 + uint64_t{platform::load_be<uint32_t>(payload.first(4))};
    if (!in.reach(count_at, count_at + 4)) return std::nullopt;
    const uint64_t count = platform::load_be<uint32_t>(payload.subspan(static_cast<std::size_t>(count_at), 4));
    const uint64_t index_at = count_at + 4;
    const uint64_t entries_at = index_at + 4 * count;
    if (count < rows || !in.reach(entries_at, in.stated())) return std::nullopt;
    if (!in.reach(index_at + 4 * from, index_at + 4 * to)) return std::nullopt;
    const auto [lo, hi] = in.out_around(index_at + 4 * from, index_at + 4 * to);
    const auto [check_from, check_to] = words_within(index_at, 4, rows, lo, hi);
    const auto [bits_from, bits_to] = validity_bytes(check_from, check_to, count_at);
    if (!in.reach(bits_from, bits_to)) return std::nullopt;
    PayloadReader reader(payload);
    auto checked = read_dictionary_page(reader, rows, check_from, check_to);
    if (!checked) return std::nullopt;
    const auto& slots = std::get<DictionarySlots>(checked->layout);
    const auto first = static_cast<std::size_t>(from);
    const auto n = static_cast<std::size_t>(to - from);
    auto column = dictionary_native(slots, rows_validity(checked->validity, first, n), n, first);
    if (!column) return std::nullopt;
    return std::move(*column);
}

// The rows [from, to) of a plain zstd page whose layout puts the bytes of
// each row apart (fixed-width Bool, Int64 and Float64 slots; variable-width
// offsets, then the bytes): only the frames holding those rows' bytes are
// inflated, and of a page of one frame its payload only as far as them. The
// validity and, for variable-width cells, every offset inflated are read and
// checked as read_page checks them (of a page of one frame, every offset
// when the rows hold any bytes: all of them come out before the bytes); the
// frames must state a size that holds every row's slots or offsets. None for
// any other page, and for any fault: the whole page is then decoded, which
// refuses it as ever.
std::optional<NativeColumn> native_part(const TypeId& type, std::span<const uint8_t> page, uint64_t rows,
                                        uint64_t from, uint64_t to) {
    if (page.empty() || from >= to || to > rows || (from == 0 && to == rows) || rows >= UINT64_MAX / 16) {
        return std::nullopt;
    }
    const uint8_t algo = page[0] & static_cast<uint8_t>(~kPageLittleEndianFlag);
    if (algo == kPageAlgoZstdDict) return dictionary_part(type, page, rows, from, to);
    if (algo != kPageAlgoZstdPlain) return std::nullopt;
    const bool little_endian = (page[0] & kPageLittleEndianFlag) != 0;
    const bool variable = is_variable(type.kind());
    const NativeKind kind = native_kind_of(type);
    const std::size_t width = variable ? 0 : fixed_width(type);
    if (!variable && !(kind == NativeKind::Bool && width == 1) &&
        !((kind == NativeKind::Int64 || kind == NativeKind::Float64) && width == 8 && has_page_layout(type.kind()))) {
        return std::nullopt;
    }
    FrameRoom& room = frame_scratch();
    const InflateScratchReleased released(room);
    ZstdPageParts in(page.subspan(1), page_limit(type, rows, algo), room);
    if (!in.reach(0, 4)) return std::nullopt;
    const std::span<const uint8_t> payload = in.payload();
    const uint64_t slots_at = 4 + uint64_t{platform::load_be<uint32_t>(payload.first(4))};
    // The slots, or offsets, of every row, as the whole page must hold them;
    // the page of fixed-width slots holds nothing after them, so its frames
    // must state exactly its size.
    const uint64_t row_bytes = variable ? (rows + 1) * 8 : rows * width;
    const uint64_t rest_at = slots_at + row_bytes;
    if (variable ? in.stated() < rest_at : in.stated() != rest_at) return std::nullopt;
    const auto first = static_cast<std::size_t>(from);
    const auto n = static_cast<std::size_t>(to - from);
    const auto [bits_from, bits_to] = validity_bytes(from, to, slots_at);
    if (!in.reach(bits_from, bits_to)) return std::nullopt;
    const auto bits = payload.subspan(4, static_cast<std::size_t>(slots_at - 4));
    if (!variable) {
        const uint64_t at = slots_at + from * width;
        if (!in.reach(at, at + n * width)) return std::nullopt;
        std::vector<uint8_t> validity = rows_validity(bits, first, n);
        const auto slots = payload.subspan(static_cast<std::size_t>(at), n * width);
        if (kind == NativeKind::Bool) return NativeColumn(NativeBool{{slots.begin(), slots.end()}, std::move(validity)});
        if (kind == NativeKind::Int64) {
            return NativeColumn(NativeInt64{words_as<int64_t>(slots, n, little_endian), std::move(validity)});
        }
        return NativeColumn(NativeFloat64{words_as<double>(slots, n, little_endian), std::move(validity)});
    }
    // The rows' offsets, then their bytes; then every offset inflated checked
    // against the bytes the frames state after them.
    const uint64_t words_at = slots_at + 8 * from;
    if (!in.reach(words_at, words_at + 8 * (n + 1))) return std::nullopt;
    const VariableSlots offsets{payload.subspan(static_cast<std::size_t>(slots_at), (rows + 1) * 8), {}};
    const uint64_t available = in.stated() - rest_at;
    const uint64_t begin = offset_at(offsets, first, little_endian);
    const uint64_t end = offset_at(offsets, first + n, little_endian);
    if (begin > end || end > available || end - begin > kNativeBytesLimit) return std::nullopt;
    if (!in.reach(rest_at + begin, rest_at + end)) return std::nullopt;
    const auto [lo, hi] = in.out_around(words_at, words_at + 8 * (n + 1));
    const auto [check_from, check_end] = words_within(slots_at, 8, rows + 1, lo, hi);
    if (!offsets_hold(offsets.offset_words, check_from, check_end - 1, available, little_endian)) return std::nullopt;
    std::vector<uint32_t> ends(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        ends[i] = static_cast<uint32_t>(offset_at(offsets, first + i, little_endian) - begin);
    }
    const auto data = payload.subspan(static_cast<std::size_t>(rest_at + begin), static_cast<std::size_t>(end - begin));
    NativeBytes c;
    c.offsets = std::move(ends);
    c.values.assign(data.begin(), data.end());
    c.validity = rows_validity(bits, first, n);
    return NativeColumn(std::move(c));
}

// A page of `rows` rows whose payload `build(offset, out)` writes into `out`
// from `offset` on: stored as built under kCodecHintNone, compressed
// otherwise, framed as `framing` says.
template <class Build>
Result<std::vector<uint8_t>> page_built(const TypeId& type, std::size_t rows, uint8_t codec_hint, bool dictionary,
                                        PageFraming framing, const Build& build) {
    std::vector<uint8_t> page;
    if (codec_hint == kCodecHintNone) {
        if (auto built = build(1, page); !built) return fail(std::move(built.error()));
        page[0] = kPageAlgoPlain;
        return page;
    }
    std::vector<uint8_t>& payload = payload_scratch();
    if (auto built = build(0, payload); !built) return fail(std::move(built.error()));
    if (payload.size() > kMaxPagePayload) {
        return fail(Error::resource_limit_exceeded("column page bytes", payload.size(), kMaxPagePayload));
    }
    const uint8_t algo = dictionary ? kPageAlgoZstdDict : kPageAlgoZstdPlain;
    // A generated-embedding trailer can push a page past what its reader
    // accepts; such a page would be unreadable, so it is refused here.
    const uint64_t limit = page_limit(type, rows, algo);
    if (payload.size() > limit) {
        return fail(Error::resource_limit_exceeded("embedding page bytes", payload.size(), limit));
    }
    // With PointReadFrames a payload longer than a frame is written as
    // frames of kZstdFrameBytes back to back, so that a reader of a few rows
    // inflates only the frames holding theirs. Compressed into scratch, then
    // copied into a page of its exact size: a page kept until the run is
    // assembled holds no spare capacity.
    const std::span<const uint8_t> whole(payload);
    const std::size_t frame_bytes = framing == PageFraming::PointReadFrames ? kZstdFrameBytes : whole.size();
    const std::size_t frames =
        whole.size() <= frame_bytes ? 1 : (whole.size() + frame_bytes - 1) / frame_bytes;
    const auto chunk = [&](std::size_t i) {
        return whole.subspan(i * frame_bytes, std::min(frame_bytes, whole.size() - i * frame_bytes));
    };
    std::size_t bound = 0;
    for (std::size_t i = 0; i < frames; ++i) bound += zstd_frame_bound(chunk(i).size());
    FrameRoom& room = frame_scratch();
    const std::span<uint8_t> out = room.at_least(bound);
    std::size_t written = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        auto frame = write_zstd_frame(chunk(i), out.subspan(written),
                                      i == 0 ? ZstdFrameStart::PayloadStart : ZstdFrameStart::WithinPayload);
        if (!frame) return fail(std::move(frame.error()));
        written += *frame;
    }
    page.reserve(written + 1);
    page.push_back(algo);
    page.insert(page.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    release_large_scratch(payload);
    release_large_scratch(room);
    return page;
}

}  // namespace

std::uint64_t decoded_page_count() { return decoded_pages.load(std::memory_order_relaxed); }

Result<std::vector<uint8_t>> encode_page_refs(const TypeId& type, std::span<const Value* const> values,
                                              uint8_t codec_hint, PageFraming framing) {
    if (!has_page_layout(type.kind())) {
        return fail(Error::schema(fmt::format("encoding for type {} not implemented yet", type.debug())));
    }
    const bool dictionary = codec_hint == kCodecHintDictionary &&
                            (type.kind() == TypeKind::Bytes || type.kind() == TypeKind::Enum);
    const auto build = [&](std::size_t offset, std::vector<uint8_t>& out) -> Result<void> {
        if (dictionary) {
            dictionary_payload(values, offset, out);
            return {};
        }
        return plain_payload(type, values, offset, out);
    };
    return page_built(type, values.size(), codec_hint, dictionary, framing, build);
}

Result<std::vector<uint8_t>> encode_bytes_page(const TypeId& type, std::span<const std::span<const uint8_t>> cells,
                                               uint8_t codec_hint, PageFraming framing) {
    if (type.kind() != TypeKind::Bytes) platform::invariant_failed("a page of bytes read in place is a byte-string page");
    const auto is_null = [cells](std::size_t i) { return cells[i].data() == nullptr; };
    const bool dictionary = codec_hint == kCodecHintDictionary;
    const auto build = [&](std::size_t offset, std::vector<uint8_t>& out) -> Result<void> {
        if (dictionary) {
            // Each row's bytes are its own: no two rows share a cell.
            dictionary_payload_of(
                cells.size(),
                [cells](std::size_t i) -> std::optional<std::span<const uint8_t>> {
                    if (cells[i].data() == nullptr) return std::nullopt;
                    return cells[i];
                },
                [](std::size_t) { return false; }, is_null, offset, out);
            return {};
        }
        return variable_payload(cells.size(), is_null, [cells](std::size_t i) { return cells[i]; }, offset, out);
    };
    return page_built(type, cells.size(), codec_hint, dictionary, framing, build);
}

bool has_words_page(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date64:
        case TypeKind::Time64:
        case TypeKind::Float64: return true;
        default: return false;
    }
}

Result<std::vector<uint8_t>> encode_words_page(const TypeId& type, std::span<const uint64_t> bits,
                                               std::span<const uint8_t> present, uint8_t codec_hint,
                                               PageFraming framing) {
    if (!has_words_page(type) || bits.size() != present.size()) {
        platform::invariant_failed("a page of words is a page of 64-bit slots, a presence a slot");
    }
    // As plain_payload lays out its values: validity, then every slot, a
    // null's zeroed.
    const auto build = [&](std::size_t offset, std::vector<uint8_t>& out) -> Result<void> {
        const std::size_t n = bits.size();
        out.resize(offset + 4 + validity_len(n) + 8 * n);
        SlotWriter at(out.data() + offset);
        put_validity_of(at, n, [present](std::size_t i) { return present[i] == 0; });
        for (std::size_t i = 0; i < n; ++i) {
            if (present[i] == 0) {
                at.zeros(8);
            } else {
                at.be64(bits[i]);
            }
        }
        return {};
    };
    return page_built(type, bits.size(), codec_hint, false, framing, build);
}

void keep_page_scratch(bool keep) { t_scratch_kept = keep; }

Result<std::vector<uint8_t>> encode_page(const TypeId& type, std::span<const Value> values, uint8_t codec_hint,
                                         PageFraming framing) {
    std::vector<const Value*> refs;
    refs.reserve(values.size());
    for (const Value& v : values) refs.push_back(&v);
    return encode_page_refs(type, refs, codec_hint, framing);
}

Result<std::vector<Value>> decode_page_values(const TypeId& type, std::span<const uint8_t> page, uint64_t rows) {
    std::vector<uint8_t>& inflated = inflate_scratch();
    auto checked = read_page(type, page, rows, Form::Values, inflated);
    if (!checked) {
        release_large_scratch(inflated);
        return fail(std::move(checked.error().error));
    }
    auto values = values_of(type, *checked, rows);
    release_large_scratch(inflated);
    return values;
}

PageResult<NativeColumn> decode_page_native_detailed(const TypeId& type, std::span<const uint8_t> page,
                                                     uint64_t rows) {
    std::vector<uint8_t>& inflated = inflate_scratch();
    auto checked = read_page(type, page, rows, Form::Native, inflated);
    if (!checked) {
        release_large_scratch(inflated);
        return tl::unexpected(std::move(checked.error()));
    }
    auto column = native_of(type, std::move(*checked), rows);
    release_large_scratch(inflated);
    if (!column) return tl::unexpected(unreadable(std::move(column.error())));
    return std::move(*column);
}

Result<NativeColumn> decode_page_native(const TypeId& type, std::span<const uint8_t> page, uint64_t rows) {
    return decode_page_native_detailed(type, page, rows).map_error([](PageDecodeError e) {
        return std::move(e.error);
    });
}

Result<NativePagePart> decode_page_native_part(const TypeId& type, std::span<const uint8_t> page, uint64_t rows,
                                               uint64_t from, uint64_t to) {
    if (std::optional<NativeColumn> part = native_part(type, page, rows, from, to)) {
        return NativePagePart{from, std::move(*part)};
    }
    auto whole = decode_page_native(type, page, rows);
    if (!whole) return fail(std::move(whole.error()));
    return NativePagePart{0, std::move(*whole)};
}

}  // namespace rerazuder::core

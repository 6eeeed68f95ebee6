#pragma once

// The compact binary record encoding of the engine's files: fixed-width
// little-endian integers, a u64 length before every string, byte string and
// sequence, an enumeration's variant number as u32 followed by its fields, an
// optional as a marker byte 0/1 then the value, a bool as one byte 0 or 1 and
// fixed-size arrays without a length. The layout is persisted: never change it.
//
// Every fixed-width integer the engine puts into or takes out of bytes goes
// through this file, in either byte order: the record writer and reader below
// for sequential fields, load_* and store_* for fields at fixed offsets of
// headers, frames, nonces and keys.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/expected.h"
#include "platform/src/invariant.h"

namespace rerazuder::platform {

__extension__ typedef unsigned __int128 uint128;
__extension__ typedef __int128 int128;

namespace byte_order_detail {

// `v` with its bytes in the opposite order: one instruction for each width.
template <class U>
U byte_swapped(U v) {
    static_assert(std::is_unsigned_v<U> || std::is_same_v<U, uint128>);
    if constexpr (sizeof(U) == 1) return v;
    else if constexpr (sizeof(U) == 2) return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4) return __builtin_bswap32(v);
    else if constexpr (sizeof(U) == 8) return __builtin_bswap64(v);
    else {
        static_assert(sizeof(U) == 16);
        return (static_cast<U>(__builtin_bswap64(static_cast<uint64_t>(v))) << 64) |
               __builtin_bswap64(static_cast<uint64_t>(v >> 64));
    }
}

// The only places that spread an integer over bytes or gather it back. One
// store or load, swapped when the machine's order is the other one: the
// compiler does not always merge a loop's byte stores or loads into one.
template <class U>
void encode_le(uint8_t* at, U v) {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::big) v = byte_swapped(v);
    std::memcpy(at, &v, sizeof(U));
}

template <class U>
void encode_be(uint8_t* at, U v) {
    if constexpr (std::endian::native == std::endian::little) v = byte_swapped(v);
    std::memcpy(at, &v, sizeof(U));
}

template <class U>
U decode_le(const uint8_t* at) {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    U v;
    std::memcpy(&v, at, sizeof(U));
    if constexpr (std::endian::native == std::endian::big) v = byte_swapped(v);
    return v;
}

template <class U>
U decode_be(const uint8_t* at) {
    U v;
    std::memcpy(&v, at, sizeof(U));
    if constexpr (std::endian::native == std::endian::little) v = byte_swapped(v);
    return v;
}

// A field at a fixed offset lies inside its buffer: callers size their
// buffers or check lengths read from files before they get here.
inline void check_field(size_t buffer_size, size_t offset, size_t width) {
    if (offset > buffer_size || buffer_size - offset < width) {
        invariant_failed("fixed-width field lies beyond the end of its buffer");
    }
}

}  // namespace byte_order_detail

// The unsigned integer of `sizeof(U)` bytes at `offset`, least significant
// byte first / most significant byte first. The width is always named
// (load_le<uint32_t>), never taken from an argument's type.
template <class U>
U load_le(std::span<const uint8_t> bytes, size_t offset = 0) {
    byte_order_detail::check_field(bytes.size(), offset, sizeof(U));
    return byte_order_detail::decode_le<U>(bytes.data() + offset);
}

template <class U>
U load_be(std::span<const uint8_t> bytes, size_t offset = 0) {
    byte_order_detail::check_field(bytes.size(), offset, sizeof(U));
    return byte_order_detail::decode_be<U>(bytes.data() + offset);
}

// Writes `value` as `sizeof(U)` bytes at `offset`, least / most significant
// byte first.
template <class U>
void store_le(std::span<uint8_t> bytes, size_t offset, std::type_identity_t<U> value) {
    byte_order_detail::check_field(bytes.size(), offset, sizeof(U));
    byte_order_detail::encode_le<U>(bytes.data() + offset, value);
}

template <class U>
void store_be(std::span<uint8_t> bytes, size_t offset, std::type_identity_t<U> value) {
    byte_order_detail::check_field(bytes.size(), offset, sizeof(U));
    byte_order_detail::encode_be<U>(bytes.data() + offset, value);
}

enum class CodecErrorKind {
    UnexpectedEnd,
    InvalidBool,
    InvalidTag,
    InvalidVariant,
    InvalidUtf8,
    LengthOverflow,
    TrailingBytes,
};

// A decoding failure; `message` is the complete display text.
struct CodecError {
    CodecErrorKind kind;
    std::string message;

    static CodecError unexpected_end();
    static CodecError invalid_bool(uint8_t found);
    // An optional's marker byte other than 0 or 1.
    static CodecError invalid_tag(uint8_t found);
    // An enumeration number at or beyond the enumeration's variant count.
    static CodecError invalid_variant(uint64_t found, uint64_t variant_count);
    // `description` says where the bytes stop being UTF-8 (see
    // describe_invalid_utf8).
    static CodecError invalid_utf8(std::string_view description);
    static CodecError length_overflow();
    static CodecError trailing_bytes();
};

template <class T>
using CodecResult = tl::expected<T, CodecError>;

// Describes the first spot where `bytes` stop being UTF-8 ("invalid utf-8
// sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from
// index 5"), or nothing when all of them are valid.
std::optional<std::string> describe_invalid_utf8(std::span<const uint8_t> bytes);

inline std::span<const uint8_t> as_byte_span(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The fields' put_* calls of every sink that holds bytes, each appended by
// `Out::append(from, n)`: the widths and byte orders are written once, for
// a writer that grows and one that fills room made for it.
template <class Out>
class FieldPuts {
public:
    void put_u8(uint8_t v) { out().append(&v, 1); }
    void put_u16(uint16_t v) { put_le(v); }
    void put_u32(uint32_t v) { put_le(v); }
    void put_u64(uint64_t v) { put_le(v); }
    void put_u128(uint128 v) {
        put_le(static_cast<uint64_t>(v));
        put_le(static_cast<uint64_t>(v >> 64));
    }
    void put_i8(int8_t v) { put_u8(static_cast<uint8_t>(v)); }
    void put_i16(int16_t v) { put_le(static_cast<uint16_t>(v)); }
    void put_i32(int32_t v) { put_le(static_cast<uint32_t>(v)); }
    void put_i64(int64_t v) { put_le(static_cast<uint64_t>(v)); }
    void put_i128(int128 v) { put_u128(static_cast<uint128>(v)); }
    void put_f32(float v) { put_le(std::bit_cast<uint32_t>(v)); }
    void put_f64(double v) { put_le(std::bit_cast<uint64_t>(v)); }
    // Most significant byte first: for bytes that must sort as the numbers
    // do, and for layouts fixed that way by others.
    void put_u16_be(uint16_t v) { put_be(v); }
    void put_u32_be(uint32_t v) { put_be(v); }
    void put_u64_be(uint64_t v) { put_be(v); }
    void put_u128_be(uint128 v) { put_be(v); }
    void put_bool(bool v) { put_u8(v ? 1 : 0); }
    // The length (element count or byte count) that precedes a sequence.
    void put_len(uint64_t n) { put_u64(n); }
    void put_bytes(std::span<const uint8_t> bytes) {
        put_len(bytes.size());
        put_raw(bytes);
    }
    void put_string(std::string_view text) { put_bytes(as_byte_span(text)); }
    // Bytes with no length before them: fixed-size arrays, digests, magics.
    void put_raw(std::span<const uint8_t> bytes) { out().append(bytes.data(), bytes.size()); }
    void put_variant(uint32_t index) { put_u32(index); }
    void put_option_marker(bool present) { put_u8(present ? 1 : 0); }

private:
    Out& out() { return static_cast<Out&>(*this); }

    template <class U>
    void put_le(U v) {
        uint8_t b[sizeof(U)];
        byte_order_detail::encode_le(b, v);
        out().append(b, sizeof(U));
    }

    template <class U>
    void put_be(U v) {
        uint8_t b[sizeof(U)];
        byte_order_detail::encode_be(b, v);
        out().append(b, sizeof(U));
    }
};

// The fields of a record written into room made for exactly its bytes
// (BinaryWriter::put_sized): a field is stored through a cursor of its own,
// with no check of the room and no reload of a buffer's bounds, so that a
// record sized once by a BinarySizer costs its stores alone.
class BinaryRoomWriter : public FieldPuts<BinaryRoomWriter> {
public:
    BinaryRoomWriter(uint8_t* at, size_t n) : at_(at), end_(at + n) {}
    BinaryRoomWriter(const BinaryRoomWriter&) = delete;
    BinaryRoomWriter& operator=(const BinaryRoomWriter&) = delete;

    // The room not written yet.
    size_t left() const { return static_cast<size_t>(end_ - at_); }

private:
    friend class FieldPuts<BinaryRoomWriter>;

    void append(const uint8_t* from, size_t n) {
        assert(n <= left() && "a sized record wrote past its size");
        if (n != 0) std::memcpy(at_, from, n);
        at_ += n;
    }

    uint8_t* at_;
    uint8_t* end_;
};

// Appends encoded fields to an owned buffer. Construct it with the exact size
// computed by a BinarySizer (or use encode_exact) so the buffer never grows.
class BinaryWriter : public FieldPuts<BinaryWriter> {
public:
    BinaryWriter() = default;
    explicit BinaryWriter(size_t exact_capacity) { out_.reserve(exact_capacity); }
    BinaryWriter(const BinaryWriter&) = default;
    BinaryWriter& operator=(const BinaryWriter&) = default;
    // A writer moved from is left empty.
    BinaryWriter(BinaryWriter&& other) noexcept
        : out_(std::move(other.out_)), used_(std::exchange(other.used_, 0)) {}
    BinaryWriter& operator=(BinaryWriter&& other) noexcept {
        if (this != &other) {
            out_ = std::move(other.out_);
            used_ = std::exchange(other.used_, 0);
        }
        return *this;
    }

    // Appends the `n` bytes `write(room)` writes through a BinaryRoomWriter
    // of room made for them at once: the same put_* calls, none checked, for
    // a record whose size a BinarySizer counted from the same calls. Writing
    // other than `n` bytes is an invariant failure.
    template <class Write>
    void put_sized(size_t n, Write&& write) {
        if (out_.size() - used_ < n) [[unlikely]] make_room(n);
        BinaryRoomWriter room(out_.data() + used_, n);
        write(room);
        if (room.left() != 0) invariant_failed("a sized record wrote other than its size");
        used_ += n;
    }

    const std::vector<uint8_t>& bytes() const {
        settle();
        return out_;
    }
    // The bytes written so far, without settling the buffer: for a writer
    // read from several threads while it is not written to.
    std::span<const uint8_t> view() const { return {out_.data(), used_}; }
    size_t size() const { return used_; }
    // What the buffer holds before it grows, the room ahead included.
    size_t capacity() const { return out_.capacity(); }
    std::vector<uint8_t> take() {
        settle();
        used_ = 0;
        return std::move(out_);
    }

private:
    friend class FieldPuts<BinaryWriter>;

    // Zeroed ahead of the fields at most this far: a field is then copied
    // into bytes the buffer already holds, with no append of the vector's
    // own. Short, because a writer read as it is written (bytes()) has its
    // room cut and zeroed again, and a writer reserved large then makes no
    // more of its pages resident than it writes.
    static constexpr size_t kRoomAhead = 256;

    void append(const uint8_t* from, size_t n) {
        if (out_.size() - used_ < n) [[unlikely]] {
            append_past_room(from, n);
            return;
        }
        if (n != 0) std::memcpy(out_.data() + used_, from, n);
        used_ += n;
    }

    [[gnu::noinline]] void append_past_room(const uint8_t* from, size_t n) {
        settle();
        if (n >= kRoomAhead) {
            // Copied once, never zeroed first.
            out_.insert(out_.end(), from, from + n);
            used_ += n;
            return;
        }
        const size_t wanted = used_ + n;
        if (wanted > out_.capacity()) out_.reserve(std::max({wanted, 2 * out_.capacity(), size_t{64}}));
        out_.resize(std::min(out_.capacity(), used_ + kRoomAhead));
        std::memcpy(out_.data() + used_, from, n);
        used_ = wanted;
    }

    // Room for `n` bytes past those written, zeroed, and for as much of
    // kRoomAhead as the buffer holds without growing.
    [[gnu::noinline]] void make_room(size_t n) {
        const size_t wanted = used_ + n;
        if (wanted > out_.capacity()) out_.reserve(std::max({wanted, 2 * out_.capacity(), size_t{64}}));
        out_.resize(std::max(wanted, std::min(out_.capacity(), used_ + kRoomAhead)));
    }

    // The room zeroed ahead cut away: the vector holds exactly the bytes
    // written.
    void settle() const {
        if (out_.size() != used_) out_.resize(used_);
    }

    // Holds the bytes written, the first `used_`, then zeroed room ahead.
    mutable std::vector<uint8_t> out_;
    size_t used_ = 0;
};

// Counts the bytes the same put_* calls would append to a BinaryWriter, so an
// encoder written once against either sink can size its buffer exactly.
class BinarySizer {
public:
    void put_u8(uint8_t) { n_ += 1; }
    void put_u16(uint16_t) { n_ += 2; }
    void put_u32(uint32_t) { n_ += 4; }
    void put_u64(uint64_t) { n_ += 8; }
    void put_u128(uint128) { n_ += 16; }
    void put_i8(int8_t) { n_ += 1; }
    void put_i16(int16_t) { n_ += 2; }
    void put_i32(int32_t) { n_ += 4; }
    void put_i64(int64_t) { n_ += 8; }
    void put_i128(int128) { n_ += 16; }
    void put_f32(float) { n_ += 4; }
    void put_f64(double) { n_ += 8; }
    void put_u16_be(uint16_t) { n_ += 2; }
    void put_u32_be(uint32_t) { n_ += 4; }
    void put_u64_be(uint64_t) { n_ += 8; }
    void put_u128_be(uint128) { n_ += 16; }
    void put_bool(bool) { n_ += 1; }
    void put_len(uint64_t) { n_ += 8; }
    void put_bytes(std::span<const uint8_t> bytes) { n_ += 8 + bytes.size(); }
    void put_string(std::string_view text) { n_ += 8 + text.size(); }
    void put_raw(std::span<const uint8_t> bytes) { n_ += bytes.size(); }
    void put_variant(uint32_t) { n_ += 4; }
    void put_option_marker(bool) { n_ += 1; }

    size_t size() const { return n_; }

private:
    size_t n_ = 0;
};

// Runs `encode(sink)` once against a BinarySizer and once against a writer of
// exactly that capacity; `encode` must be generic over the sink type.
template <class Encode>
std::vector<uint8_t> encode_exact(Encode&& encode) {
    BinarySizer sizer;
    encode(sizer);
    BinaryWriter writer(sizer.size());
    encode(writer);
    assert(writer.size() == sizer.size() && "sizer and writer disagree");
    return writer.take();
}

// Reads encoded fields from a byte span, never past its end. A failed read
// leaves the position where it was.
class BinaryReader;
template <class T, class ReadOne>
CodecResult<std::vector<T>> read_list(BinaryReader& reader, ReadOne&& read_one);
template <class T, class ReadOne>
CodecResult<std::optional<T>> read_option(BinaryReader& reader, ReadOne&& read_one);

class BinaryReader {
public:
    explicit BinaryReader(std::span<const uint8_t> input) : in_(input) {}

    CodecResult<uint8_t> u8() { return get_le<uint8_t>(); }
    CodecResult<uint16_t> u16() { return get_le<uint16_t>(); }
    CodecResult<uint32_t> u32() { return get_le<uint32_t>(); }
    CodecResult<uint64_t> u64() { return get_le<uint64_t>(); }
    CodecResult<uint128> u128();
    CodecResult<int8_t> i8() { return get_le<uint8_t>().map(cast<int8_t>); }
    CodecResult<int16_t> i16() { return get_le<uint16_t>().map(cast<int16_t>); }
    CodecResult<int32_t> i32() { return get_le<uint32_t>().map(cast<int32_t>); }
    CodecResult<int64_t> i64() { return get_le<uint64_t>().map(cast<int64_t>); }
    CodecResult<int128> i128() { return u128().map(cast<int128>); }
    CodecResult<float> f32() {
        return get_le<uint32_t>().map([](uint32_t b) { return std::bit_cast<float>(b); });
    }
    CodecResult<double> f64() {
        return get_le<uint64_t>().map([](uint64_t b) { return std::bit_cast<double>(b); });
    }
    CodecResult<bool> boolean();
    // A sequence's declared length, not yet checked against the input.
    CodecResult<size_t> len();
    // A length-prefixed byte string, as a view into the input.
    CodecResult<std::span<const uint8_t>> bytes();
    // A length-prefixed UTF-8 string, as a view into the input.
    CodecResult<std::string_view> text_view();
    // A length-prefixed UTF-8 string, copied.
    CodecResult<std::string> string() {
        return text_view().map([](std::string_view v) { return std::string(v); });
    }
    // `n` bytes with no length before them.
    CodecResult<std::span<const uint8_t>> raw(size_t n);
    template <size_t N>
    CodecResult<std::array<uint8_t, N>> array() {
        return raw(N).map([](std::span<const uint8_t> s) {
            std::array<uint8_t, N> a;
            std::copy(s.begin(), s.end(), a.begin());
            return a;
        });
    }
    // An enumeration's u32 variant number, checked against its variant count.
    CodecResult<uint32_t> variant(uint32_t variant_count);
    // An optional's marker: true when a value follows.
    CodecResult<bool> option_marker();

    size_t remaining() const { return in_.size() - pos_; }
    size_t position() const { return pos_; }
    // The bytes not read yet, left unread: for a field whose length only its
    // own decoder knows (a varint), read afterwards with raw(n).
    std::span<const uint8_t> rest() const { return in_.subspan(pos_); }
    // Fails with the trailing-bytes error when input is left over.
    CodecResult<void> expect_end() const;

    // Reads a field by its own type into it, so a record reads one line per
    // field: integers of every width, bool, f32, f64, strings and byte arrays.
    // A failed read leaves the field as it was.
    template <class T>
    CodecResult<void> read_into(T& field) {
        auto value = read_plain<T>();
        if (!value) return tl::make_unexpected(std::move(value.error()));
        field = std::move(*value);
        return {};
    }
    // The same by `read`: the field's own reader (`read(*this) ->
    // CodecResult<T>`), or, for a list or an optional field, its element's
    // reader (a counted list, a marked optional).
    template <class T, class Read>
    CodecResult<void> read_into(T& field, Read&& read) {
        CodecResult<T> value = [&]() -> CodecResult<T> {
            if constexpr (std::is_same_v<std::invoke_result_t<Read&, BinaryReader&>, CodecResult<T>>) {
                return read(*this);
            } else if constexpr (std::is_same_v<T, std::vector<typename T::value_type>>) {
                return read_list<typename T::value_type>(*this, read);
            } else {
                static_assert(std::is_same_v<T, std::optional<typename T::value_type>>, "a list, an optional or a reader of T");
                return read_option<typename T::value_type>(*this, read);
            }
        }();
        if (!value) return tl::make_unexpected(std::move(value.error()));
        field = std::move(*value);
        return {};
    }

private:
    template <class T>
    CodecResult<T> read_plain() {
        if constexpr (std::is_same_v<T, bool>) return boolean();
        else if constexpr (std::is_same_v<T, uint8_t>) return u8();
        else if constexpr (std::is_same_v<T, uint16_t>) return u16();
        else if constexpr (std::is_same_v<T, uint32_t>) return u32();
        else if constexpr (std::is_same_v<T, uint64_t>) return u64();
        else if constexpr (std::is_same_v<T, uint128>) return u128();
        else if constexpr (std::is_same_v<T, int8_t>) return i8();
        else if constexpr (std::is_same_v<T, int16_t>) return i16();
        else if constexpr (std::is_same_v<T, int32_t>) return i32();
        else if constexpr (std::is_same_v<T, int64_t>) return i64();
        else if constexpr (std::is_same_v<T, int128>) return i128();
        else if constexpr (std::is_same_v<T, float>) return f32();
        else if constexpr (std::is_same_v<T, double>) return f64();
        else if constexpr (std::is_same_v<T, std::string>) return string();
        else return array<std::tuple_size_v<T>>();
    }

    template <class To>
    static constexpr auto cast = [](auto v) { return static_cast<To>(v); };

    template <class U>
    CodecResult<U> get_le() {
        if (remaining() < sizeof(U)) return tl::make_unexpected(CodecError::unexpected_end());
        const U v = byte_order_detail::decode_le<U>(in_.data() + pos_);
        pos_ += sizeof(U);
        return v;
    }

    std::span<const uint8_t> in_;
    size_t pos_ = 0;
};

// How many elements of T a decoder may reserve ahead of reading them: the
// declared count, capped at 1 MiB worth, because the count may be corrupt.
template <class T>
size_t bounded_reserve_count(uint64_t declared) {
    constexpr uint64_t kCap = (uint64_t{1} << 20) / sizeof(T);
    return static_cast<size_t>(std::min(declared, kCap));
}

// Reads a u64 element count then that many elements with
// `read_one(reader) -> CodecResult<T>`. A count beyond what the input holds
// ends in the unexpected-end error, never in a large allocation.
template <class T, class ReadOne>
CodecResult<std::vector<T>> read_list(BinaryReader& reader, ReadOne&& read_one) {
    auto count = reader.len();
    if (!count) return tl::make_unexpected(count.error());
    std::vector<T> items;
    items.reserve(bounded_reserve_count<T>(*count));
    for (size_t i = 0; i < *count; ++i) {
        CodecResult<T> item = read_one(reader);
        if (!item) return tl::make_unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

// Reads an optional: the marker byte, then the value when it is 1.
template <class T, class ReadOne>
CodecResult<std::optional<T>> read_option(BinaryReader& reader, ReadOne&& read_one) {
    auto present = reader.option_marker();
    if (!present) return tl::make_unexpected(present.error());
    if (!*present) return std::optional<T>();
    CodecResult<T> value = read_one(reader);
    if (!value) return tl::make_unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

}  // namespace rerazuder::platform

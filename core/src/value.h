#pragma once

// The engine's cell value. A value does not carry its column type; the
// variant order is the variant index of the binary form and never changes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/src/generated_embedding_metadata.h"
#include "core/src/error.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class ValueKind : uint8_t {
    Null,
    Bool,
    Int64,
    Float64,
    Bytes,
    Embedding,
    Decimal,
    Interval,
    Uuid,
    Json,
    GeneratedEmbedding,
};

inline constexpr uint32_t kValueKindCount = 11;

struct Interval {
    int64_t months = 0;
    int32_t days = 0;
    int64_t nanos = 0;

    bool operator==(const Interval&) const = default;
};

using Uuid = std::array<uint8_t, 16>;
using Int128 = platform::int128;

class Value {
public:
    // Null.
    Value() = default;
    // Copied kind by kind in line, not by the variant's call through its
    // table of copy functions: the copy of a row is mostly a handful of
    // plain cells.
    Value(const Value& other) : storage_(copy_of(other.storage_)) {}
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value() = default;

    static Value null() { return Value(); }
    static Value boolean(bool v) { return Value(Storage(std::in_place_index<1>, v)); }
    static Value int64(int64_t v) { return Value(Storage(std::in_place_index<2>, v)); }
    static Value float64(double v) { return Value(Storage(std::in_place_index<3>, v)); }
    static Value bytes(std::vector<uint8_t> v) {
        return Value(Storage(std::in_place_index<4>, std::move(v)));
    }
    static Value embedding(std::vector<float> v) {
        return Value(Storage(std::in_place_index<5>, std::move(v)));
    }
    // The unscaled digits; the scale belongs to the column type.
    static Value decimal(Int128 v) { return Value(Storage(std::in_place_index<6>, DecimalWords::of(v))); }
    static Value interval(Interval v) { return Value(Storage(std::in_place_index<7>, v)); }
    static Value uuid(Uuid v) { return Value(Storage(std::in_place_index<8>, v)); }
    // The bytes of a JSON text, kept unchanged.
    static Value json(std::vector<uint8_t> text) {
        return Value(Storage(std::in_place_index<9>, std::move(text)));
    }
    static Value json(std::string_view text);
    static Value generated_embedding(GeneratedEmbeddingValue v);

    ValueKind kind() const { return static_cast<ValueKind>(storage_.index()); }
    bool is_null() const { return kind() == ValueKind::Null; }

    // Payload accessors; calling one for another kind is a programming error
    // (std::bad_variant_access).
    bool as_bool() const { return std::get<1>(storage_); }
    int64_t as_int64() const { return std::get<2>(storage_); }
    double as_float64() const { return std::get<3>(storage_); }
    const std::vector<uint8_t>& as_bytes() const { return std::get<4>(storage_); }
    const std::vector<float>& as_embedding() const { return std::get<5>(storage_); }
    Int128 as_decimal() const { return std::get<6>(storage_).value(); }
    const Interval& as_interval() const { return std::get<7>(storage_); }
    const Uuid& as_uuid() const { return std::get<8>(storage_); }
    const std::vector<uint8_t>& as_json() const { return std::get<9>(storage_); }
    const GeneratedEmbeddingValue& as_generated_embedding() const {
        return *std::get<10>(storage_);
    }

    // Makes this a Bytes value holding [first, last). A value already holding
    // Bytes keeps its buffer, so a row refilled cell by cell allocates only
    // when a value outgrows the one before it.
    void assign_bytes(const uint8_t* first, const uint8_t* last) {
        if (auto* held = std::get_if<4>(&storage_)) {
            held->assign(first, last);
        } else {
            storage_.emplace<4>(first, last);
        }
    }

    // Same kind and equal payloads; floats compare as IEEE numbers, so NaN is
    // unequal to itself and -0.0 equals 0.0.
    friend bool operator==(const Value& a, const Value& b);

    // --- JSON form ---

    // The value as a document tree. Fails with "number out of range" for a
    // Decimal outside -2^63 .. 2^64-1, which the tree cannot hold.
    Result<platform::json::JsonValue> serialize() const;
    // Appends the value at the writer's position (compact or indented).
    void write_json(platform::json::JsonWriter& out) const;
    // Compact text appended to `out`.
    void serialize_json(std::string& out) const;
    // Indented text appended to `out`, starting at nesting level `depth`.
    void serialize_json_pretty(std::string& out, std::string_view indent_unit,
                               std::size_t depth) const;
    // Reads "Null" or {"Variant": payload}, by the manner the node is read in:
    // - text (under a schema_json::TextReading): a Decimal literal over the
    //   whole 128-bit range; an Interval also as [months, days, nanos]; what
    //   is no variant at all is a syntax error, as null is;
    // - tree: a Decimal from -2^63 to 2^64-1; an Interval only as an object;
    // - buffered content: as the tree, and also an Interval array, {} for the
    //   content of Null and a variant number alone (0 is Null).
    // A tree nested deeper than the text reader's cap is refused.
    static platform::json::ReadResult<Value> deserialize(platform::json::Node node);

    // Records that are read back when a database opens (catalog, defaults,
    // trigger and procedure literals) must not hold what the JSON form loses
    // or cannot read back: non-finite floats (written as null) and decimals
    // outside what the JSON reader accepts. InvalidArgument naming the problem.
    Result<void> check_persistable_in_json() const;

    // --- Binary form ---

    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    // Exactly the bytes encode() appends, computed without encoding.
    std::size_t encoded_len() const;
    // The bytes encode() appends after the kind's index for every value of
    // `kind` when all of them take as many, none for a kind of varying width.
    static constexpr std::optional<std::size_t> fixed_encoded_width(ValueKind kind) {
        switch (kind) {
            case ValueKind::Null: return 0;
            case ValueKind::Bool: return 1;
            case ValueKind::Int64:
            case ValueKind::Float64: return 8;
            case ValueKind::Decimal:
            case ValueKind::Uuid: return 16;
            case ValueKind::Interval: return 20;
            default: return std::nullopt;
        }
    }
    static platform::CodecResult<Value> decode(platform::BinaryReader& in);

private:
    // Deep-copying owner of the large generated-embedding payload, so that it
    // does not widen every other value.
    class Boxed {
    public:
        explicit Boxed(GeneratedEmbeddingValue v);
        Boxed(const Boxed& other);
        Boxed(Boxed&&) noexcept = default;
        Boxed& operator=(const Boxed& other);
        Boxed& operator=(Boxed&&) noexcept = default;
        ~Boxed();
        const GeneratedEmbeddingValue& operator*() const { return *ptr_; }

    private:
        std::unique_ptr<GeneratedEmbeddingValue> ptr_;
    };

    // A decimal's digits as two words: held as an Int128 they would align
    // every value to 16 bytes, making a value 48 bytes and a cell 64 instead
    // of 32 and 40, for a kind few columns have.
    struct DecimalWords {
        uint64_t low = 0;
        uint64_t high = 0;

        static DecimalWords of(Int128 v) {
            const auto bits = static_cast<platform::uint128>(v);
            return DecimalWords{static_cast<uint64_t>(bits), static_cast<uint64_t>(bits >> 64)};
        }
        Int128 value() const {
            return static_cast<Int128>((static_cast<platform::uint128>(high) << 64) | low);
        }
    };

    // Alternative order matches ValueKind; Bytes and Json share a type and are
    // told apart by index.
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::vector<uint8_t>,
                                 std::vector<float>, DecimalWords, Interval, Uuid, std::vector<uint8_t>,
                                 Boxed>;

    explicit Value(Storage storage) : storage_(std::move(storage)) {}

    static Storage copy_of(const Storage& from) {
        switch (from.index()) {
            case 0: return Storage();
            case 1: return Storage(std::in_place_index<1>, *std::get_if<1>(&from));
            case 2: return Storage(std::in_place_index<2>, *std::get_if<2>(&from));
            case 3: return Storage(std::in_place_index<3>, *std::get_if<3>(&from));
            case 4: return Storage(std::in_place_index<4>, *std::get_if<4>(&from));
            case 5: return Storage(std::in_place_index<5>, *std::get_if<5>(&from));
            case 6: return Storage(std::in_place_index<6>, *std::get_if<6>(&from));
            case 7: return Storage(std::in_place_index<7>, *std::get_if<7>(&from));
            case 8: return Storage(std::in_place_index<8>, *std::get_if<8>(&from));
            case 9: return Storage(std::in_place_index<9>, *std::get_if<9>(&from));
            default: return from;
        }
    }

    Storage storage_;
};

static_assert(sizeof(Value) == 32 && alignof(Value) == 8, "a value is one vector's width and its kind");
static_assert(std::is_nothrow_move_constructible_v<Value>, "a vector of values moves them when it grows");

// The diagnostic rendering of a value inside error messages: "Int64(7)",
// "Bytes([1, 2])", "Null".
std::string value_debug(const Value& value);

}  // namespace rerazuder::core

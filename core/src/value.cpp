#include "core/src/value.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/json_read_context.h"
#include "core/src/value_encoding.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using schema_json::noted;

constexpr std::string_view kKindNames[kValueKindCount] = {
    "Null",    "Bool",     "Int64", "Float64", "Bytes",           "Embedding",
    "Decimal", "Interval", "Uuid",  "Json",    "GeneratedEmbedding",
};

constexpr Int128 kJsonDecimalMin = std::numeric_limits<int64_t>::min();
constexpr Int128 kJsonDecimalMax = static_cast<Int128>(std::numeric_limits<uint64_t>::max());

bool fits_json_tree(Int128 v) { return v >= kJsonDecimalMin && v <= kJsonDecimalMax; }

json::JsonValue byte_array(const std::vector<uint8_t>& bytes) {
    json::JsonArray out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) out.emplace_back(b);
    return out;
}

void write_byte_array(const std::vector<uint8_t>& bytes, json::JsonWriter& out) {
    out.begin_array();
    for (uint8_t b : bytes) out.number(b);
    out.end_array();
}

std::string decimal_text(Int128 v) {
    std::string out;
    json::write_json_i128(out, v);
    return out;
}

std::string non_finite_name(double v) {
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "infinity" : "-infinity";
}

Result<void> check_components(const std::vector<float>& components, std::string_view kind) {
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (!std::isfinite(components[i])) {
            return fail(Error::invalid_argument(fmt::format(
                "value cannot be stored in JSON: {} component {} is {}, which is written as "
                "null and cannot be read back",
                kind, i, non_finite_name(components[i]))));
        }
    }
    return {};
}


// Interval content: an object with months, days and nanos in any order; the
// array of exactly those three is taken from text and from buffered content,
// not from a tree.
json::ReadResult<Interval> read_interval(json::Node node) {
    const bool array_allowed = node.buffered() || schema_json::text_reading() != nullptr;
    if (!node.is_object() && !(array_allowed && node.is_array())) {
        schema_json::note_end(node);
        return json::invalid_type(node, "struct variant");
    }
    Interval out;
    auto status = schema_json::read_fields(node, {"struct variant Value::Interval"},
                                           {json::required("months", out.months, noted(&json::read_i64)),
                                            json::required("days", out.days, noted(&json::read_i32)),
                                            json::required("nanos", out.nanos, noted(&json::read_i64))});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

// A Decimal read from text takes the literal as written, over the whole
// signed 128-bit range: an optional minus sign and digits without a leading
// zero (the text reader has checked the syntax). A fraction or an exponent is
// not part of the literal: the object that holds it cannot close there.
json::ReadResult<Int128> decimal_from_literal(const json::Node& node, std::string_view literal) {
    const std::size_t begin = schema_json::text_begin(node);
    const std::size_t cut = literal.find_first_of(".eE");
    if (cut != std::string_view::npos) return schema_json::syntax_error("expected value", begin + cut);
    const bool negative = literal.starts_with('-');
    // Accumulated as a negative number, whose range is one wider.
    constexpr Int128 kMin = std::numeric_limits<Int128>::min();
    Int128 value = 0;
    for (char digit : literal.substr(negative ? 1 : 0)) {
        const int d = digit - '0';
        if (value < (kMin + d) / 10) {
            return schema_json::syntax_error("number out of range", begin + literal.size() - 1);
        }
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == kMin) {
            return schema_json::syntax_error("number out of range", begin + literal.size() - 1);
        }
        value = -value;
    }
    return value;
}

// Decimal content: from text the literal itself; from a tree and from
// buffered content the tree's integer form, -2^63 .. 2^64-1. Writers refuse
// decimals outside that range (check_persistable_in_json), so every record
// that holds one reads back in every manner.
json::ReadResult<Int128> read_decimal(json::Node node) {
    if (!node.buffered() && node.value().is_number()) {
        if (auto literal = schema_json::source_text(node)) return decimal_from_literal(node, *literal);
    }
    return noted(&json::read_i128)(node);
}

// Uuid content: exactly 16 integers 0..255; text refuses a seventeenth as
// trailing characters, as it does for every array read by position.
json::ReadResult<Uuid> read_uuid(json::Node node) {
    if (auto surplus = schema_json::refuse_surplus_in_text(node, 16); !surplus) {
        return json::Failure(std::move(surplus.error()));
    }
    return noted(&json::read_byte_array<16>)(node);
}

template <class T, class R>
json::ReadResult<Value> read_newtype(const json::Node& node, const json::ExternalVariant& variant,
                                     R reader, Value (*make)(T)) {
    auto content = json::newtype_content(variant);
    if (!content) {
        schema_json::note_end(node);
        return json::Failure(std::move(content.error()));
    }
    auto payload = reader(*content);
    if (!payload) return json::Failure(std::move(payload.error()));
    return make(std::move(*payload));
}

// "Null", "Bool", ... as written in the JSON form.
std::string_view value_kind_name(ValueKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

}  // namespace

Value::Boxed::Boxed(GeneratedEmbeddingValue v)
    : ptr_(std::make_unique<GeneratedEmbeddingValue>(std::move(v))) {}
Value::Boxed::Boxed(const Boxed& other)
    : ptr_(std::make_unique<GeneratedEmbeddingValue>(*other.ptr_)) {}
Value::Boxed& Value::Boxed::operator=(const Boxed& other) {
    if (this != &other) ptr_ = std::make_unique<GeneratedEmbeddingValue>(*other.ptr_);
    return *this;
}
Value::Boxed::~Boxed() = default;

Value Value::json(std::string_view text) {
    return json(std::vector<uint8_t>(text.begin(), text.end()));
}

Value Value::generated_embedding(GeneratedEmbeddingValue v) {
    return Value(Storage(std::in_place_index<10>, Boxed(std::move(v))));
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Int64: return a.as_int64() == b.as_int64();
        case ValueKind::Float64: return a.as_float64() == b.as_float64();
        case ValueKind::Bytes: return a.as_bytes() == b.as_bytes();
        case ValueKind::Embedding: return a.as_embedding() == b.as_embedding();
        case ValueKind::Decimal: return a.as_decimal() == b.as_decimal();
        case ValueKind::Interval: return a.as_interval() == b.as_interval();
        case ValueKind::Uuid: return a.as_uuid() == b.as_uuid();
        case ValueKind::Json: return a.as_json() == b.as_json();
        case ValueKind::GeneratedEmbedding:
            return a.as_generated_embedding() == b.as_generated_embedding();
    }
    return false;
}

// --- JSON form ---

Result<json::JsonValue> Value::serialize() const {
    if (kind() == ValueKind::Null) return json::JsonValue("Null");
    json::JsonValue payload;
    switch (kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: payload = as_bool(); break;
        case ValueKind::Int64: payload = as_int64(); break;
        case ValueKind::Float64: payload = as_float64(); break;
        case ValueKind::Bytes: payload = byte_array(as_bytes()); break;
        case ValueKind::Embedding: {
            json::JsonArray components;
            components.reserve(as_embedding().size());
            for (float c : as_embedding()) components.emplace_back(static_cast<double>(c));
            payload = std::move(components);
            break;
        }
        case ValueKind::Decimal: {
            const Int128 v = as_decimal();
            if (!fits_json_tree(v)) return fail(Error::other("number out of range"));
            payload = v < 0 ? json::JsonValue(static_cast<int64_t>(v))
                            : json::JsonValue(static_cast<uint64_t>(v));
            break;
        }
        case ValueKind::Interval: {
            json::JsonObject fields;
            fields.reserve(3);
            fields.insert("months", as_interval().months);
            fields.insert("days", as_interval().days);
            fields.insert("nanos", as_interval().nanos);
            payload = std::move(fields);
            break;
        }
        case ValueKind::Uuid: {
            json::JsonArray bytes;
            bytes.reserve(16);
            for (uint8_t b : as_uuid()) bytes.emplace_back(b);
            payload = std::move(bytes);
            break;
        }
        case ValueKind::Json: payload = byte_array(as_json()); break;
        case ValueKind::GeneratedEmbedding: payload = core::to_json_value(as_generated_embedding()); break;
    }
    json::JsonObject object;
    object.insert(std::string(value_kind_name(kind())), std::move(payload));
    return json::JsonValue(std::move(object));
}

void Value::write_json(json::JsonWriter& out) const {
    if (kind() == ValueKind::Null) {
        out.string("Null");
        return;
    }
    out.begin_object();
    out.key(value_kind_name(kind()));
    switch (kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.boolean(as_bool()); break;
        case ValueKind::Int64: out.number(as_int64()); break;
        case ValueKind::Float64: out.number(as_float64()); break;
        case ValueKind::Bytes: write_byte_array(as_bytes(), out); break;
        case ValueKind::Embedding:
            out.begin_array();
            for (float c : as_embedding()) out.float32(c);
            out.end_array();
            break;
        case ValueKind::Decimal: out.int128(as_decimal()); break;
        case ValueKind::Interval:
            out.begin_object();
            out.key("months");
            out.number(as_interval().months);
            out.key("days");
            out.number(as_interval().days);
            out.key("nanos");
            out.number(as_interval().nanos);
            out.end_object();
            break;
        case ValueKind::Uuid:
            out.begin_array();
            for (uint8_t b : as_uuid()) out.number(b);
            out.end_array();
            break;
        case ValueKind::Json: write_byte_array(as_json(), out); break;
        case ValueKind::GeneratedEmbedding: core::write_json(out, as_generated_embedding()); break;
    }
    out.end_object();
}

void Value::serialize_json(std::string& out) const {
    json::JsonWriter writer(out);
    write_json(writer);
}

void Value::serialize_json_pretty(std::string& out, std::string_view indent_unit,
                                  std::size_t depth) const {
    json::JsonWriter writer(out, indent_unit, depth);
    write_json(writer);
}

json::ReadResult<Value> Value::deserialize(json::Node node) {
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        schema_json::note_end(node);
        return json::Failure(std::move(nesting.error()));
    }
    auto variant = schema_json::read_external(node, kKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    switch (static_cast<ValueKind>(variant->index)) {
        case ValueKind::Null: {
            auto unit = json::expect_unit_content(*variant);
            if (!unit) {
                schema_json::note_end(node);
                return json::Failure(std::move(unit.error()));
            }
            return Value();
        }
        case ValueKind::Bool: return read_newtype(node, *variant, noted(&json::read_bool), &Value::boolean);
        case ValueKind::Int64: return read_newtype(node, *variant, noted(&json::read_i64), &Value::int64);
        case ValueKind::Float64:
            return read_newtype(node, *variant, noted(&json::read_f64), &Value::float64);
        case ValueKind::Bytes:
            return read_newtype(node, *variant, noted(json::list_of(&json::read_u8)), &Value::bytes);
        case ValueKind::Embedding:
            return read_newtype(node, *variant, noted(json::list_of(&json::read_f32)),
                                &Value::embedding);
        case ValueKind::Decimal: return read_newtype(node, *variant, &read_decimal, &Value::decimal);
        case ValueKind::Interval: {
            if (!variant->content) {
                schema_json::note_end(node);
                return json::invalid_type(json::unit_variant_found, "struct variant");
            }
            auto interval = read_interval(*variant->content);
            if (!interval) return json::Failure(std::move(interval.error()));
            return Value::interval(*interval);
        }
        case ValueKind::Uuid: return read_newtype(node, *variant, &read_uuid, &Value::uuid);
        case ValueKind::Json:
            return read_newtype(node, *variant, noted(json::list_of(&json::read_u8)),
                                static_cast<Value (*)(std::vector<uint8_t>)>(&Value::json));
        case ValueKind::GeneratedEmbedding:
            return read_newtype(node, *variant, &read_generated_embedding_value,
                                &Value::generated_embedding);
    }
    return Value();
}

Result<void> Value::check_persistable_in_json() const {
    switch (kind()) {
        case ValueKind::Float64:
            if (!std::isfinite(as_float64())) {
                return fail(Error::invalid_argument(fmt::format(
                    "value cannot be stored in JSON: Float64 {} is written as null and cannot be "
                    "read back",
                    non_finite_name(as_float64()))));
            }
            return {};
        case ValueKind::Embedding: return check_components(as_embedding(), "Embedding");
        case ValueKind::GeneratedEmbedding:
            return check_components(as_generated_embedding().vector, "GeneratedEmbedding");
        case ValueKind::Decimal:
            if (!fits_json_tree(as_decimal())) {
                return fail(Error::invalid_argument(fmt::format(
                    "value cannot be stored in JSON: Decimal {} is outside the readable range "
                    "-9223372036854775808 to 18446744073709551615",
                    decimal_text(as_decimal()))));
            }
            return {};
        default: return {};
    }
}

// --- Binary form ---

void Value::encode(platform::BinaryWriter& out) const { encode_value_into(*this, out); }
void Value::encode(platform::BinarySizer& out) const { encode_value_into(*this, out); }

std::size_t Value::encoded_len() const {
    // The kind's index, then its payload.
    if (const std::optional<std::size_t> fixed = fixed_encoded_width(kind())) return 4 + *fixed;
    switch (kind()) {
        case ValueKind::Bytes: return 12 + as_bytes().size();
        case ValueKind::Embedding: return 12 + 4 * as_embedding().size();
        case ValueKind::Json: return 12 + as_json().size();
        case ValueKind::GeneratedEmbedding: return 4 + as_generated_embedding().encoded_len();
        default: return 4;
    }
}

platform::CodecResult<Value> Value::decode(platform::BinaryReader& in) {
    using platform::CodecResult;
    auto index = in.variant(kValueKindCount);
    if (!index) return tl::make_unexpected(std::move(index.error()));
    switch (static_cast<ValueKind>(*index)) {
        case ValueKind::Null: return Value();
        case ValueKind::Bool: return in.boolean().map(&Value::boolean);
        case ValueKind::Int64: return in.i64().map(&Value::int64);
        case ValueKind::Float64: return in.f64().map(&Value::float64);
        case ValueKind::Bytes:
            return in.bytes().map([](std::span<const uint8_t> b) {
                return Value::bytes(std::vector<uint8_t>(b.begin(), b.end()));
            });
        case ValueKind::Embedding:
            return platform::read_list<float>(in, [](platform::BinaryReader& r) { return r.f32(); })
                .map(&Value::embedding);
        case ValueKind::Decimal: return in.i128().map(&Value::decimal);
        case ValueKind::Interval: {
            Interval v;
            auto months = in.i64();
            if (!months) return tl::make_unexpected(std::move(months.error()));
            auto days = in.i32();
            if (!days) return tl::make_unexpected(std::move(days.error()));
            auto nanos = in.i64();
            if (!nanos) return tl::make_unexpected(std::move(nanos.error()));
            v.months = *months;
            v.days = *days;
            v.nanos = *nanos;
            return Value::interval(v);
        }
        case ValueKind::Uuid: return in.array<16>().map(&Value::uuid);
        case ValueKind::Json:
            return in.bytes().map([](std::span<const uint8_t> b) {
                return Value::json(std::vector<uint8_t>(b.begin(), b.end()));
            });
        case ValueKind::GeneratedEmbedding:
            return GeneratedEmbeddingValue::decode(in).map(&Value::generated_embedding);
    }
    return Value();
}

std::string value_debug(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null: return "Null";
        case ValueKind::Bool: return fmt::format("Bool({})", value.as_bool());
        case ValueKind::Int64: return fmt::format("Int64({})", value.as_int64());
        case ValueKind::Float64: return fmt::format("Float64({})", value.as_float64());
        case ValueKind::Bytes: return fmt::format("Bytes([{}])", fmt::join(value.as_bytes(), ", "));
        case ValueKind::Embedding:
            return fmt::format("Embedding([{}])", fmt::join(value.as_embedding(), ", "));
        case ValueKind::Decimal: {
            const Int128 v = value.as_decimal();
            const bool negative = v < 0;
            platform::uint128 magnitude =
                negative ? static_cast<platform::uint128>(-(v + 1)) + 1 : static_cast<platform::uint128>(v);
            std::string digits;
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
                magnitude /= 10;
            } while (magnitude != 0);
            return fmt::format("Decimal({}{})", negative ? "-" : "", digits);
        }
        case ValueKind::Interval: {
            const Interval& i = value.as_interval();
            return fmt::format("Interval {{ months: {}, days: {}, nanos: {} }}", i.months, i.days, i.nanos);
        }
        case ValueKind::Uuid: return fmt::format("Uuid([{}])", fmt::join(value.as_uuid(), ", "));
        case ValueKind::Json: {
            const auto& text = value.as_json();
            return fmt::format("Json({:?})", std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        }
        case ValueKind::GeneratedEmbedding:
            return fmt::format("GeneratedEmbedding([{}])",
                               fmt::join(value.as_generated_embedding().vector, ", "));
    }
    return "?";
}

}  // namespace rerazuder::core

#include "core/src/type_id.h"

#include <fmt/format.h>

#include "core/src/unicode_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kStoredNames[kTypeKindCount] = {
    "bool",     "int8",    "int16",  "int32",   "int64",          "uint8",
    "uint16",   "uint32",  "uint64", "float32", "float64",        "timestampnanos",
    "date32",   "date64",  "time64", "interval", "uuid",          "json",
    "array",    "bytes",   "embedding", "decimal128", "enum",
};

constexpr std::string_view kVariantNames[kTypeKindCount] = {
    "Bool",     "Int8",    "Int16",  "Int32",   "Int64",          "UInt8",
    "UInt16",   "UInt32",  "UInt64", "Float32", "Float64",        "TimestampNanos",
    "Date32",   "Date64",  "Time64", "Interval", "Uuid",          "Json",
    "Array",    "Bytes",   "Embedding", "Decimal128", "Enum",
};

const std::vector<std::string> kNoVariants;

json::ReadStatus read_parameters(json::Node fields, std::string_view expected,
                                 std::initializer_list<json::FieldSlot> slots) {
    return json::read_record(fields, {expected}, slots);
}

// The stored name: "bool", "timestampnanos", "decimal128", ...
std::string_view type_kind_stored_name(TypeKind kind) {
    return kStoredNames[static_cast<std::size_t>(kind)];
}

// The variant name: "Bool", "TimestampNanos", ...
std::string_view type_kind_name(TypeKind kind) {
    return kVariantNames[static_cast<std::size_t>(kind)];
}

}  // namespace

TypeId TypeId::array(uint8_t element_type) {
    TypeId t(TypeKind::Array);
    t.small_ = element_type;
    return t;
}

TypeId TypeId::embedding(uint32_t dim) {
    TypeId t(TypeKind::Embedding);
    t.dim_ = dim;
    return t;
}

TypeId TypeId::decimal128(uint8_t precision, int8_t scale) {
    TypeId t(TypeKind::Decimal128);
    t.small_ = precision;
    t.scale_ = scale;
    return t;
}

TypeId TypeId::enumeration(std::vector<std::string> variants) {
    TypeId t(TypeKind::Enum);
    t.variants_ = std::make_shared<const std::vector<std::string>>(std::move(variants));
    return t;
}

const std::vector<std::string>& TypeId::variants() const {
    return variants_ ? *variants_ : kNoVariants;
}

bool operator==(const TypeId& a, const TypeId& b) {
    // The same list, or none on either side (every type but an enum), is
    // equal without a walk.
    return a.kind_ == b.kind_ && a.small_ == b.small_ && a.scale_ == b.scale_ && a.dim_ == b.dim_ &&
           (a.variants_ == b.variants_ || a.variants() == b.variants());
}

std::string TypeId::debug() const {
    const std::string_view name = type_kind_name(kind_);
    switch (kind_) {
        case TypeKind::Array:
            return fmt::format("{} {{ element_type: {} }}", name, element_type());
        case TypeKind::Embedding: return fmt::format("{} {{ dim: {} }}", name, dim_);
        case TypeKind::Decimal128:
            return fmt::format("{} {{ precision: {}, scale: {} }}", name, precision(), scale_);
        case TypeKind::Enum: {
            std::vector<std::string> quoted;
            quoted.reserve(variants().size());
            for (const auto& label : variants()) quoted.push_back(quote_text(label));
            return fmt::format("{} {{ variants: [{}] }}", name, fmt::join(quoted, ", "));
        }
        default: return std::string(name);
    }
}

json::JsonValue TypeId::serialize() const {
    json::JsonObject object;
    object.insert("kind", type_kind_stored_name(kind_));
    switch (kind_) {
        case TypeKind::Array: object.insert("element_type", element_type()); break;
        case TypeKind::Embedding: object.insert("dim", dim_); break;
        case TypeKind::Decimal128:
            object.insert("precision", precision());
            object.insert("scale", scale_);
            break;
        case TypeKind::Enum: {
            json::JsonArray labels;
            labels.reserve(variants().size());
            for (const auto& label : variants()) labels.emplace_back(label);
            object.insert("variants", std::move(labels));
            break;
        }
        default: break;
    }
    return object;
}

void TypeId::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("kind");
    out.string(type_kind_stored_name(kind_));
    switch (kind_) {
        case TypeKind::Array:
            out.key("element_type");
            out.number(element_type());
            break;
        case TypeKind::Embedding:
            out.key("dim");
            out.number(dim_);
            break;
        case TypeKind::Decimal128:
            out.key("precision");
            out.number(precision());
            out.key("scale");
            out.number(scale_);
            break;
        case TypeKind::Enum:
            out.key("variants");
            out.begin_array();
            for (const auto& label : variants()) out.string(label);
            out.end_array();
            break;
        default: break;
    }
    out.end_object();
}

void TypeId::serialize_json(std::string& out) const {
    json::JsonWriter writer(out);
    write_json(writer);
}

void TypeId::serialize_json_pretty(std::string& out, std::string_view indent_unit,
                                   std::size_t depth) const {
    json::JsonWriter writer(out, indent_unit, depth);
    write_json(writer);
}

json::ReadResult<TypeId> TypeId::deserialize(json::Node node) {
    auto variant = json::read_internal_variant(node, "internally tagged enum TypeId", kStoredNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    const auto kind = static_cast<TypeKind>(variant->index);
    json::ReadStatus status;
    switch (kind) {
        case TypeKind::Array: {
            uint8_t element_type = 0;
            status = read_parameters(variant->fields, "struct variant TypeId::Array",
                                     {json::required("element_type", element_type)});
            if (status) return TypeId::array(element_type);
            break;
        }
        case TypeKind::Embedding: {
            uint32_t dim = 0;
            status = read_parameters(variant->fields, "struct variant TypeId::Embedding",
                                     {json::required("dim", dim)});
            if (status) return TypeId::embedding(dim);
            break;
        }
        case TypeKind::Decimal128: {
            uint8_t precision = 0;
            int8_t scale = 0;
            status = read_parameters(variant->fields, "struct variant TypeId::Decimal128",
                                     {json::required("precision", precision),
                                      json::required("scale", scale)});
            if (status) return TypeId::decimal128(precision, scale);
            break;
        }
        case TypeKind::Enum: {
            std::vector<std::string> labels;
            status = read_parameters(variant->fields, "struct variant TypeId::Enum",
                                     {json::required("variants", labels)});
            if (status) return TypeId::enumeration(std::move(labels));
            break;
        }
        default:
            status = json::expect_no_fields(variant->fields);
            if (status) return TypeId(kind);
            break;
    }
    return json::Failure(std::move(status.error()));
}

}  // namespace rerazuder::core

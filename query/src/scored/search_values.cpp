/*
 * Converts in two directions for scored searches: a JSON value into a cell of a column's type, and
 * a candidate score into a JSON object. The cell conversion settles null first, then the integer
 * and time types, then switches over the rest, and a mismatch comes back as a refusal text. The
 * score conversion lets the score's kind choose which accessor is read.
 */
#include "query/src/scored/search_values.h"

#include <cmath>

#include <fmt/format.h>

#include "query/src/providers/condition_shapes.h"

namespace rerazuder::query::scored {

namespace {

namespace json = platform::json;

tl::expected<core::Value, std::string> refused(std::string text) { return tl::unexpected(std::move(text)); }

// JSON has no way to write NaN or infinity, so these become null.
json::JsonValue finite_or_null(double value) {
    if (!std::isfinite(value)) return json::JsonValue(nullptr);
    return json::JsonValue(value);
}

bool finite_f32(float value) { return std::isfinite(value); }

}  // namespace

tl::expected<core::Value, std::string> json_value_to_cell(const json::JsonValue& value, const core::TypeId& type) {
    using core::TypeKind;
    // Tested before the type, so null is accepted even for types that the final refusal covers.
    if (value.is_null()) return core::Value::null();
    // Every integer and time type takes a signed 64-bit integer, unnarrowed.
    if (providers::is_integer_like_type(type) || type.kind() == TypeKind::Date64 || type.kind() == TypeKind::Time64) {
        // Two tests: 1.5 fails as not an integer, and 9223372036854775808 (2^63) is an integer but
        // doesn't fit a signed 64-bit value. Both end in the same refusal.
        if (const json::JsonNumber* n = value.as_number(); n != nullptr && n->is_integer()) {
            if (const auto v = n->as_i64()) return core::Value::int64(*v);
        }
        return refused("expected integer value");
    }
    switch (type.kind()) {
        case TypeKind::Bool:
            if (const bool* b = value.as_bool()) return core::Value::boolean(*b);
            return refused("expected boolean value");
        case TypeKind::Float32:
        case TypeKind::Float64:
            // Finiteness is judged on the double, and both float types get a Float64 cell, so
            // nothing is rounded to 32 bits here.
            if (const json::JsonNumber* n = value.as_number(); n != nullptr && std::isfinite(n->as_f64())) {
                return core::Value::float64(n->as_f64());
            }
            return refused("expected finite number");
        case TypeKind::Json:
        case TypeKind::Array: return core::Value::json(json::to_json_string(value));
        case TypeKind::Bytes:
        case TypeKind::Enum:
            if (const std::string* s = value.as_string()) {
                // The string's bytes are taken as they stand, with no hex or base64 decoding:
                // "0x41" gives four bytes. Whether an Enum column has such a label isn't checked
                // here.
                return core::Value::bytes(std::vector<uint8_t>(s->begin(), s->end()));
            }
            return refused("expected string value");
        case TypeKind::Embedding: {
            const json::JsonArray* items = value.as_array();
            if (items == nullptr || items->size() != type.dim()) {
                return refused(fmt::format("expected embedding dimension {}", type.dim()));
            }
            std::vector<float> vector;
            vector.reserve(items->size());
            for (const json::JsonValue& item : *items) {
                const json::JsonNumber* n = item.as_number();
                // The 0.0 only stands in for an item that isn't a number; the next line refuses
                // that item, so it's never stored.
                const float f = n != nullptr ? static_cast<float>(n->as_f64()) : 0.0F;
                // The check is on the narrowed value: 1e39 is finite as a double but beyond the
                // float range of about 3.4e38, so it's refused.
                if (n == nullptr || !finite_f32(f)) return refused("expected finite embedding value");
                vector.push_back(f);
            }
            return core::Value::embedding(std::move(vector));
        }
        default: break;
    }
    return refused(fmt::format("unsupported SQL search value type: {}", type.debug()));
}

json::JsonValue candidate_score_json(const core::CandidateScore& score) {
    using core::index::RawScoreKind;
    json::JsonObject object;
    object.insert("kind", json::JsonValue(std::string(core::index::raw_score_kind_name(score.kind()))));
    switch (score.kind()) {
        case RawScoreKind::AnnHammingDistance: object.insert("value", json::JsonValue(score.hamming())); break;
        case RawScoreKind::AnnCosineDistance:
        case RawScoreKind::MinhashEstimatedJaccard:
            // Widening keeps the float's exact value, so a score of 0.1F becomes about
            // 0.100000001490116 rather than 0.1.
            object.insert("value", finite_or_null(static_cast<double>(score.as_f32())));
            break;
        case RawScoreKind::SparseDotProduct: object.insert("value", finite_or_null(score.as_f64())); break;
    }
    return json::JsonValue(std::move(object));
}

}  // namespace rerazuder::query::scored

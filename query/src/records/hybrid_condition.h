#pragma once

// A hard condition of a hybrid search request: one of nine kinds, written as
// an object whose single key names the kind and whose value holds the kind's
// fields, as an object or as an array in field order. Every field is
// required; JSON values stay JSON values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::query {

struct HybridConditionPk {
    platform::json::JsonValue value;
    friend bool operator==(const HybridConditionPk&, const HybridConditionPk&) = default;
};

struct HybridConditionBitmapEq {
    std::string column;
    platform::json::JsonValue value;
    friend bool operator==(const HybridConditionBitmapEq&, const HybridConditionBitmapEq&) = default;
};

struct HybridConditionBitmapIn {
    std::string column;
    std::vector<platform::json::JsonValue> values;
    friend bool operator==(const HybridConditionBitmapIn&, const HybridConditionBitmapIn&) = default;
};

struct HybridConditionRange {
    std::string column;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    friend bool operator==(const HybridConditionRange&, const HybridConditionRange&) = default;
};

// Each inclusivity flag follows its bound.
struct HybridConditionRangeF64 {
    std::string column;
    double lo = 0;
    bool lo_inclusive = false;
    double hi = 0;
    bool hi_inclusive = false;
    friend bool operator==(const HybridConditionRangeF64&, const HybridConditionRangeF64&) = default;
};

struct HybridConditionIsNull {
    std::string column;
    friend bool operator==(const HybridConditionIsNull&, const HybridConditionIsNull&) = default;
};

struct HybridConditionIsNotNull {
    std::string column;
    friend bool operator==(const HybridConditionIsNotNull&, const HybridConditionIsNotNull&) = default;
};

struct HybridConditionFmContains {
    std::string column;
    std::string pattern;
    friend bool operator==(const HybridConditionFmContains&, const HybridConditionFmContains&) = default;
};

struct HybridConditionFmContainsAll {
    std::string column;
    std::vector<std::string> patterns;
    friend bool operator==(const HybridConditionFmContainsAll&, const HybridConditionFmContainsAll&) = default;
};

struct HybridCondition {
    using Pk = HybridConditionPk;
    using BitmapEq = HybridConditionBitmapEq;
    using BitmapIn = HybridConditionBitmapIn;
    using Range = HybridConditionRange;
    using RangeF64 = HybridConditionRangeF64;
    using IsNull = HybridConditionIsNull;
    using IsNotNull = HybridConditionIsNotNull;
    using FmContains = HybridConditionFmContains;
    using FmContainsAll = HybridConditionFmContainsAll;

    // In the order of the kind keys.
    std::variant<Pk, BitmapEq, BitmapIn, Range, RangeF64, IsNull, IsNotNull, FmContains, FmContainsAll> kind;

    friend bool operator==(const HybridCondition&, const HybridCondition&) = default;
};

// "pk", "bitmap_eq", "bitmap_in", "range", "range_f64", "is_null",
// "is_not_null", "fm_contains", "fm_contains_all".
platform::json::NameList hybrid_condition_kind_names();

// The position of a kind key (exact, case-sensitive) among the names above,
// or the unknown-variant error listing them, without a position.
platform::json::ReadResult<std::size_t> hybrid_condition_kind_from_str(std::string_view key);

// One element of a request's condition list. A condition must be an object
// with one member keyed by its kind; a bare kind name fails with "invalid
// type: unit variant, expected struct variant", any other string with the
// unknown-variant error, any other value and a second member with "expected
// value". Errors end with " at line L column C".
platform::json::ReadResult<HybridCondition> json_read_hybrid_condition(platform::json::JsonTextReader& in);

}  // namespace rerazuder::query

#include "query/src/functions/conditional.h"

#include <cmath>
#include <optional>
#include <string>

#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

std::optional<double> number_of(const SqlArg& v) {
    switch (v.kind()) {
        case SqlKind::Int64: return static_cast<double>(v.int64());
        case SqlKind::Float64: return v.float64();
        case SqlKind::Text: {
            const std::string_view t = v.bytes();
            if (t.empty() || t.front() == ' ' || t.back() == ' ') return std::nullopt;
            return text_to_double(t);
        }
        default: return std::nullopt;
    }
}

std::string text_form(const SqlArg& v) {
    switch (v.kind()) {
        case SqlKind::Int64: return std::to_string(v.int64());
        case SqlKind::Float64: return float64_text(v.float64());
        case SqlKind::Text:
        case SqlKind::Blob: return std::string(v.bytes());
        case SqlKind::Null: return {};
    }
    return {};
}

// <0, 0, >0; nothing when unordered (a NaN).
std::optional<int> compare(const SqlArg& a, const SqlArg& b) {
    if (a.kind() == SqlKind::Int64 && b.kind() == SqlKind::Int64) {
        return a.int64() < b.int64() ? -1 : a.int64() > b.int64() ? 1 : 0;
    }
    const auto x = number_of(a);
    const auto y = number_of(b);
    if (x && y) {
        if (std::isnan(*x) || std::isnan(*y)) return std::nullopt;
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    }
    const int c = text_form(a).compare(text_form(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

QueryResult<SqlValue> pick_extreme(std::span<const SqlArg> args, int target) {
    const SqlArg* best = nullptr;
    for (const SqlArg& v : args) {
        if (v.is_null()) return SqlValue::null();
        if (!best) {
            best = &v;
            continue;
        }
        if (auto order = compare(v, *best); order && *order == target) best = &v;
    }
    return best ? SqlValue::of(*best) : SqlValue::null();
}

}  // namespace

QueryResult<SqlValue> coalesce_body(const CallContext&, std::span<const SqlArg> args) {
    for (const SqlArg& v : args) {
        if (!v.is_null()) return SqlValue::of(v);
    }
    return SqlValue::null();
}

QueryResult<SqlValue> scalar_max_body(const CallContext&, std::span<const SqlArg> args) { return pick_extreme(args, 1); }
QueryResult<SqlValue> scalar_min_body(const CallContext&, std::span<const SqlArg> args) {
    return pick_extreme(args, -1);
}

}  // namespace rerazuder::query::functions

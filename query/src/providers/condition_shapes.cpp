/*
 * Turns single comparisons, equalities and LIKE patterns into conditions the table engine can look
 * up. Comparisons become integer or float ranges, while equalities and patterns depend on which
 * index the column has; an empty optional means no condition fits. Integer ranges on one column
 * can then be folded together, and a range whose ends have crossed marks a condition that selects
 * nothing. The functions share no mutable state.
 */
#include "query/src/providers/condition_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/include/conditions.h"

namespace rerazuder::query::providers {

using core::QueryCondition;
using core::TypeKind;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

bool is_integer_like_type(const core::TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::Int32:
        case TypeKind::Int64:
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt32:
        case TypeKind::UInt64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date32:
            return true;
        default:
            return false;
    }
}

bool is_float_type(const core::TypeId& type) {
    return type.kind() == TypeKind::Float32 || type.kind() == TypeKind::Float64;
}

bool has_index(const core::Schema& schema, std::uint16_t column_id, core::IndexKind kind) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(), [&](const core::IndexDef& index) {
        return index.column_id == column_id && index.kind == kind;
    });
}

const core::ColumnDef* column_named(const core::Schema& schema, std::string_view name) {
    for (const core::ColumnDef& column : schema.columns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

// Turns the direction round but keeps the strictness; equality reads the same from both sides.
CompareOp mirrored(CompareOp op) {
    switch (op) {
        case CompareOp::Lt:
            return CompareOp::Gt;
        case CompareOp::LtEq:
            return CompareOp::GtEq;
        case CompareOp::Gt:
            return CompareOp::Lt;
        case CompareOp::GtEq:
            return CompareOp::LtEq;
        case CompareOp::Eq:
            return CompareOp::Eq;
    }
    return op;
}

// Both ends are inclusive, so a strict bound moves by one: `a > 5` gives 6 to MAX and `a < 5`
// gives MIN to 4. The extremes are tested first because v + 1 or v - 1 would overflow there, which
// is undefined for signed integers.
std::optional<QueryCondition::Range> int_range(std::uint16_t column_id, CompareOp op, std::int64_t v) {
    // The empty range: no stored value lies between MAX and MIN.
    const QueryCondition::Range empty{column_id, kMax, kMin};
    switch (op) {
        case CompareOp::Gt:
            if (v == kMax) return empty;
            return QueryCondition::Range{column_id, v + 1, kMax};
        case CompareOp::GtEq:
            return QueryCondition::Range{column_id, v, kMax};
        case CompareOp::Lt:
            if (v == kMin) return empty;
            return QueryCondition::Range{column_id, kMin, v - 1};
        case CompareOp::LtEq:
            return QueryCondition::Range{column_id, kMin, v};
        case CompareOp::Eq:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QueryCondition::RangeF64> float_range(std::uint16_t column_id, CompareOp op, double v) {
    // The infinite end is inclusive: an infinity is above (or below) every
    // finite value and satisfies the comparison.
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (op) {
        case CompareOp::Gt:
            // The bound stays as written and the two flags say whether the lower and the upper end
            // belong to the range: `a > 1.5` leaves out 1.5 and takes in infinity.
            return QueryCondition::RangeF64{column_id, v, inf, false, true};
        case CompareOp::GtEq:
            return QueryCondition::RangeF64{column_id, v, inf, true, true};
        case CompareOp::Lt:
            return QueryCondition::RangeF64{column_id, -inf, v, true, false};
        case CompareOp::LtEq:
            return QueryCondition::RangeF64{column_id, -inf, v, true, true};
        case CompareOp::Eq:
            return std::nullopt;
    }
    return std::nullopt;
}

// Crossed ends can come from int_range at an extreme or from merging disjoint ranges. Only the
// Int64 range is looked at; a float range gives false whatever its bounds.
bool selects_nothing(const QueryCondition& condition) {
    const auto* range = std::get_if<QueryCondition::Range>(&condition.condition);
    return range != nullptr && range->lo > range->hi;
}

// `a >= 3`, `a <= 10` and `a > 5` start as 3..MAX, MIN..10 and 6..MAX and end as 6..10 in the
// place of the first. Disjoint bounds such as `a < 3` and `a > 7` give 8..2, which selects_nothing
// recognises. Conditions of other kinds pass through in order.
std::vector<QueryCondition> merged_int_ranges(std::vector<QueryCondition> conditions) {
    std::vector<QueryCondition> out;
    out.reserve(conditions.size());
    for (QueryCondition& condition : conditions) {
        const auto* range = std::get_if<QueryCondition::Range>(&condition.condition);
        QueryCondition::Range* first = nullptr;
        if (range != nullptr) {
            for (QueryCondition& kept : out) {
                auto* earlier = std::get_if<QueryCondition::Range>(&kept.condition);
                if (earlier != nullptr && earlier->column_id == range->column_id) {
                    first = earlier;
                    break;
                }
            }
        }
        if (first == nullptr) {
            out.push_back(std::move(condition));
            continue;
        }
        first->lo = std::max(first->lo, range->lo);
        first->hi = std::min(first->hi, range->hi);
    }
    return out;
}

std::optional<QueryCondition> equality_condition(const core::Schema& schema, const core::ColumnDef& column,
                                                 const core::Value& value) {
    // The bitmap index is tried first, so a primary key that also has one is read through it. Pk
    // carries key bytes without a column id, hence the flag test before it is built.
    if (has_index(schema, column.id, core::IndexKind::Bitmap)) {
        return QueryCondition{QueryCondition::BitmapEq{column.id, core::value_key_bytes(value)}};
    }
    if (column.flags.primary_key()) return QueryCondition{QueryCondition::Pk{core::value_key_bytes(value)}};
    return std::nullopt;
}

std::optional<std::string> like_prefix(std::string_view pattern) {
    // Two bytes are the least that hold a literal and the '%': `ab%` gives `ab`, while `%`, `ab`
    // and `a%b%` give nothing.
    if (pattern.size() < 2 || pattern.back() != '%') return std::nullopt;
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    if (prefix.find_first_of("%_") != std::string_view::npos) return std::nullopt;
    return std::string(prefix);
}

std::optional<std::vector<std::string>> like_fm_pieces(std::string_view pattern) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The `<=` lets a pattern ending in a wildcard yield its last, empty piece. When no wildcard
    // is left, `end` is the pattern's size and `start` then passes it, which ends the loop.
    // `%abc_de%` is cut into an empty piece, `abc`, `de` and an empty piece, of which `abc` is
    // kept below.
    while (start <= pattern.size()) {
        const std::size_t end = std::min(pattern.find_first_of("%_", start), pattern.size());
        pieces.emplace_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> usable;
    for (const std::string& piece : pieces) {
        if (piece.size() >= 3) usable.push_back(piece);
    }
    if (!usable.empty()) return usable;
    const std::string* longest = nullptr;
    for (const std::string& piece : pieces) {
        // The `>=` lets the later of two equal lengths win: `ab%cd` gives `cd`.
        if (longest == nullptr || piece.size() >= longest->size()) longest = &piece;
    }
    if (longest == nullptr || longest->empty()) return std::nullopt;
    return std::vector<std::string>{*longest};
}

std::optional<QueryCondition> like_condition(const core::Schema& schema, const core::ColumnDef& column,
                                             std::string_view pattern) {
    if (has_index(schema, column.id, core::IndexKind::Bitmap)) {
        // A pattern that is not a plain prefix, such as `%ab%`, falls through to the FM index when
        // the column has that too.
        if (auto prefix = like_prefix(pattern)) {
            return QueryCondition{QueryCondition::BytesPrefix{column.id, bytes_of(*prefix)}};
        }
    }
    if (!has_index(schema, column.id, core::IndexKind::FmIndex)) return std::nullopt;
    auto pieces = like_fm_pieces(pattern);
    if (!pieces) return std::nullopt;
    // Wildcards and anchors are gone by now: `abc%`, `%abc` and `%abc%` all give the one piece
    // `abc`, so the condition says less than the pattern does.
    if (pieces->size() == 1) return QueryCondition{QueryCondition::FmContains{column.id, bytes_of(pieces->front())}};
    std::vector<std::vector<std::uint8_t>> patterns;
    for (const std::string& piece : *pieces) patterns.push_back(bytes_of(piece));
    return QueryCondition{QueryCondition::FmContainsAll{column.id, std::move(patterns)}};
}

}  // namespace rerazuder::query::providers

/*
 * Turns a filter expression into engine conditions and reports whether those conditions alone
 * decide the filter. A recursive walk appends to one shared output vector, with conjunctions
 * contributing the conditions of each operand; a false result means the caller must still evaluate
 * the filter on the rows returned, even though conditions may have been added. Key and bitmap
 * conditions are chosen only where the kit schema and an EngineIndexes value agree, and the latter
 * is built either from the schema or from the live engine catalog. The collected ranges are then
 * intersected per column, and last the list is cut to the engine's limit, which also makes the
 * result inexact.
 */
#include "kit/src/query/filter_translation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/include/catalog.h"
#include "core/include/conditions.h"
#include "kit-core/include/values.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/expr_eval.h"
#include "platform/include/expected.h"

namespace rerazuder::kit {

namespace {

using core::QueryCondition;

// As inclusive bounds these stand for "no limit on this side" of an integer Range.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// float32 cells read back at their width, which the engine's double
// comparisons do not do; only float64 ranges agree with evaluation.
bool float_range_type(StorageType type) { return type == StorageType::Float64; }

// Encrypted cells are stored as ciphertext, so no condition on one compares
// what evaluation compares.
bool translatable(const Column& column) {
    // The id limit is what makes the narrowing in engine_id lossless. A column with id 65536 is
    // refused here, since the cast would turn it into 0 and address another column.
    return !column.encrypted && !column.encrypted_indexable && column.id <= std::numeric_limits<uint16_t>::max();
}

// Call only for a column that passed translatable, directly or through column_operand,
// column_and_literal or index_key_bytes.
uint16_t engine_id(const Column& column) { return static_cast<uint16_t>(column.id); }

// False for each column of a composite key, because one value of such a key does not identify a
// row.
bool sole_key_column(const Table& table, const Column& column) {
    if (!table.is_primary_key_column(column)) return false;
    for (const Column& other : table.columns) {
        // Columns are told apart by address, so `column` must be the element of table.columns
        // itself. A copy of the key column would meet its original here and get false.
        if (&other != &column && table.is_primary_key_column(other)) return false;
    }
    return true;
}

bool has_index_of_kind(const Table& table, const Column& column, KitIndexKind kind) {
    for (const Index& index : table.indexes) {
        // A predicated index holds only some rows, so it cannot answer for all.
        if (index.kind != kind || index.predicate) continue;
        // Any position in a multi-column index counts, not just the first.
        for (const std::string& name : index.columns) {
            if (name == column.name) return true;
        }
    }
    return false;
}

// The column and literal of a comparison, in either order; `mirrored` when
// the literal stands on the left.
struct ColumnLiteral {
    // Both pointers refer into the table and the expression given to column_and_literal, so the
    // struct must not outlive them.
    const Column* column = nullptr;
    const Literal* literal = nullptr;
    bool mirrored = false;
};

// Two columns or two literals leave `column` null and give nullopt, as does a column name the
// table does not know.
std::optional<ColumnLiteral> column_and_literal(const Table& table, const Expr& expr) {
    if (expr.operands.size() != 2) return std::nullopt;
    const Expr& left = expr.operands[0];
    const Expr& right = expr.operands[1];
    ColumnLiteral out;
    if (left.kind == ExprKind::ColumnRef && right.kind == ExprKind::Literal) {
        out.column = table.column(left.text);
        out.literal = &right.literal;
    } else if (left.kind == ExprKind::Literal && right.kind == ExprKind::ColumnRef) {
        out.column = table.column(right.text);
        out.literal = &left.literal;
        out.mirrored = true;
    }
    if (out.column == nullptr || !translatable(*out.column)) return std::nullopt;
    return out;
}

const Column* column_operand(const Table& table, const Expr& expr) {
    if (expr.operands.empty() || expr.operands[0].kind != ExprKind::ColumnRef) return nullptr;
    const Column* column = table.column(expr.operands[0].text);
    return column && translatable(*column) ? column : nullptr;
}

std::vector<uint8_t> utf8_bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The bounds are reversed, so no integer satisfies both. Intersecting with another range keeps lo
// at kMax and hi at kMin, so the result stays empty after merge_ranges.
QueryCondition empty_range(uint16_t id) { return QueryCondition{QueryCondition::Range{id, kMax, kMin}}; }

bool translate_order(const Table& table, const Expr& expr, std::vector<QueryCondition>& out) {
    const auto pair = column_and_literal(table, expr);
    if (!pair) return false;
    ExprKind op = expr.kind;
    if (pair->mirrored) {
        // Puts the column back on the left by flipping the operator: `5 < c` becomes `c > 5`, and
        // `5 >= c` becomes `c <= 5`. The final branch is reached by Lte alone, since translate
        // passes just the four ordering kinds.
        op = op == ExprKind::Gt ? ExprKind::Lt : op == ExprKind::Gte ? ExprKind::Lte : op == ExprKind::Lt ? ExprKind::Gt : ExprKind::Gte;
    }
    const Column& column = *pair->column;
    const Literal& literal = *pair->literal;
    const uint16_t id = engine_id(column);
    // Range is inclusive at both ends, so strict comparisons move the bound by one: `c > 5` gives
    // [6, kMax] and `c < 5` gives [kMin, 4].
    if (integer_storage(column.storage_type) && literal.kind == LiteralKind::Int) {
        const int64_t v = literal.integer;
        switch (op) {
            case ExprKind::Gt:
                // Nothing exceeds kMax, and computing v + 1 there would overflow a signed integer,
                // which is undefined behaviour. The Lt case guards v - 1 at kMin for the same
                // reason.
                out.push_back(v == kMax ? empty_range(id) : QueryCondition{QueryCondition::Range{id, v + 1, kMax}});
                break;
            case ExprKind::Gte: out.push_back(QueryCondition{QueryCondition::Range{id, v, kMax}}); break;
            case ExprKind::Lt:
                out.push_back(v == kMin ? empty_range(id) : QueryCondition{QueryCondition::Range{id, kMin, v - 1}});
                break;
            default: out.push_back(QueryCondition{QueryCondition::Range{id, kMin, v}}); break;
        }
        return true;
    }
    if (float_range_type(column.storage_type) &&
        (literal.kind == LiteralKind::Int || (literal.kind == LiteralKind::Float && std::isfinite(literal.real)))) {
        const double v = literal.kind == LiteralKind::Int ? static_cast<double>(literal.integer) : literal.real;
        // Starts unbounded and narrows one end. Unlike the integer case, a strict comparison keeps
        // v as the bound and clears its inclusive flag: `c < 2.5` gives hi 2.5, exclusive.
        QueryCondition::RangeF64 range{id, -kInf, kInf, true, true};
        switch (op) {
            case ExprKind::Gt: range.lo = v, range.lo_inclusive = false; break;
            case ExprKind::Gte: range.lo = v; break;
            case ExprKind::Lt: range.hi = v, range.hi_inclusive = false; break;
            default: range.hi = v; break;
        }
        out.push_back(QueryCondition{range});
        return true;
    }
    // Reached, for example, by an integer column compared with a Float literal or by a text
    // column. Nothing has been appended, so the comparison is left wholly to evaluation.
    return false;
}

bool translate_eq(const Table& table, const EngineIndexes& engine, const Expr& expr, std::vector<QueryCondition>& out) {
    const auto pair = column_and_literal(table, expr);
    if (!pair) return false;
    const Column& column = *pair->column;
    const Literal& literal = *pair->literal;
    if (float_range_type(column.storage_type)) {
        // Equal doubles can differ in their bits (0.0 and -0.0), so equality
        // goes to the engine as a closed range, which compares numbers.
        if (literal.kind != LiteralKind::Int && !(literal.kind == LiteralKind::Float && std::isfinite(literal.real))) {
            return false;
        }
        const double v = literal.kind == LiteralKind::Int ? static_cast<double>(literal.integer) : literal.real;
        out.push_back(QueryCondition{QueryCondition::RangeF64{engine_id(column), v, v, true, true}});
        return true;
    }
    // Without a usable key or bitmap index this adds nothing; equality on an unindexed integer
    // column is not turned into a Range.
    auto condition = equality_condition(table, engine, column, literal);
    if (!condition) return false;
    out.push_back(std::move(*condition));
    return true;
}

bool translate_in(const Table& table, const EngineIndexes& engine, const Expr& expr, std::vector<QueryCondition>& out) {
    const Column* column = column_operand(table, expr);
    if (column == nullptr || !has_bitmap_index(table, engine, *column)) return false;
    std::vector<core::KeyBytes> values;
    values.reserve(expr.literals.size());
    for (const Literal& literal : expr.literals) {
        auto key = index_key_bytes(literal, *column);
        // One literal without a key rejects the whole list. Leaving just that literal out would
        // lose the rows matching it, and evaluation could not bring them back. `out` is still
        // untouched at this point.
        if (!key) return false;
        values.push_back(std::move(*key));
    }
    out.push_back(QueryCondition{QueryCondition::BitmapIn{engine_id(*column), std::move(values)}});
    return true;
}

bool translate_like(const Table& table, const Expr& expr, std::vector<QueryCondition>& out) {
    const Column* column = column_operand(table, expr);
    if (column == nullptr || !has_index_of_kind(table, *column, KitIndexKind::Fm)) return false;
    if (expr.text.find('\\') != std::string::npos) return false;
    std::vector<std::vector<uint8_t>> pieces;
    std::string piece;
    // Cuts the pattern at its wildcards into the literal runs a matching text must contain:
    // "ab%c_d" gives "ab", "c" and "d". Adjacent wildcards produce no empty piece.
    for (const char c : expr.text) {
        if (c == '%' || c == '_') {
            if (!piece.empty()) pieces.push_back(utf8_bytes(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(utf8_bytes(piece));
    // An empty pattern, or one made of wildcards alone such as "%_", has no literal run to search
    // for.
    if (pieces.empty()) return false;
    out.push_back(QueryCondition{QueryCondition::FmContainsAll{engine_id(*column), std::move(pieces)}});
    // Inexact although a condition was added: containing the pieces says nothing of their order,
    // spacing or anchoring. "d-c-ab" contains the three pieces of "ab%c_d" without matching it.
    return false;
}

// The walk; the parser bounds the expression's depth.
bool translate(const Table& table, const EngineIndexes& engine, const Expr& expr, std::vector<QueryCondition>& out) {
    switch (expr.kind) {
        case ExprKind::And: {
            bool exact = true;
            // The recursive call stands before `&& exact` so that later operands are still
            // translated after an inexact one. With the order swapped, short-circuiting would drop
            // their conditions and the engine would return more rows than needed.
            for (const Expr& item : expr.operands) exact = translate(table, engine, item, out) && exact;
            return exact;
        }
        case ExprKind::Eq: return translate_eq(table, engine, expr, out);
        case ExprKind::Gt:
        case ExprKind::Gte:
        case ExprKind::Lt:
        case ExprKind::Lte: return translate_order(table, expr, out);
        case ExprKind::In: return translate_in(table, engine, expr, out);
        case ExprKind::IsNull:
        case ExprKind::IsNotNull: {
            const Column* column = column_operand(table, expr);
            if (column == nullptr) return false;
            if (expr.kind == ExprKind::IsNull) {
                out.push_back(QueryCondition{QueryCondition::IsNull{engine_id(*column)}});
            } else {
                out.push_back(QueryCondition{QueryCondition::IsNotNull{engine_id(*column)}});
            }
            // The condition narrows the rows, but the caller is still told to evaluate the null
            // test.
            return false;
        }
        case ExprKind::Like: return translate_like(table, expr, out);
        case ExprKind::Contains: {
            const Column* column = column_operand(table, expr);
            if (column == nullptr || !has_index_of_kind(table, *column, KitIndexKind::Fm)) return false;
            out.push_back(QueryCondition{QueryCondition::FmContains{engine_id(*column), utf8_bytes(expr.text)}});
            return false;
        }
        case ExprKind::BytesPrefix: {
            const Column* column = column_operand(table, expr);
            if (column == nullptr || !has_bitmap_index(table, engine, *column)) return false;
            // Only text and bytes cells hold the bytes evaluation reads.
            if (column->storage_type != StorageType::Text && column->storage_type != StorageType::Bytes) return false;
            out.push_back(QueryCondition{QueryCondition::BytesPrefix{engine_id(*column), utf8_bytes(expr.text)}});
            return true;
        }
        // Other kinds append nothing, so inside a conjunction they cost exactness but leave the
        // siblings' conditions valid.
        default: return false;
    }
}

}  // namespace

namespace {

// Whether the kit's schema names a bitmap index over all rows of the column.
bool names_bitmap_index(const Table& table, const Column& column) {
    if (has_index_of_kind(table, column, KitIndexKind::Bitmap)) return true;
    // A column of a unique constraint counts as bitmap indexed even when table.indexes does not
    // list it.
    for (const UniqueConstraint& unique : table.unique_constraints) {
        for (const std::string& name : unique.columns) {
            if (name == column.name) return true;
        }
    }
    return false;
}

}  // namespace

// Takes the schema at its word, without asking the engine. A composite key leaves key_ unset
// because sole_key_column then holds for no column.
EngineIndexes EngineIndexes::named_by(const Table& table) {
    EngineIndexes named;
    for (const Column& column : table.columns) {
        if (sole_key_column(table, column)) named.key_ = column.id;
        if (names_bitmap_index(table, column)) named.bitmaps_.push_back(column.id);
    }
    return named;
}

// Records what the live catalog holds. The entry is used just inside the read callback and ids are
// copied out of it, so the result keeps no pointer into the catalog.
EngineIndexes EngineIndexes::held_by(const KitDatabase& db, const Table& table) {
    EngineIndexes held;
    db.engine()->core().catalog().read([&](const core::Catalog& catalog) {
        const core::CatalogEntry* entry = core::find_live_table(catalog.tables, table.name);
        // With no live table of that name the result stays empty, so no Pk or bitmap condition can
        // be built from it.
        if (entry == nullptr) return;
        const core::Schema& schema = entry->schema;
        // An engine column counts only under the kit column's name and id.
        const auto kit_id = [&](uint32_t id) -> std::optional<uint32_t> {
            const auto def = std::find_if(schema.columns.begin(), schema.columns.end(),
                                          [&](const core::ColumnDef& held) { return held.id == id; });
            if (def == schema.columns.end()) return std::nullopt;
            const Column* column = table.column(def->name);
            if (column == nullptr || column->id != def->id) return std::nullopt;
            return column->id;
        };
        // If the engine's key column does not correspond to the kit column by name and id, key_
        // ends up empty and key lookups are not used.
        if (const core::ColumnDef* key = schema.primary_key_column()) held.key_ = kit_id(key->id);
        for (const core::IndexDef& index : schema.indexes) {
            if (index.kind != core::IndexKind::Bitmap) continue;
            if (const auto id = kit_id(index.column_id)) held.bitmaps_.push_back(*id);
        }
    });
    return held;
}

bool EngineIndexes::bitmap_on(const Column& column) const {
    return std::find(bitmaps_.begin(), bitmaps_.end(), column.id) != bitmaps_.end();
}

// Both sides must agree. The schema test rules out predicated indexes, which lack some rows, and
// the engine test rules out an index the schema names but `engine` does not record.
bool has_bitmap_index(const Table& table, const EngineIndexes& engine, const Column& column) {
    return engine.bitmap_on(column) && names_bitmap_index(table, column);
}

std::optional<QueryCondition> equality_condition(const Table& table, const EngineIndexes& engine, const Column& column,
                                                 const Literal& literal) {
    // This comes first because it also refuses columns that are not translatable, which engine_id
    // below relies on. Callers may therefore pass any column of the table.
    auto key = index_key_bytes(literal, column);
    if (!key) return std::nullopt;
    if (sole_key_column(table, column)) {
        // A sole key column never falls back to a bitmap condition, even if a bitmap index on it
        // exists.
        if (!engine.keys_by(column)) return std::nullopt;
        return QueryCondition{QueryCondition::Pk{std::move(*key)}};
    }
    if (!has_bitmap_index(table, engine, column)) return std::nullopt;
    return QueryCondition{QueryCondition::BitmapEq{engine_id(column), std::move(*key)}};
}

std::optional<core::KeyBytes> index_key_bytes(const Literal& literal, const Column& column) {
    // Only literals of the kind the column's values read back as compare
    // equal under evaluation exactly when their key bytes are equal.
    const StorageType type = column.storage_type;
    // The kinds must correspond exactly: an Int literal against a Text column, or a Float against
    // an integer column, gets no key, and evaluation decides the comparison.
    const bool fits = (literal.kind == LiteralKind::Bool && type == StorageType::Bool) ||
                      (literal.kind == LiteralKind::Int && integer_storage(type)) ||
                      (literal.kind == LiteralKind::Text && type == StorageType::Text);
    if (!fits || !translatable(column)) return std::nullopt;
    auto cell = json_to_cell_value(literal_to_json(literal), type);
    // A failed conversion and a null cell both mean "no key", so callers fall back to evaluation
    // instead of reporting an error.
    if (!cell || cell->is_null()) return std::nullopt;
    return core::value_key_bytes(*cell);
}

// Ranges on one column become their intersection: the engine resolves
// each condition on its own, and `lo <= v and v < hi` as two half-open
// ranges would have it read nearly every row twice.
static void merge_ranges(std::vector<QueryCondition>& conditions) {
    std::vector<QueryCondition> merged;
    merged.reserve(conditions.size());
    for (QueryCondition& condition : conditions) {
        bool folded = false;
        if (const auto* range = std::get_if<QueryCondition::Range>(&condition.condition)) {
            // Earlier folding leaves at most one Range per column in `merged`, so the first match
            // suffices. Range and RangeF64 are distinct alternatives and are not folded into each
            // other.
            for (QueryCondition& kept : merged) {
                auto* into = std::get_if<QueryCondition::Range>(&kept.condition);
                if (into == nullptr || into->column_id != range->column_id) continue;
                // [3, kMax] and [kMin, 9] become [3, 9]. Contradictory bounds such as `c > 9 and c
                // < 3` become [10, 2], which no value satisfies.
                into->lo = std::max(into->lo, range->lo);
                into->hi = std::min(into->hi, range->hi);
                folded = true;
                break;
            }
        } else if (const auto* range = std::get_if<QueryCondition::RangeF64>(&condition.condition)) {
            for (QueryCondition& kept : merged) {
                auto* into = std::get_if<QueryCondition::RangeF64>(&kept.condition);
                if (into == nullptr || into->column_id != range->column_id) continue;
                // The tighter bound wins, and at equal bounds the exclusive one does: `c >= 1.0
                // and c > 1.0` keeps lo 1.0, exclusive.
                if (range->lo > into->lo || (range->lo == into->lo && !range->lo_inclusive)) {
                    // The flag must be set before lo is overwritten, because it is chosen by
                    // comparing with the old bound. The upper end below follows the same order.
                    into->lo_inclusive = range->lo == into->lo ? into->lo_inclusive && range->lo_inclusive
                                                               : range->lo_inclusive;
                    into->lo = range->lo;
                }
                if (range->hi < into->hi || (range->hi == into->hi && !range->hi_inclusive)) {
                    into->hi_inclusive = range->hi == into->hi ? into->hi_inclusive && range->hi_inclusive
                                                               : range->hi_inclusive;
                    into->hi = range->hi;
                }
                folded = true;
                break;
            }
        }
        if (!folded) merged.push_back(std::move(condition));
    }
    conditions = std::move(merged);
}

// Returns whether anything was dropped; a list exactly at the limit is kept whole. The conditions
// kept are the first ones in filter order.
bool cap_conditions(std::vector<QueryCondition>& conditions) {
    if (conditions.size() <= kMaxEngineConditions) return false;
    conditions.resize(kMaxEngineConditions);
    return true;
}

bool translate_filter(const Table& table, const EngineIndexes& engine, const Expr& filter,
                      std::vector<QueryCondition>& out) {
    // Merging precedes the cap so that ranges folded together do not use up slots. In the return,
    // the cap stands before `&& exact` because it must run even when the translation was inexact.
    // Conditions already in `out` on entry are merged and counted too.
    const bool exact = translate(table, engine, filter, out);
    merge_ranges(out);
    // Fewer conditions select a superset, which evaluation then narrows.
    return !cap_conditions(out) && exact;
}

const char* condition_kind_name(const QueryCondition& condition) {
    using Q = QueryCondition;
    // There is no catch-all handler, so a new alternative in the condition variant fails to
    // compile here until it is given a name. The results are string literals and stay valid after
    // the condition is gone.
    return std::visit(platform::Overloaded{
                          [](const Q::Pk&) { return "Pk"; },
                          [](const Q::BitmapEq&) { return "BitmapEq"; },
                          [](const Q::BitmapIn&) { return "BitmapIn"; },
                          [](const Q::BytesPrefix&) { return "BytesPrefix"; },
                          [](const Q::Ann&) { return "Ann"; },
                          [](const Q::FmContains&) { return "FmContains"; },
                          [](const Q::FmContainsAll&) { return "FmContainsAll"; },
                          [](const Q::Range&) { return "Range"; },
                          [](const Q::RangeF64&) { return "RangeF64"; },
                          [](const Q::SparseMatch&) { return "SparseMatch"; },
                          [](const Q::MinHashSimilar&) { return "MinHashSimilar"; },
                          [](const Q::IsNull&) { return "IsNull"; },
                          [](const Q::IsNotNull&) { return "IsNotNull"; },
                      },
                      condition.condition);
}

}  // namespace rerazuder::kit

#pragma once

// A kit filter handed to the engine as index conditions. The one rule: a
// list marked exact selects exactly the rows eval_expr accepts, an inexact
// one a superset of them. A pair whose values eval_expr would compare
// across kinds or number forms (a Float literal against an integer column,
// a Bool against an integer range) gets no condition, since the engine's
// answer would follow the column's kind instead.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/include/conditions.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-core/include/schema/table.h"

namespace rerazuder::kit {

class KitDatabase;

// The indexes the engine's table holds that the kit's schema names: the
// schema can name one a migrate has yet to build, and the engine answers a
// condition no index of its backs with no rows. Read once per query.
class EngineIndexes {
public:
    // Every index the schema names taken as built, for readers with no
    // engine behind them.
    static EngineIndexes named_by(const Table& table);
    // What the engine's table of that name holds, under the kit's column
    // ids: none of it where the table or a column differs from the kit's.
    static EngineIndexes held_by(const KitDatabase& db, const Table& table);

    // Whether the engine keys the table by the column alone.
    [[nodiscard]] bool keys_by(const Column& column) const { return key_ == column.id; }
    // Whether the engine holds a bitmap index on the column.
    [[nodiscard]] bool bitmap_on(const Column& column) const;

private:
    std::optional<uint32_t> key_;
    std::vector<uint32_t> bitmaps_;
};

// The most conditions one engine read takes.
inline constexpr std::size_t kMaxEngineConditions = 256;

// Appends to `out` and returns the exactness flag. Never fails: what it
// cannot translate adds nothing and makes the result inexact. Conditions
// beyond kMaxEngineConditions in `out` are dropped, and the result is then
// inexact.
bool translate_filter(const Table& table, const EngineIndexes& engine, const Expr& filter,
                      std::vector<core::QueryCondition>& out);

// The condition that picks exactly the rows whose column equals the
// literal through an index the engine holds: Pk on the sole key column,
// BitmapEq on a bitmap-indexed one; none where no index answers or the
// literal has no key bytes there.
std::optional<core::QueryCondition> equality_condition(const Table& table, const EngineIndexes& engine,
                                                       const Column& column, const Literal& literal);

// The engine key bytes an equality, membership or key condition on the
// column compares, or none when the literal has none there: a null, or a
// literal of another kind than the column's values.
std::optional<core::KeyBytes> index_key_bytes(const Literal& literal, const Column& column);

// Whether the engine holds a bitmap index over all rows of the column (a
// kit bitmap index without a predicate, or a unique constraint's, that the
// engine has built). The engine answers BitmapEq, BitmapIn and BytesPrefix
// from it alone: on any other column, a composite key's included, it
// answers the empty set. Only the sole key column answers equality without
// one, as Pk.
bool has_bitmap_index(const Table& table, const EngineIndexes& engine, const Column& column);

// Drops conditions beyond the engine's limit; whether any were dropped.
bool cap_conditions(std::vector<core::QueryCondition>& conditions);

// The condition's kind as the engine names it: "Pk", "BitmapEq", ...
const char* condition_kind_name(const core::QueryCondition& condition);

}  // namespace rerazuder::kit

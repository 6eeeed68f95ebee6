/*
 * Computes approximate and incremental aggregates, explains filters and ranks rows by set
 * similarity for a kit database. Names are first looked up in the kit schema, so an unknown one
 * ends in a validation error before any engine work. Both aggregates then run inside
 * with_engine_table, where they take a read point and turn core errors into kit errors. The
 * incremental aggregate and the explanation rest on the same filter translation, while set
 * similarity reads rows through a transaction and ranks them in memory.
 */
#include "kit/src/db/analytics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/reads/aggregates.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/incremental_aggregates.h"
#include "core/include/reads/minhash_index.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/filter_translation.h"
#include "kit/src/txn/kit_transaction.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"
#include "platform/include/expected.h"

namespace rerazuder::kit {

namespace json = platform::json;
using core::QueryCondition;

namespace {

// On success the pointer is never null. It is borrowed from the database's schema and must not be
// used beyond it.
KitResult<const Table*> analytic_table(const KitDatabase& db, std::string_view name) {
    const Table* table = db.schema().table(name);
    if (table == nullptr) return kit_fail(KitError::validation(fmt::format("unknown table '{}'", name)));
    return table;
}

KitResult<const Column*> analytic_column(const Table& table, std::string_view name) {
    const Column* column = table.column(name);
    if (column == nullptr) return kit_fail(KitError::validation(fmt::format("unknown column '{}'", name)));
    return column;
}

int64_t unix_nanos_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Built on the first call and shared by later ones; C++ makes the initialization of a local static
// safe when threads race to it.
const std::shared_ptr<const core::ConditionResolver>& resolver() {
    static const std::shared_ptr<const core::ConditionResolver> shared = core::table_condition_resolver();
    return shared;
}

// Each byte string with its length in front, so different lists never
// write the same text.
void put_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
    // For example, the lists "a", "bc" and "ab", "c" would both run together as "abc"; with
    // lengths they become "1:a2:bc" and "2:ab1:c".
    out += std::to_string(bytes.size());
    out += ':';
    out.append(bytes.begin(), bytes.end());
}

// This text feeds incremental_aggregate_key, so any change to its format changes the keys.
// Conditions are written in the order given: the same ones in another order make another text. An
// equality on column 3 with the value "ab" is written as its kind name followed by "(3,2:ab)".
std::string conditions_text(const std::vector<QueryCondition>& conditions) {
    using Q = QueryCondition;
    std::string out;
    for (const QueryCondition& condition : conditions) {
        out += condition_kind_name(condition);
        out += '(';
        std::visit(platform::Overloaded{
                       [&](const Q::Pk& c) { put_bytes(out, c.value); },
                       [&](const Q::BitmapEq& c) { out += std::to_string(c.column_id) + ","; put_bytes(out, c.value); },
                       [&](const Q::BitmapIn& c) {
                           out += std::to_string(c.column_id) + "," + std::to_string(c.values.size());
                           for (const auto& v : c.values) put_bytes(out, v);
                       },
                       [&](const Q::BytesPrefix& c) { out += std::to_string(c.column_id) + ","; put_bytes(out, c.prefix); },
                       [&](const Q::FmContains& c) { out += std::to_string(c.column_id) + ","; put_bytes(out, c.pattern); },
                       [&](const Q::FmContainsAll& c) {
                           out += std::to_string(c.column_id) + "," + std::to_string(c.patterns.size());
                           for (const auto& p : c.patterns) put_bytes(out, p);
                       },
                       [&](const Q::Range& c) { out += fmt::format("{},{},{}", c.column_id, c.lo, c.hi); },
                       [&](const Q::RangeF64& c) {
                           // Whether each bound is included is part of the text, because x > 1 and
                           // x >= 1 can select different rows for the same numbers.
                           out += fmt::format("{},{},{},{},{}", c.column_id, c.lo, c.lo_inclusive, c.hi, c.hi_inclusive);
                       },
                       [&](const Q::IsNull& c) { out += std::to_string(c.column_id); },
                       [&](const Q::IsNotNull& c) { out += std::to_string(c.column_id); },
                       // The translation writes no scored condition.
                       [&](const auto&) { out += '?'; },
                   },
                   condition.condition);
        out += ')';
    }
    return out;
}

// JSON has no NaN or infinity, so such results become null.
json::JsonValue finite_or_null(double v) { return std::isfinite(v) ? json::JsonValue(v) : json::JsonValue(nullptr); }

json::JsonValue int128_value(platform::int128 v) {
    // A value within the int64 range stays an exact integer. Past it, from 2^63 upward for
    // instance, the answer turns into the nearest double and may lose its low digits.
    if (v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max()) {
        return json::JsonValue(static_cast<int64_t>(v));
    }
    return finite_or_null(static_cast<double>(v));
}

// Turns a finished aggregate state into the JSON answer. The visitor has no catch-all, so a new
// kind of state must be given its own case here.
json::JsonValue state_value(const core::AggregateState& state) {
    using S = core::AggregateState;
    return std::visit(platform::Overloaded{
                          [](const S::Count& s) { return json::JsonValue(s.count); },
                          [](const S::SumInt& s) { return int128_value(s.sum); },
                          [](const S::SumFloat& s) { return finite_or_null(s.sum); },
                          [](const S::AvgInt& s) {
                              // An average over no rows is null; the check also keeps the division
                              // away from zero.
                              if (s.count == 0) return json::JsonValue(nullptr);
                              // Both sides are converted before dividing, so a sum of 7 over 2
                              // rows gives 3.5 and not 3.
                              return finite_or_null(static_cast<double>(s.sum) / static_cast<double>(s.count));
                          },
                          [](const S::AvgFloat& s) {
                              if (s.count == 0) return json::JsonValue(nullptr);
                              return finite_or_null(s.sum / static_cast<double>(s.count));
                          },
                          [](const S::MinInt& s) { return json::JsonValue(s.value); },
                          [](const S::MaxInt& s) { return json::JsonValue(s.value); },
                          [](const S::MinFloat& s) { return finite_or_null(s.value); },
                          [](const S::MaxFloat& s) { return finite_or_null(s.value); },
                          [](const S::Empty&) { return json::JsonValue(nullptr); },
                      },
                      state.state);
}

// The set a row's member holds: an array's elements, or those of a string
// holding a JSON array; strings as themselves, booleans and numbers as
// their text.
std::set<std::string> row_set(const json::JsonValue* member) {
    std::set<std::string> out;
    // An absent member gives the empty set, and so do a value of another type, text that does not
    // parse and JSON that is not an array. None of these is an error.
    if (member == nullptr) return out;
    const json::JsonArray* array = member->as_array();
    json::JsonValue parsed;
    if (array == nullptr) {
        const std::string* text = member->as_string();
        if (text == nullptr) return out;
        auto document = json::parse_json(*text);
        if (!document) return out;
        // `parsed` is declared outside this block because `array` points into it and is still
        // walked after the block ends.
        parsed = std::move(*document);
        array = parsed.as_array();
        if (array == nullptr) return out;
    }
    // Nulls, nested arrays and objects are skipped. Elements are compared as text, so ["1", 1,
    // null] yields the single member "1", and true is the same member as "true".
    for (const json::JsonValue& element : *array) {
        if (const std::string* s = element.as_string()) {
            out.insert(*s);
        } else if (const bool* b = element.as_bool()) {
            out.insert(*b ? "true" : "false");
        } else if (element.is_number()) {
            out.insert(json::to_json_string(element));
        }
    }
    return out;
}

// The column may stand anywhere in the index's column list, not just first.
bool has_min_hash_index(const Table& table, const Column& column) {
    return std::any_of(table.indexes.begin(), table.indexes.end(), [&](const Index& index) {
        return index.kind == KitIndexKind::MinHash &&
               std::find(index.columns.begin(), index.columns.end(), column.name) != index.columns.end();
    });
}

}  // namespace

uint64_t incremental_aggregate_key(uint32_t table_id, std::optional<uint16_t> column, AggregateFunc kind,
                                   const std::vector<QueryCondition>& conditions) {
    // Fixed keys make the hash repeatable: equal requests get equal keys in any process.
    platform::SipHasher13 hasher(0, 0);
    hasher.write_u32(table_id);
    // The flag written before the id keeps a request without a column apart from one that names a
    // column.
    hasher.write_u64(column ? 1 : 0);
    if (column) hasher.write_u16(*column);
    // The enum's number goes into the key, so renumbering AggregateFunc would change which kept
    // aggregate a key names.
    hasher.write_u8(static_cast<uint8_t>(kind));
    hasher.write(conditions_text(conditions));
    hasher.write_u8(255);
    return hasher.finish();
}

// A success holding no estimate means the engine had none to give, which callers must tell apart
// from an error. Only a count may go without a column.
KitResult<std::optional<ApproxEstimate>> approx_aggregate(const KitDatabase& db, std::string_view name, ApproxKind kind,
                                                         const std::optional<std::string>& column_name, double z) {
    auto table = analytic_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    if (kind != ApproxKind::Count && !column_name) {
        return kit_fail(KitError::validation("approx sum/avg requires a column"));
    }
    std::optional<uint16_t> column_id;
    if (column_name) {
        auto column = analytic_column(**table, *column_name);
        if (!column) return kit_fail(std::move(column.error()));
        column_id = static_cast<uint16_t>((*column)->id);
    }
    return with_engine_table(*db.engine(), name, [&](core::TableLockGuard& guard) -> KitResult<std::optional<ApproxEstimate>> {
        // The read point is taken with the table guard already in hand, so time spent waiting for
        // the table cannot make it stale.
        auto at = core::current_read_point(db.engine()->core());
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        core::TableEngine& state = core::table_engine_make_mut(guard);
        // The empty braces pass no conditions, so the estimate covers the whole table. The kind
        // crosses over by number, which obliges ApproxKind and the core enum to keep the same
        // values.
        auto estimate = core::approximate_aggregate(state, *resolver(), {}, column_id,
                                                    static_cast<core::ApproxAggregateKind>(kind), z, *at, unix_nanos_now());
        if (!estimate) return kit_fail(kit_error_from_core_error(estimate.error()));
        // Three outcomes are nested here: an error, no estimate, and an estimate, which is why the
        // value below needs two dereferences.
        if (!*estimate) return std::optional<ApproxEstimate>();
        const core::ApproxAggregateResult& e = **estimate;
        return std::optional<ApproxEstimate>(
            ApproxEstimate{e.point, e.ci_low, e.ci_high, e.n_population, e.n_sample_live, e.n_passing});
    });
}

KitResult<IncrementalResult> incremental_aggregate(const KitDatabase& db, std::string_view name, AggregateFunc kind,
                                                   const std::optional<std::string>& column_name,
                                                   const std::optional<Expr>& filter) {
    auto table = analytic_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    std::optional<uint16_t> column_id;
    // A count may omit its column, but one that is named is still looked up and enters the key, so
    // it is kept apart from a plain count.
    if (kind != AggregateFunc::Count || column_name) {
        if (!column_name) return kit_fail(KitError::validation("sum/min/max/avg incremental aggregate requires a column"));
        auto column = analytic_column(**table, *column_name);
        if (!column) return kit_fail(std::move(column.error()));
        column_id = static_cast<uint16_t>((*column)->id);
    }
    std::vector<QueryCondition> conditions;
    if (filter) {
        // The call fills `conditions` with what the engine can evaluate and returns whether they
        // express the filter exactly.
        const bool exact = translate_filter(**table, EngineIndexes::held_by(db, **table), *filter, conditions);
        // Going on with no conditions would aggregate every row as if no filter had been given.
        if (conditions.empty()) {
            return kit_fail(KitError::validation("filter is not index-translatable for an incremental aggregate"));
        }
        // Were two ANDed tests to yield one condition and a residual, the engine would also count
        // rows that the residual excludes, so the request is refused.
        if (!exact) {
            return kit_fail(KitError::validation("filter has a residual that an incremental aggregate cannot apply exactly"));
        }
    }
    core::AggregateRequest request;
    // The key must be computed before the next statement moves the conditions away.
    request.cache_key = incremental_aggregate_key((*table)->id, column_id, kind, conditions);
    request.conditions = std::move(conditions);
    request.column = column_id;
    request.function = static_cast<core::AggregateFunction>(kind);
    return with_engine_table(*db.engine(), name, [&](core::TableLockGuard& guard) -> KitResult<IncrementalResult> {
        auto at = core::current_read_point(db.engine()->core());
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        core::TableEngine& state = core::table_engine_make_mut(guard);
        auto result = core::incremental_aggregate(state, *resolver(), request, *at);
        if (!result) return kit_fail(kit_error_from_core_error(result.error()));
        return IncrementalResult{state_value(result->value), result->delta_rows, result->incremental};
    });
}

// Nothing is read or evaluated; the filter is only translated, by the same call that
// incremental_aggregate makes. A filter shown here as both accelerated and exact therefore passes
// that function's two filter checks.
KitResult<Explanation> explain(const KitDatabase& db, std::string_view name, const Expr& filter) {
    auto table = analytic_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    std::vector<QueryCondition> conditions;
    const bool exact = translate_filter(**table, EngineIndexes::held_by(db, **table), filter, conditions);
    Explanation out;
    // Without a pushed condition both flags stay false, whatever the translation returned for
    // exactness.
    if (conditions.empty()) return out;
    out.index_accelerated = true;
    out.exact = exact;
    for (const QueryCondition& condition : conditions) out.pushed_conditions.emplace_back(condition_kind_name(condition));
    return out;
}

// Ranks rows by shared members divided by the members of both sets together. The index, where
// there is one, only narrows the rows to look at; the score is always computed from the row's own
// values.
KitResult<std::vector<SimilarityHit>> set_similarity(KitDatabase& db, std::string_view name, std::string_view column_name,
                                                     const std::vector<std::string>& query, uint64_t k) {
    auto table = analytic_table(db, name);
    if (!table) return kit_fail(std::move(table.error()));
    const Column* column = (*table)->column(column_name);
    if (column == nullptr) {
        return kit_fail(KitError::validation(fmt::format("unknown column '{}' on table '{}'", column_name, name)));
    }
    // Going through a set drops repeated query members, which would otherwise inflate the union:
    // "a", "a", "b" counts as two.
    const std::set<std::string> wanted(query.begin(), query.end());
    // No member or no room: nothing can rank.
    if (wanted.empty() || k == 0) return std::vector<SimilarityHit>();
    // Read as the caller: the index names a bounded candidate list, which
    // the exact ranking below decides among; without one every row is read.
    KitTransaction txn = db.begin();
    KitResult<std::vector<KitRow>> candidates = [&]() -> KitResult<std::vector<KitRow>> {
        // Without a MinHash index on the column, all the table's rows as this transaction sees
        // them become candidates.
        if (!has_min_hash_index(**table, *column)) return txn.table_rows(name);
        QueryCondition::MinHashSimilar similar;
        similar.column_id = static_cast<uint16_t>(column->id);
        // The index is probed with hashes, so each member goes through the index module's own
        // string hash.
        for (const std::string& member : wanted) similar.query.push_back(core::index::minhash_string_member_hash(member));
        constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
        // Asks for the larger of 8k and k + 64, so small requests still get a wide choice: k = 5
        // asks for 69 candidates, k = 100 for 800. Both sums stop at the largest uint64 instead of
        // wrapping round to a small number.
        similar.k = std::max(k > kMost / 8 ? kMost : 8 * k, k > kMost - 64 ? kMost : k + 64);
        return txn.rows_where(name, {QueryCondition{std::move(similar)}});
    }();
    // The transaction was only read from. Ending it before the error check covers the failing path
    // as well.
    std::move(txn).rollback();
    if (!candidates) return kit_fail(std::move(candidates.error()));
    std::vector<SimilarityHit> hits;
    for (KitRow& row : *candidates) {
        const std::set<std::string> members = row_set(row.values.find(column_name));
        std::size_t shared = 0;
        for (const std::string& member : members) shared += wanted.contains(member) ? 1 : 0;
        // Shared members are in both sizes and must be taken off once: {a,b,c} against {b,c,d}
        // shares 2, so the union is 3 + 3 - 2 = 4 and the similarity 0.5.
        const std::size_t together = members.size() + wanted.size() - shared;
        const double similarity = together == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(together);
        // Rows with nothing in common are dropped here, so fewer than k hits may come back. The
        // row can be moved out because its members were already copied into their own set.
        if (similarity > 0) hits.push_back(SimilarityHit{std::move(row), similarity});
    }
    // A stable sort leaves equally similar rows in the order they were read.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SimilarityHit& a, const SimilarityHit& b) { return a.similarity > b.similarity; });
    // Cutting to k has to wait for the sort, or better hits found later would be lost.
    if (hits.size() > k) hits.resize(static_cast<std::size_t>(k));
    return hits;
}

}  // namespace rerazuder::kit

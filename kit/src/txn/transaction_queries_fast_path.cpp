/*
 * Answers an ungrouped aggregate with one JSON row taken from the engine's row counts, column
 * aggregates and distinct counts. Every term is first turned into a Question, before the engine
 * table is opened, and one term without a question ends the attempt. The questions are then
 * answered in query order under one table guard, after the snapshot has been compared with the
 * engine's current read point. An empty optional at any step hands the whole query to the
 * evaluator, whereas a failure is passed on as a failure.
 */
#include "kit/src/txn/transaction_queries_fast_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/reads/aggregates.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/direct_aggregate.h"
#include "core/include/reads/row_counts.h"
#include "core/include/reads/run_range_indexes.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/filter_translation.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Columns whose cells read back as the very numbers the engine aggregates;
// float32 cells read back narrowed, and other kinds are not numbers to the
// evaluator.
bool numeric_column(const Column& column) {
    switch (column.storage_type) {
        case StorageType::Int8:
        case StorageType::Int16:
        case StorageType::Int32:
        case StorageType::Int64:
        case StorageType::TimestampNanos:
        // The encryption test covers all the types above it: an encrypted column is refused even
        // when its storage type is numeric.
        case StorageType::Float64: return !column.encrypted && !column.encrypted_indexable;
        default: return false;
    }
}

// Converting an out-of-range double to int64_t is undefined in C++, so the bounds come first. 2^63
// is one above the largest int64_t, hence >=, while -2^63 is itself representable, hence a strict
// <. An input of 1e19 gives 9223372036854775807. The argument must not be NaN; the one caller
// passes a converted integer sum.
int64_t saturating(double v) {
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// JSON has no infinity or NaN, so such results are written as null.
json::JsonValue finite_or_null(double v) { return std::isfinite(v) ? json::JsonValue(v) : json::JsonValue(nullptr); }

// The engine's answer as the evaluator would write it: sums of integers in
// the evaluator's saturated form, averages as doubles.
std::optional<json::JsonValue> answer_json(const core::AggregateValue& value, core::AggregateFunction function) {
    using K = core::AggregateValue::Kind;
    switch (value.kind) {
        case K::Count: return json::JsonValue(value.count);
        case K::Int:
            // An average stays a double even when the engine hands back an integer.
            if (function == core::AggregateFunction::Avg) return finite_or_null(static_cast<double>(value.int_value));
            return json::JsonValue(value.int_value);
        case K::Float: return finite_or_null(value.float_value);
        case K::Null: return json::JsonValue(nullptr);
        case K::IntSum: {
            // The sum passes through double on purpose, since the result has to match the
            // evaluator's rounding: 9007199254740993 comes out as 9007199254740992.
            const auto sum = static_cast<double>(value.int_sum);
            if (function == core::AggregateFunction::Avg) {
                // An average over no values is null, which also keeps the division below from
                // dividing by zero.
                if (value.count == 0) return json::JsonValue(nullptr);
                return finite_or_null(sum / static_cast<double>(value.count));
            }
            return json::JsonValue(saturating(sum));
        }
    }
    // A kind the switch does not know gives none, which sends the query to the evaluator.
    return std::nullopt;
}

// Which engine question a request asks, when it asks one.
struct Question {
    // CountRows uses the conditions and ignores the column, Aggregate uses both, and CountDistinct
    // uses the column with no conditions.
    enum class Kind : uint8_t { CountRows, Aggregate, CountDistinct } kind = Kind::CountRows;
    std::vector<core::QueryCondition> conditions;
    uint16_t column = 0;
};

// The question one term of the query asks; the caller has checked that the
// query neither groups nor filters groups.
KitResult<std::optional<Question>> question_of(const KitDatabase& db, const AggregateQuery& query,
                                               const Aggregate& term) {
    // The lookup runs on demand, so an unfiltered row count never needs it. A missing table is a
    // failure here, not a reason to fall back.
    const auto table = [&]() -> KitResult<const Table*> {
        const Table* found = db.schema().table(query.table);
        if (found == nullptr) return kit_fail(KitError::with_message(KitErrorKind::Integrity, "table " + query.table + " not found"));
        return found;
    };
    Question question;
    if (term.distinct) {
        // The engine's distinct count takes a column and no conditions, so a filtered one, or a
        // distinct term of another function, is left to the evaluator.
        if (term.func != AggregateFunc::Count || !term.column || query.filter) return std::optional<Question>();
        auto kit = table();
        if (!kit) return kit_fail(std::move(kit.error()));
        const Column* column = (*kit)->column(*term.column);
        if (column == nullptr || !numeric_column(*column)) return std::optional<Question>();
        question.kind = Question::Kind::CountDistinct;
        question.column = static_cast<uint16_t>(column->id);
        return std::optional<Question>(std::move(question));
    }
    if (query.filter) {
        auto kit = table();
        if (!kit) return kit_fail(std::move(kit.error()));
        const bool exact = translate_filter(**kit, EngineIndexes::held_by(db, **kit), *query.filter, question.conditions);
        // Conditions that merely approximate the filter would aggregate the wrong rows. A filter
        // that yielded no conditions would be read as no filter and take in the whole table.
        if (question.conditions.empty() || !exact) return std::optional<Question>();
    }
    if (!term.column) {
        // Count is the one function that has a meaning without a column.
        if (term.func != AggregateFunc::Count) return std::optional<Question>();
        question.kind = Question::Kind::CountRows;
        return std::optional<Question>(std::move(question));
    }
    auto kit = table();
    if (!kit) return kit_fail(std::move(kit.error()));
    const Column* column = (*kit)->column(*term.column);
    if (column == nullptr || !numeric_column(*column)) return std::optional<Question>();
    question.kind = Question::Kind::Aggregate;
    question.column = static_cast<uint16_t>(column->id);
    return std::optional<Question>(std::move(question));
}

}  // namespace

KitResult<std::optional<json::JsonObject>> engine_fast_aggregate(const KitDatabase& db,
                                                                const core::SnapshotStamp& snapshot,
                                                                const AggregateQuery& query) {
    using Out = std::optional<json::JsonObject>;
    if (!fast_roads_enabled() || !query.group_by.empty() || query.having || query.aggregates.empty()) return Out();
    // Every term answered by the engine or none: the row is one answer at
    // one read point. Terms sharing an alias are left to the evaluator.
    std::vector<Question> questions;
    questions.reserve(query.aggregates.size());
    for (const Aggregate& term : query.aggregates) {
        // One question is stored per accepted term, so questions.size() marks the end of the
        // earlier terms. For two terms both named n, the second finds the first in a range of one
        // and the query goes back.
        const bool repeated = std::any_of(query.aggregates.begin(), query.aggregates.begin() + questions.size(),
                                          [&](const Aggregate& earlier) { return earlier.alias == term.alias; });
        if (repeated) return Out();
        auto question = question_of(db, query, term);
        if (!question) return kit_fail(std::move(question.error()));
        if (!*question) return Out();
        questions.push_back(std::move(**question));
    }
    if (table_read_gated(*db.engine(), query.table)) return Out();
    return with_engine_table(*db.engine(), query.table, [&](core::TableLockGuard& guard) -> KitResult<Out> {
        // Something committed since the transaction began: the engine's
        // state no longer is the snapshot's.
        auto current = core::current_read_point(db.engine()->core());
        if (!current) return kit_fail(kit_error_from_core_error(current.error()));
        // This is checked once for all terms, with the table guard held. At snapshot epoch 41 and
        // current epoch 42 the evaluator takes over, without asking which table the commit
        // changed.
        if (current->epoch != snapshot.epoch) return Out();
        static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        const core::TableIndexMaintenance& maintenance = engine_index_maintenance(db.engine()->core());
        json::JsonObject row;
        // questions[i] belongs to query.aggregates[i], because the loop above pushed one per term
        // in order.
        for (std::size_t i = 0; i < questions.size(); ++i) {
            const Question& question = questions[i];
            const Aggregate& term = query.aggregates[i];
            // The cast relies on both enums giving the same function the same number; a change to
            // one has to be made in the other.
            const auto function = static_cast<core::AggregateFunction>(term.func);
            std::optional<json::JsonValue> value;
            switch (question.kind) {
                case Question::Kind::CountRows: {
                    core::TableEngine& state = core::table_engine_make_mut(guard);
                    auto n = core::query_rows(state, *resolver, maintenance, question.conditions, snapshot);
                    if (!n) return kit_fail(kit_error_from_core_error(n.error()));
                    value = json::JsonValue(*n);
                    break;
                }
                case Question::Kind::Aggregate: {
                    core::TableDirectAggregates table(guard.table(), *resolver);
                    auto answer = core::aggregate_column_direct(table, snapshot, question.column, question.conditions,
                                                                function, nullptr);
                    if (!answer) return kit_fail(kit_error_from_core_error(answer.error()));
                    // Returning here drops the answers already put in the row, so engine and
                    // evaluator values never mix.
                    if (!*answer) return Out();
                    value = answer_json(**answer, function);
                    break;
                }
                case Question::Kind::CountDistinct: {
                    core::TableEngine& state = core::table_engine_make_mut(guard);
                    static const std::shared_ptr<const core::ConditionIndexProbes> probes = core::table_index_probes();
                    auto n = core::bitmap_distinct_count(state, maintenance, *probes, question.column);
                    if (!n) return kit_fail(kit_error_from_core_error(n.error()));
                    if (!*n) return Out();
                    value = json::JsonValue(**n);
                    break;
                }
            }
            if (!value) return Out();
            row.insert(term.alias, std::move(*value));
        }
        return Out(std::move(row));
    });
}

}  // namespace rerazuder::kit

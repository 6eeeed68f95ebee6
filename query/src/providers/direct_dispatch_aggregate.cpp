/*
 * Answers a planned query of plain aggregates over one engine table with a one-row batch, taken
 * from the table engine's row counts and Int64 folds. The tests come before the reads: first the
 * plan's shape, then the session's state, the output types, the key bounds and the column rights,
 * all judged before a row is folded. A step that is not satisfied returns an empty answer, which
 * leaves the statement to its plan; errors come out of the query checkpoints alone. Counts and
 * folds are kept while the terms are worked through, so several aggregates of one column share one
 * read at one read point.
 */
#include "query/src/providers/direct_dispatch_aggregate.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/execution.h"
#include "core/include/reads/aggregates.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/direct_aggregate.h"
#include "core/include/reads/row_queries.h"
#include "core/include/security/column_grants.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/providers/condition_shapes.h"
#include "query/src/providers/filter_pushdown.h"
#include "query/src/providers/direct_dispatch.h"
#include "query/src/providers/scan_plan.h"
#include "query/src/providers/table_read.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/sql_session.h"
#include "query/src/sqlite/plan_cache.h"

namespace rerazuder::query::providers {

namespace {

using core::Value;

// The trace stage of a statement answered without SQLite.
constexpr std::uint8_t kStageDirectDispatch = 8;

enum class Fn : std::uint8_t { CountRows, Count, Sum, Min, Max };

// One result column: its aggregate and the relation column it reads.
struct Term {
    // The column is a position in the plan's relation, not an engine column id; it is turned into
    // an id through the column's name later. For CountRows it stays 0 and is not read.
    Fn fn = Fn::CountRows;
    std::uint32_t column = 0;
};

// Judges the type the plan gave the expression. The stored column's own type is tested apart from
// this, against the engine schema.
bool int64_typed(const plan::Expr& expr) { return expr.type.code() == plan::TypeKind::Int64; }

// SQLite's own aggregates only, over a plain column of the one relation.
std::optional<Term> term_of(const plan::Expr& expr, std::uint32_t ref) {
    const auto* call = expr.as<plan::Call>();
    // A fold has no place for DISTINCT, FILTER, an argument order or a window, so each of these
    // refuses the call, as does a call whose internal name differs from its name.
    if (call == nullptr || call->kind != plan::FunctionKind::Aggregate || call->distinct || call->filter ||
        !call->order_by.empty() || call->over || call->internal != call->name || !int64_typed(expr)) {
        return std::nullopt;
    }
    if (call->star) {
        if (call->name != "count" || !call->args.empty()) return std::nullopt;
        return Term{.fn = Fn::CountRows, .column = 0};
    }
    // The argument must be a bare column of the one relation: sum(a) passes, while sum(a + 1) has
    // no ColumnRef at its root and is refused.
    if (call->args.size() != 1) return std::nullopt;
    const auto* column = call->args.front().as<plan::ColumnRef>();
    if (column == nullptr || column->ref != ref || !int64_typed(call->args.front())) return std::nullopt;
    // Stays empty for another aggregate name, which refuses the term and with it the whole query.
    std::optional<Fn> fn;
    if (call->name == "count") fn = Fn::Count;
    if (call->name == "sum") fn = Fn::Sum;
    if (call->name == "min") fn = Fn::Min;
    if (call->name == "max") fn = Fn::Max;
    if (!fn) return std::nullopt;
    return Term{.fn = *fn, .column = column->column};
}

// Flattens nested ANDs from left to right: (a AND b) AND c yields a, b, c, while an OR stays one
// conjunct. The pointers lead into the plan, which must outlive the list.
void split_conjuncts(const plan::Expr& expr, std::vector<const plan::Expr*>& out) {
    if (const auto* binary = expr.as<plan::Binary>(); binary != nullptr && binary->op == plan::BinaryOp::And) {
        split_conjuncts(*binary->left, out);
        split_conjuncts(*binary->right, out);
        return;
    }
    out.push_back(&expr);
}

// The table's Int64 primary key, named by a plain column of the relation.
const core::ColumnDef* int64_key(const plan::Expr& expr, std::uint32_t ref, const FilterColumns& columns) {
    const auto* column = expr.as<plan::ColumnRef>();
    if (column == nullptr || column->ref != ref || !int64_typed(expr)) return nullptr;
    // The key is recognised by address, so both lookups must go to the same schema object; a copy
    // of the schema would make the test fail for the right column.
    const core::ColumnDef* def = columns.resolve(expr);
    const core::ColumnDef* key = columns.schema.primary_key_column();
    return def != nullptr && def == key && def->ty.kind() == core::TypeKind::Int64 ? def : nullptr;
}

std::optional<std::int64_t> int64_literal(const plan::Expr& expr) {
    const auto* literal = expr.as<plan::Literal>();
    if (literal == nullptr || literal->parameter || !int64_typed(expr)) return std::nullopt;
    const auto* value = std::get_if<std::int64_t>(&literal->value.v);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// The engine range whose rows are exactly the conjunct's: a comparison or a
// BETWEEN of the Int64 primary key with Int64 literals, which the engine
// reads as a key range rather than a pass over every row.
std::optional<core::QueryCondition> key_range_of(const plan::Expr& conjunct, std::uint32_t ref,
                                                 const FilterColumns& columns) {
    // Both ends belong to the range: id BETWEEN 5 AND 9 becomes Range{id, 5, 9}. NOT BETWEEN would
    // need two ranges and is refused.
    if (const auto* between = conjunct.as<plan::Between>()) {
        if (between->negated) return std::nullopt;
        const core::ColumnDef* column = int64_key(*between->operand, ref, columns);
        auto low = int64_literal(*between->low);
        auto high = int64_literal(*between->high);
        if (column == nullptr || !low || !high) return std::nullopt;
        return core::QueryCondition{core::QueryCondition::Range{column->id, *low, *high}};
    }
    const auto* binary = conjunct.as<plan::Binary>();
    if (binary == nullptr) return std::nullopt;
    auto op = compare_op(binary->op);
    if (!op) return std::nullopt;
    const plan::Expr* named = &*binary->left;
    const plan::Expr* literal = &*binary->right;
    // With the literal on the left the sides are exchanged and the operator is mirrored with them:
    // 10 < id is read as id > 10. Swapping without mirroring would turn the bound around.
    if (named->is<plan::Literal>()) {
        std::swap(named, literal);
        *op = mirrored(*op);
    }
    const core::ColumnDef* column = int64_key(*named, ref, columns);
    auto value = int64_literal(*literal);
    if (column == nullptr || !value) return std::nullopt;
    // Equality is a range of one key: id = 7 becomes Range{id, 7, 7}.
    if (*op == CompareOp::Eq) return core::QueryCondition{core::QueryCondition::Range{column->id, *value, *value}};
    auto range = int_range(column->id, *op, *value);
    if (!range) return std::nullopt;
    return core::QueryCondition{*range};
}

// The plan's shape: one SELECT block of aggregates over one engine table,
// whole or bounded by comparisons of its key.
struct AggregateRead {
    // The relation and the conjuncts point into the plan's query, so this struct may not outlive
    // it.
    const plan::RelationRef* relation = nullptr;
    std::vector<Term> terms;
    std::vector<const plan::Expr*> conjuncts;
};

std::optional<AggregateRead> aggregate_read(const plan::Query& query) {
    // An aggregate without GROUP BY gives one row, yet LIMIT 0 or OFFSET 1 would drop it, so a
    // query with either is left to the plan.
    if (!query.ctes.empty() || !query.order_by.empty() || query.limit || query.offset) return std::nullopt;
    const auto* select = std::get_if<plan::Select>(&query.body.node);
    if (select == nullptr || select->refs.size() != 1 || !select->from || !select->group_by.empty() ||
        select->having || !select->aggregate || select->distinct || select->correlated || select->columns.empty()) {
        return std::nullopt;
    }
    // FROM must be the bare leaf 0, the one entry of refs; a join node or a source other than a
    // catalog engine table is refused.
    const auto* leaf = std::get_if<std::uint32_t>(&select->from->node);
    const plan::RelationRef& relation = select->refs.front();
    if (leaf == nullptr || *leaf != 0 || relation.source != plan::RefSource::Catalog || !relation.relation ||
        relation.relation->kind() != binder::RelationKind::EngineTable) {
        return std::nullopt;
    }
    AggregateRead out{.relation = &relation, .terms = {}, .conjuncts = {}};
    // The terms keep the order of the output columns, and the answer's arrays are later matched to
    // the output schema by that order. One unfit column refuses the whole SELECT.
    for (const plan::OutputColumn& column : select->columns) {
        auto term = term_of(column.expr, relation.id);
        if (!term) return std::nullopt;
        out.terms.push_back(*term);
    }
    // The pushed conjuncts as well: one the text no longer holds still
    // bounds the rows.
    if (select->where) split_conjuncts(*select->where, out.conjuncts);
    for (const plan::Expr& pushed : relation.pushed) split_conjuncts(pushed, out.conjuncts);
    return out;
}

// Summing in SQLite's order fails at the first partial sum beyond 64 bits.
// Values of one sign have partial sums between zero and the whole; values of
// both signs none beyond the count times the widest.
bool sum_cannot_overflow(const core::Int64Fold& fold) {
    // The work is done in 128 bits since the negation of INT64_MIN does not fit in 64.
    const auto max = static_cast<platform::int128>(INT64_MAX);
    const auto min = static_cast<platform::int128>(INT64_MIN);
    if (fold.count == 0) return true;
    // With no negative value the partial sums never fall, so the whole is the largest; the next
    // test is its mirror for values that are never positive.
    if (fold.min >= 0) return fold.sum <= max;
    if (fold.max <= 0) return fold.sum >= min;
    const platform::int128 widest =
        std::max<platform::int128>(-static_cast<platform::int128>(fold.min), static_cast<platform::int128>(fold.max));
    // For 3 values between -4 and 10 no partial sum passes 30 either way. The test is cautious:
    // two values, -1 and INT64_MAX, are refused although their sum fits. The empty fold has
    // returned above, so the divisor is not zero.
    return widest <= max / static_cast<platform::int128>(fold.count);
}

}  // namespace

QueryResult<std::optional<RecordBatches>> direct_dispatch_aggregate(SqlSession& session, const PlannedQuery& planned,
                                                                    QueryControl& control) {
    using Answer = std::optional<RecordBatches>;
    if (!control.checkpoint_clear()) {
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    }
    const std::shared_ptr<PreparedPlan>& plan = planned.plan();
    if (planned.mode() != PlannedQuery::Mode::Query || !plan || !plan->translation().ir || !plan->output()) {
        return Answer{};
    }
    // The plan's shape first: most statements are no whole-table fold, and
    // it is judged without a lock.
    auto read = aggregate_read(*plan->translation().ir);
    // From here the read's pointers lead into the plan's translation, which the planned query
    // holds until this function returns.
    if (!read) return Answer{};
    if (session_has_security(session)) return Answer{};
    {
        // The lock covers just the look at the flag and is released before the table is opened.
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) return Answer{};
    }
    const arrow::Schema& output = *plan->output();
    // One output field per term, each Int64: the arrays built at the end have that type and are
    // put under the plan's own schema.
    if (output.size() != read->terms.size()) return Answer{};
    for (const arrow::Field& field : output.fields()) {
        if (field.type.code() != plan::TypeKind::Int64) return Answer{};
    }
    const std::string& table_name = read->relation->relation->name();
    const core::CancellationScope* scope = &control.scope();
    std::optional<DirectTable> direct = open_direct_table(session, table_name, scope);
    if (!direct) return Answer{};
    // These references lead into the opened table, which also holds the pin of the read point, so
    // it must stay alive until the last fold is done.
    const std::shared_ptr<core::Database>& database = direct->database;
    const core::TableEngine& engine = direct->opened.table();
    const core::Schema& schema = engine.schema();

    // Bridges the two ways of numbering columns: a term's plan position picks a name here, and the
    // name finds the engine column with its id.
    std::vector<std::string> names;
    for (const arrow::Field& field : read->relation->relation->schema().fields()) names.push_back(field.name);
    // Only key ranges bound the fold: the engine reads just their rows,
    // where any other filter would visit the table's rows one by one.
    const FilterColumns columns{.names = names, .schema = schema};
    std::vector<core::QueryCondition> conditions;
    for (const plan::Expr* conjunct : read->conjuncts) {
        auto condition = key_range_of(*conjunct, read->relation->id, columns);
        // One conjunct that is no key range refuses the query; leaving it out would fold rows that
        // the WHERE excludes.
        if (!condition) return Answer{};
        conditions.push_back(std::move(*condition));
    }
    conditions = merged_int_ranges(std::move(conditions));
    // From here on there is either no condition, which means the whole table, or exactly one.
    if (conditions.size() > 1) return Answer{};

    // The column of each term, resolved in the table's schema.
    std::vector<std::uint16_t> term_columns;
    for (const Term& term : read->terms) {
        if (term.fn == Fn::CountRows) {
            // A filler that keeps this list in step with the terms; the steps below pass over it
            // for count(*).
            term_columns.push_back(0);
            continue;
        }
        if (term.column >= names.size()) return Answer{};
        const core::ColumnDef* def = column_named(schema, names[term.column]);
        // The plan's Int64 is not enough: the column must also be stored as Int64, since the folds
        // read the stored values.
        if (def == nullptr || def->ty.kind() != core::TypeKind::Int64) return Answer{};
        term_columns.push_back(def->id);
    }
    auto readable = core::readable_column_ids(*database, table_name, std::nullopt);
    if (!readable) return Answer{};
    for (std::size_t i = 0; i < read->terms.size(); ++i) {
        // count(*) names no column and so needs no entry among the readable ones.
        if (read->terms[i].fn == Fn::CountRows) continue;
        if (std::find(readable->begin(), readable->end(), term_columns[i]) == readable->end()) return Answer{};
    }
    const SqlLimits limits = current_sql_limits();
    // The answer is one row, so a limit of zero rows is left to the plan to deal with.
    if (limits.max_rows < 1) return Answer{};

    const core::SnapshotStamp at = direct->pin.read_point();
    const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    core::TableDirectAggregates table(engine, *resolver);
    // An engine failure (a cancellation among them) is the plan's to meet:
    // the checkpoint's error when there is one, else the plan runs.
    const auto declined = [&]() -> QueryResult<Answer> {
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return Answer{};
    };
    // Empty until some read has counted the rows; the count(*) terms then share it.
    std::optional<std::uint64_t> rows;
    // Keyed by engine column id, so sum(a) and max(a) take their values from one fold.
    std::map<std::uint16_t, core::Int64Fold> folds;
    if (!conditions.empty()) {
        // A range over the memtable alone is folded, every column at once,
        // as its rows are walked; another is read through its rows.
        std::vector<std::uint16_t> fold_columns;
        for (std::size_t i = 0; i < read->terms.size(); ++i) {
            if (read->terms[i].fn == Fn::CountRows) continue;
            if (std::find(fold_columns.begin(), fold_columns.end(), term_columns[i]) == fold_columns.end()) {
                fold_columns.push_back(term_columns[i]);
            }
        }
        // Slot i belongs to fold_columns[i]. For min(id), count(*), max(id) there is one slot, and
        // the count comes from the walk itself; with count(*) alone the list is empty and the walk
        // still counts.
        std::vector<core::Int64Fold> walked_folds(fold_columns.size());
        auto walked = table.fold_int64_key_range(at, conditions, fold_columns, walked_folds, scope);
        if (!walked) return declined();
        // An empty value is not a failure: the engine did not walk this range. The read then goes
        // on without folds, provided the engine says it reads the range by key.
        if (*walked) {
            rows = **walked;
            for (std::size_t i = 0; i < fold_columns.size(); ++i) folds.emplace(fold_columns[i], walked_folds[i]);
        } else {
            auto keyed = table.reads_key_range(at, conditions);
            if (!keyed) return declined();
            if (!*keyed) return Answer{};
        }
    }
    session.observer.notify(kEventScanBatchStarts);
    std::vector<Value> values;
    for (std::size_t i = 0; i < read->terms.size(); ++i) {
        const Fn fn = read->terms[i].fn;
        if (fn == Fn::CountRows) {
            if (!rows) {
                auto counted =
                    core::aggregate_column_direct(table, at, std::nullopt, conditions, core::AggregateFunction::Count,
                                                  scope);
                if (!counted || !*counted || (*counted)->kind != core::AggregateValue::Kind::Count) return declined();
                rows = (*counted)->count;
            }
            // The engine counts in unsigned 64 bits; a count above INT64_MAX has no Int64 value.
            if (*rows > static_cast<std::uint64_t>(INT64_MAX)) return Answer{};
            values.push_back(Value::int64(static_cast<std::int64_t>(*rows)));
            continue;
        }
        auto found = folds.find(term_columns[i]);
        // Missing for a whole-table read or a range that was not walked. Columns folded one after
        // another still agree, as each is read at the same stamp.
        if (found == folds.end()) {
            auto folded = core::fold_int64_column_direct(table, at, term_columns[i], conditions, scope);
            if (!folded || !*folded) return declined();
            found = folds.emplace(term_columns[i], **folded).first;
        }
        const core::Int64Fold& fold = found->second;
        // Over no values count gives 0, while sum, min and max give NULL, as SQL has it.
        switch (fn) {
            case Fn::Count:
                if (fold.count > static_cast<std::uint64_t>(INT64_MAX)) return Answer{};
                values.push_back(Value::int64(static_cast<std::int64_t>(fold.count)));
                break;
            case Fn::Sum:
                if (!sum_cannot_overflow(fold)) return Answer{};
                // The cast loses nothing: the overflow test bounds every partial sum, and the
                // whole is the last of them.
                values.push_back(fold.count == 0 ? Value::null() : Value::int64(static_cast<std::int64_t>(fold.sum)));
                break;
            case Fn::Min: values.push_back(fold.count == 0 ? Value::null() : Value::int64(fold.min)); break;
            case Fn::Max: values.push_back(fold.count == 0 ? Value::null() : Value::int64(fold.max)); break;
            // The loop has already continued for this one; the case keeps the switch complete.
            case Fn::CountRows: break;
        }
    }
    // A query cancelled during the folds ends here with the checkpoint's error instead of an
    // answer.
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));

    std::vector<arrow::ArrayRef> arrays;
    for (const Value& value : values) {
        auto array = arrow::values_to_array(core::TypeId(core::TypeKind::Int64), std::span<const Value>(&value, 1));
        if (!array) return Answer{};
        arrays.push_back(std::move(*array));
    }
    auto batch = arrow::RecordBatch::make(plan->output(), std::move(arrays), 1);
    if (!batch) return Answer{};
    // An answer above the byte limit is dropped, and the plan runs instead.
    if (arrow::batch_arrow_bytes(*batch) > limits.max_arrow_bytes) return Answer{};
    session.observer.notify(kEventScanBatchProduced);
    // Marked after the last point that can decline, so a statement the plan goes on to run does
    // not carry this stage.
    core::trace_mark_stage(kStageDirectDispatch);
    RecordBatches out;
    out.push_back(std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
    return Answer{std::move(out)};
}

}  // namespace rerazuder::query::providers

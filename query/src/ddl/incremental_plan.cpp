/*
 * Decides whether a view's query can be maintained incrementally, and builds the rows of such a
 * view. build_incremental_view_plan checks the syntax tree first and then the source columns,
 * answering an empty plan for an unsuitable shape and an error for a name that cannot be resolved.
 * The plan it returns refers to columns by id, pairing each aggregate with the view column at the
 * same position. build_incremental_view_row later follows that plan to lay out one group's values.
 */
#include "query/src/ddl/incremental_plan.h"

#include <fmt/format.h>

#include "query/src/router/name_resolution.h"
#include "query/src/rewrite/sql_text.h"
#include "core/include/database/table_lookup.h"

namespace rerazuder::query::ddl {

namespace {

using Plan = std::optional<core::IncrementalAggregateView>;

// The Select test also turns away bodies of other kinds, and the caller relies on it when it
// dereferences the body without a check.
bool plain_query(const sql::Query& query) {
    return !query.with && !query.limit && !query.offset && !query.fetch && query.locks.empty() &&
           query.body->as<sql::Select>() != nullptr;
}

// One FROM item, a plain table reference without joins, and none of the
// clauses that change which rows are grouped.
const sql::TableRef* single_table(const sql::Select& select) {
    if (select.distinct != sql::DistinctKind::None || select.from.size() != 1) return nullptr;
    if (select.selection || select.having || !select.windows.empty()) return nullptr;
    const sql::TableWithJoins& from = select.from.front();
    if (!from.joins.empty()) return nullptr;
    const auto* table = from.relation.as<sql::TableRef>();
    // Arguments after the name mean a table function call, which is not a stored table.
    if (table == nullptr || table->args) return nullptr;
    return table;
}

bool plain_call(const sql::Function& call) {
    return call.has_parens && !call.distinct && call.order_by.empty() && call.within_group.empty() &&
           !call.filter && !call.over;
}

// True for a NOT NULL column whose kind is one of those listed; a nullable column fails whatever
// its kind.
bool not_null_of(const core::ColumnDef& column, std::initializer_list<core::TypeKind> kinds) {
    if (column.flags.nullable()) return false;
    for (core::TypeKind kind : kinds) {
        if (column.ty.kind() == kind) return true;
    }
    return false;
}

}  // namespace

// The second part is the largest unsigned 32-bit number; epoch 7 gives "7:4294967295".
std::string checkpoint_after_epoch(std::uint64_t epoch) { return fmt::format("{}:{}", epoch, 4294967295U); }

std::optional<std::string> expression_column_name(const sql::Expr& expression) {
    if (const auto* ident = expression.as<sql::Identifier>()) return ident->value;
    if (const auto* compound = expression.as<sql::CompoundIdentifier>()) {
        if (compound->parts.empty()) return std::nullopt;
        // The qualifier is dropped, so t.g and g compare equal. That is enough here because the
        // plan admits a single source table.
        return compound->parts.back().value;
    }
    return std::nullopt;
}

QueryResult<Plan> build_incremental_view_plan(const core::Database& database, const std::string& view_name,
                                              const sql::Query& query,
                                              const std::vector<core::ColumnDef>& view_columns) {
    if (!plain_query(query)) return Plan{};
    const sql::Select& select = *query.body->as<sql::Select>();
    const sql::TableRef* table = single_table(select);
    if (table == nullptr) return Plan{};
    auto source = object_name_to_table_name(table->name);
    if (!source) return fail(std::move(source.error()));
    // A query that reads the view's own name gets no plan, and this is settled before the name is
    // looked up in the catalog.
    if (*source == view_name) return Plan{};
    auto schema = resolve_table_entry(database, *source);
    if (!schema) return fail(std::move(schema.error()));
    // Two projections are the minimum: the group column and one aggregate.
    if (select.group_by_all || select.group_by.size() != 1 || select.projection.size() < 2) return Plan{};
    const auto group_name = expression_column_name(select.group_by.front());
    if (!group_name) return Plan{};
    const auto first_name = expression_column_name(select.projection.front().expr);
    // The group column must come first, because the plan takes the first view column as its group
    // output. SELECT COUNT(*), g therefore gets no plan, while SELECT t.g, COUNT(*) grouped by g
    // passes.
    if (!first_name || *first_name != *group_name) return Plan{};
    const core::ColumnDef* group = core::find_column(*schema, *group_name);
    if (group == nullptr) {
        return fail(QueryError::schema(fmt::format("unknown aggregate group column {}", *group_name)));
    }
    // The size check also guards view_columns[j] in the loop and front() after it: past this point
    // there are as many view columns as projections, at least two.
    if (!not_null_of(*group, {core::TypeKind::Bool, core::TypeKind::Int64, core::TypeKind::Bytes}) ||
        select.projection.size() != view_columns.size()) {
        return Plan{};
    }

    core::IncrementalAggregateView plan;
    std::optional<std::uint16_t> count_column;
    // Starts at 1 because position 0 is the group column. From here on, j is the position in both
    // the projection and the view.
    for (std::size_t j = 1; j < select.projection.size(); ++j) {
        const auto* call = select.projection[j].expr.as<sql::Function>();
        if (call == nullptr || !plain_call(*call)) return Plan{};
        auto function = object_name_to_table_name(call->name);
        if (!function) return fail(std::move(function.error()));
        const std::string lowered = rewrite::ascii_lowercase(*function);
        const std::uint16_t output = view_columns[j].id;
        // Both supported aggregates take exactly one unnamed argument; the star of COUNT(*)
        // arrives as a Wildcard argument.
        if (call->args.size() != 1 || call->args.front().name) return Plan{};
        const sql::Expr& argument = *call->args.front().value;
        if (lowered == "sum") {
            const auto summed = expression_column_name(argument);
            if (!summed) return Plan{};
            const core::ColumnDef* column = core::find_column(*schema, *summed);
            if (column == nullptr) {
                return fail(QueryError::schema(fmt::format("unknown aggregate SUM column {}", *summed)));
            }
            if (!not_null_of(*column, {core::TypeKind::Int64})) return Plan{};
            // For SELECT g, COUNT(*), SUM(v) with view columns 1, 2, 3 and v as source column 4,
            // the outputs become {2, count} and {3, sum of 4}, with group output 1 and count
            // output 2.
            plan.outputs.push_back({output, core::SumAggregate{column->id}});
        } else if (lowered == "count" && argument.as<sql::Wildcard>() != nullptr && !count_column) {
            // Setting this makes a second COUNT(*) fail the condition above and end in no plan,
            // since the plan names a single count column.
            count_column = output;
            plan.outputs.push_back({output, core::CountAggregate{}});
        } else {
            return Plan{};
        }
    }
    // Sums alone do not qualify: the plan's count output column would have no value.
    if (!count_column) return Plan{};
    auto table_id = core::table_id_by_name(database.core(), *source);
    if (!table_id) return fail(QueryError::core(std::move(table_id.error())));
    plan.source_table = *source;
    plan.source_table_id = *table_id;
    plan.group_column = group->id;
    plan.group_output_column = view_columns.front().id;
    plan.count_output_column = *count_column;
    plan.checkpoint_event_id = checkpoint_after_epoch(database.core().data_version());
    return Plan{std::move(plan)};
}

QueryResult<Plan> derive_incremental_plan(const core::Database& database, const std::string& view_name,
                                          const sql::Query& query) {
    // The view's table must already exist, as its stored column ids become the plan's output ids.
    auto schema = resolve_table_entry(database, view_name);
    if (!schema) return fail(std::move(schema.error()));
    return build_incremental_view_plan(database, view_name, query, schema->columns);
}

QueryResult<StagedRow> build_incremental_view_row(const core::IncrementalAggregateView& plan,
                                                  const core::Value& group_value, std::int64_t count,
                                                  const SumStates& sums) {
    StagedRow row;
    // One more than the outputs, for the group cell in front.
    row.reserve(plan.outputs.size() + 1);
    row.push_back(core::Cell{plan.group_output_column, group_value});
    for (const core::IncrementalAggregateOutput& output : plan.outputs) {
        if (const auto* sum = std::get_if<core::SumAggregate>(&output.kind)) {
            auto found = sums.find(sum->source_column);
            // A missing state is an error and not a zero, which would pass for a real sum.
            if (found == sums.end()) return fail(QueryError::schema("incremental SUM state is missing"));
            row.push_back(core::Cell{output.output_column, core::Value::int64(found->second)});
        } else {
            // Every output that is not a SUM takes the row count. With outputs {2, count} and {3,
            // sum of 4}, count 3 and sums {4: 60}, the row is (1, group), (2, 3), (3, 60).
            row.push_back(core::Cell{output.output_column, core::Value::int64(count)});
        }
    }
    return row;
}

}  // namespace rerazuder::query::ddl

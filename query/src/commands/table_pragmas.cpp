#include "query/src/commands/table_pragmas.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "core/include/database/catalog_access.h"
#include "query/src/commands/result_batches.h"
#include "query/src/modules/entry_points.h"
#include "query/src/modules/external_entry.h"
#include "query/src/router/external_dml.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct ColumnRows {
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> notnull;
    std::vector<std::optional<std::string>> dflt_value;
    std::vector<std::int64_t> pk;
};

ColumnRows column_rows(const std::vector<core::ColumnDef>& columns) {
    ColumnRows rows;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        rows.cid.push_back(static_cast<std::int64_t>(i));
        rows.notnull.push_back(columns[i].flags.nullable() ? 0 : 1);
        rows.dflt_value.emplace_back(std::nullopt);
        rows.pk.push_back(columns[i].flags.primary_key() ? 1 : 0);
    }
    return rows;
}

QueryResult<RecordBatches> column_info(const core::Database& database, std::string_view name, bool with_hidden) {
    auto schema = resolve_table_entry(database, name);
    auto found = external::find_external_table(database, name);
    if (!found) return fail(std::move(found.error()));
    const std::optional<external::ExternalTableEntry>& external = *found;
    if (!schema) {
        if (!external) return fail(std::move(schema.error()));
        schema = external->declared_schema;
    }
    const std::vector<core::ColumnDef>& columns = schema->columns;
    ColumnRows rows = column_rows(columns);
    std::vector<AnswerColumn> answer;
    answer.push_back({"cid", std::move(rows.cid)});
    answer.push_back({"name", column_name_list(columns)});
    answer.push_back({"type", column_type_text(columns)});
    answer.push_back({"notnull", std::move(rows.notnull)});
    answer.push_back({"dflt_value", std::move(rows.dflt_value)});
    answer.push_back({"pk", std::move(rows.pk)});
    if (with_hidden) {
        std::vector<std::int64_t> hidden;
        for (const core::ColumnDef& column : columns) {
            const bool is_hidden = external && std::ranges::find(external->hidden_columns, column.name) !=
                                                   external->hidden_columns.end();
            hidden.push_back(is_hidden ? 1 : 0);
        }
        answer.push_back({"hidden", std::move(hidden)});
    }
    return answer_batch(std::move(answer));
}

struct IndexRows {
    std::vector<std::int64_t> seq;
    std::vector<std::string> name;
    std::vector<std::int64_t> unique;
    std::vector<std::string> origin;
    std::vector<std::int64_t> partial;

    void add(std::string index, bool is_unique, std::string_view from, bool is_partial) {
        seq.push_back(static_cast<std::int64_t>(seq.size()));
        name.push_back(std::move(index));
        unique.push_back(is_unique ? 1 : 0);
        origin.emplace_back(from);
        partial.push_back(is_partial ? 1 : 0);
    }
};

QueryResult<RecordBatches> index_list_batch(IndexRows rows) {
    std::vector<AnswerColumn> answer;
    answer.push_back({"seq", std::move(rows.seq)});
    answer.push_back({"name", std::move(rows.name)});
    answer.push_back({"unique", std::move(rows.unique)});
    answer.push_back({"origin", std::move(rows.origin)});
    answer.push_back({"partial", std::move(rows.partial)});
    return answer_batch(std::move(answer));
}

}  // namespace

std::vector<std::string> column_name_list(const std::vector<core::ColumnDef>& columns) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const core::ColumnDef& column : columns) names.push_back(column.name);
    return names;
}

std::vector<std::string> column_type_text(const std::vector<core::ColumnDef>& columns) {
    std::vector<std::string> types;
    types.reserve(columns.size());
    for (const core::ColumnDef& column : columns) types.push_back(column.ty.debug());
    return types;
}

QueryResult<RecordBatches> pragma_table_info(const core::Database& database, std::string_view name) {
    return column_info(database, name, false);
}

QueryResult<RecordBatches> pragma_table_xinfo(const core::Database& database, std::string_view name) {
    return column_info(database, name, true);
}

QueryResult<RecordBatches> pragma_table_list(SqlSession& session, const core::Database& database,
                                             const std::optional<std::string>& filter) {
    const std::optional<std::string> wanted =
        filter ? std::optional<std::string>(ascii_lowered(*filter)) : std::nullopt;
    const auto matches = [&](std::string_view name) { return !wanted || ascii_lowered(name) == *wanted; };
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::int64_t> ncol;
    for (std::string& table : core::catalog_entry_names(database)) {
        if (!matches(table)) continue;
        auto schema = resolve_table_entry(database, table);
        if (!schema) return fail(std::move(schema.error()));
        ncol.push_back(static_cast<std::int64_t>(schema->columns.size()));
        names.push_back(std::move(table));
        types.emplace_back("table");
    }
    for (const core::ExternalTableEntry& record : core::external_tables(database)) {
        auto entry = external::read_entry_record(record);
        if (!entry) return fail(std::move(entry.error()));
        if (!matches(entry->name)) continue;
        ncol.push_back(static_cast<std::int64_t>(entry->declared_schema.columns.size()));
        names.push_back(std::move(entry->name));
        types.emplace_back("external");
    }
    for (const auto& view : session.views.all()) {
        if (!matches(view.first)) continue;
        ncol.push_back(0);
        names.push_back(view.first);
        types.emplace_back("view");
    }
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::string> sorted_names;
    std::vector<std::string> sorted_types;
    std::vector<std::int64_t> sorted_ncol;
    for (std::size_t at : order) {
        sorted_names.push_back(std::move(names[at]));
        sorted_types.push_back(std::move(types[at]));
        sorted_ncol.push_back(ncol[at]);
    }
    const std::size_t n = order.size();
    std::vector<AnswerColumn> answer;
    answer.push_back({"schema", std::vector<std::string>(n, "main")});
    answer.push_back({"name", std::move(sorted_names)});
    answer.push_back({"type", std::move(sorted_types)});
    answer.push_back({"ncol", std::move(sorted_ncol)});
    answer.push_back({"wr", std::vector<std::int64_t>(n, 0)});
    answer.push_back({"strict", std::vector<std::int64_t>(n, 0)});
    return answer_batch(std::move(answer));
}

QueryResult<RecordBatches> pragma_index_list(SqlSession& session, const core::Database& database,
                                             std::string_view name, const RegisteredQuery& query) {
    IndexRows rows;
    auto found = external::find_external_table(database, name);
    if (!found) return fail(std::move(found.error()));
    if (*found) {
        if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        auto call = external::statement_module_call(session, query);
        if (!call) return fail(std::move(call.error()));
        auto offered = external::list_external_table_indexes(*call, **found);
        if (!offered) return fail(std::move(offered.error()));
        if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        // A module's index covers its whole table: none is partial.
        for (external::ModuleIndex& index : *offered) rows.add(std::move(index.name), index.unique, "m", false);
        return index_list_batch(std::move(rows));
    }
    auto schema = resolve_table_entry(database, name);
    if (!schema) return fail(std::move(schema.error()));
    for (core::IndexDef& index : schema->indexes) {
        const bool partial = index.predicate.has_value();
        rows.add(std::move(index.name), false, "c", partial);
    }
    return index_list_batch(std::move(rows));
}

std::string_view relation_type_text(const core::TriggerTarget& target) {
    return target.kind == core::TriggerTargetKind::View ? "view" : "table";
}

QueryResult<RecordBatches> pragma_trigger_list(const core::Database& database) {
    std::vector<std::int64_t> seq;
    std::vector<std::string> names;
    std::vector<std::string> target_kinds;
    std::vector<std::string> targets;
    std::vector<std::string> timings;
    std::vector<std::string> events;
    std::vector<std::int64_t> enabled;
    std::vector<std::int64_t> created;
    std::vector<std::int64_t> updated;
    for (core::StoredTrigger& trigger : core::triggers(database)) {
        seq.push_back(static_cast<std::int64_t>(seq.size()));
        names.push_back(std::move(trigger.name));
        target_kinds.emplace_back(relation_type_text(trigger.target));
        targets.push_back(std::move(trigger.target.name));
        timings.emplace_back(trigger.timing == core::TriggerTiming::Before  ? "BEFORE"
                             : trigger.timing == core::TriggerTiming::After ? "AFTER"
                                                                            : "INSTEAD OF");
        events.emplace_back(trigger.event == core::TriggerEvent::Insert   ? "INSERT"
                            : trigger.event == core::TriggerEvent::Update ? "UPDATE"
                                                                          : "DELETE");
        enabled.push_back(trigger.enabled ? 1 : 0);
        created.push_back(static_cast<std::int64_t>(trigger.created_epoch));
        updated.push_back(static_cast<std::int64_t>(trigger.updated_epoch));
    }
    std::vector<AnswerColumn> answer;
    answer.push_back({"seq", std::move(seq)});
    answer.push_back({"name", std::move(names)});
    answer.push_back({"target_type", std::move(target_kinds)});
    answer.push_back({"target", std::move(targets)});
    answer.push_back({"timing", std::move(timings)});
    answer.push_back({"event", std::move(events)});
    answer.push_back({"enabled", std::move(enabled)});
    answer.push_back({"created_epoch", std::move(created)});
    answer.push_back({"updated_epoch", std::move(updated)});
    return answer_batch(std::move(answer));
}

}  // namespace rerazuder::query::commands

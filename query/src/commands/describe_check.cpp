/*
 * Builds the answers of two commands, one that runs the engine's integrity check and one that
 * describes a table. Both fill one vector per output column, pushing once to each for every
 * finding or schema column, so index i is the same row in all of them. The vectors then move into
 * answer_batch.
 */
#include "query/src/commands/describe_check.h"

#include <string>
#include <vector>

#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/database/catalog_access.h"
#include "query/src/commands/result_batches.h"
#include "query/src/modules/external_entry.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::commands {

QueryResult<RecordBatches> check_database_report(const core::Database& database, const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    auto findings = core::check_database(database, &control.scope());
    if (!findings) {
        // The check runs under the query's control scope, so its failure may really be a
        // cancellation or a passed deadline. Asking the checkpoint first reports that cause;
        // otherwise the engine's own error is wrapped.
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(std::move(findings.error())));
    }
    std::vector<std::string> severities;
    std::vector<std::string> tables;
    std::vector<std::string> descriptions;
    for (core::IntegrityFinding& finding : *findings) {
        severities.push_back(std::move(finding.severity));
        tables.push_back(std::move(finding.table_name));
        descriptions.push_back(std::move(finding.message));
    }
    std::vector<AnswerColumn> columns;
    columns.push_back({"severity", std::move(severities)});
    columns.push_back({"table_name", std::move(tables)});
    columns.push_back({"description", std::move(descriptions)});
    return answer_batch(std::move(columns));
}

QueryResult<RecordBatches> describe_table(const core::Database& database, std::string_view name) {
    auto schema = resolve_table_entry(database, name);
    if (!schema) {
        // An external table shows the schema its module declared.
        auto external = external::find_external_table(database, name);
        if (!external) return fail(std::move(external.error()));
        // The external lookup itself worked but holds no table of this name, so the error of the
        // first resolution is reported. A lookup that failed has already returned its own error.
        if (!*external) return fail(std::move(schema.error()));
        // Assigning into `schema` lets the one loop below serve catalog and external tables alike.
        schema = std::move((*external)->declared_schema);
    }
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<bool> nullable;
    std::vector<bool> primary_key;
    for (const core::ColumnDef& column : schema->columns) {
        names.push_back(column.name);
        types.push_back(column.ty.debug());
        nullable.push_back(column.flags.nullable());
        primary_key.push_back(column.flags.primary_key());
    }
    std::vector<AnswerColumn> columns;
    columns.push_back({"column_name", std::move(names)});
    columns.push_back({"type", std::move(types)});
    columns.push_back({"nullable", std::move(nullable)});
    columns.push_back({"primary_key", std::move(primary_key)});
    return answer_batch(std::move(columns));
}

}  // namespace rerazuder::query::commands

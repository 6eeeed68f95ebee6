#include "query/src/commands/index_pragmas.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/src/commands/result_batches.h"
#include "query/src/ddl/drop_index.h"
#include "query/src/ddl/index_family.h"
#include "query/src/modules/entry_points.h"
#include "query/src/modules/external_entry.h"
#include "query/src/router/external_dml.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::commands {

namespace {

struct KeyRows {
    std::vector<std::int64_t> seqno;
    std::vector<std::int64_t> cid;
    std::vector<std::string> name;
};

// The column of that id; `missing` when the schema has none.
std::string column_name(const core::Schema& schema, std::uint16_t id, std::string missing) {
    for (const core::ColumnDef& column : schema.columns) {
        if (column.id == id) return column.name;
    }
    return missing;
}

void add_key(KeyRows& rows, const core::Schema& schema, std::uint16_t id, bool extended) {
    rows.seqno.push_back(static_cast<std::int64_t>(rows.seqno.size()));
    rows.cid.push_back(id);
    rows.name.push_back(column_name(schema, id, extended ? std::to_string(id) : std::string()));
}

QueryResult<RecordBatches> key_batch(KeyRows rows, bool extended) {
    const std::size_t n = rows.seqno.size();
    std::vector<AnswerColumn> answer;
    answer.push_back({"seqno", std::move(rows.seqno)});
    answer.push_back({"cid", std::move(rows.cid)});
    answer.push_back({"name", std::move(rows.name)});
    if (extended) {
        answer.push_back({"desc", std::vector<std::int64_t>(n, 0)});
        answer.push_back({"coll", std::vector<std::string>(n, "BINARY")});
        answer.push_back({"key", std::vector<std::int64_t>(n, 1)});
    }
    return answer_batch(std::move(answer));
}

// A module-declared index of that exact name, asked module by module in
// catalog order until one answers with it.
QueryResult<bool> external_index_rows(SqlSession& session, const core::Database& database, std::string_view name,
                                      const RegisteredQuery& query, KeyRows& rows) {
    for (const std::string& table : external::external_table_names(database)) {
        auto entry = external::find_external_table(database, table);
        if (!entry) return fail(std::move(entry.error()));
        if (!*entry) continue;
        if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        auto call = external::statement_module_call(session, query);
        if (!call) return fail(std::move(call.error()));
        auto offered = external::list_external_table_indexes(*call, **entry);
        if (!offered) return fail(std::move(offered.error()));
        if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        for (const external::ModuleIndex& index : *offered) {
            if (index.name != name) continue;
            for (std::uint16_t id : index.columns) add_key(rows, (*entry)->declared_schema, id, true);
            return true;
        }
    }
    return false;
}

}  // namespace

QueryResult<RecordBatches> pragma_index_info(SqlSession& session, const core::Database& database,
                                             std::string_view name, const RegisteredQuery& query, bool extended) {
    KeyRows rows;
    auto external_found = external_index_rows(session, database, name, query, rows);
    if (!external_found) return fail(std::move(external_found.error()));
    if (*external_found) return key_batch(std::move(rows), extended);
    const std::string index(name);
    auto table = ddl::resolve_index(database, index);
    if (!table) return fail(std::move(table.error()));
    if (!*table) return fail(QueryError::schema("index " + index + " does not exist in this database"));
    auto schema = resolve_table_entry(database, **table);
    if (!schema) return fail(std::move(schema.error()));
    for (const core::IndexDef& definition : schema->indexes) {
        if (definition.name != name && !ddl::extends_index_family(definition.name, name)) continue;
        add_key(rows, *schema, definition.column_id, extended);
    }
    return key_batch(std::move(rows), extended);
}

}  // namespace rerazuder::query::commands

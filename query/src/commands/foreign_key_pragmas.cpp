/*
 * Lists a table's declared foreign keys from schemas alone. The table itself must resolve, while a
 * parent that does not is still listed. Each pair of columns adds one entry to every vector, which
 * keeps the output columns the same length.
 */
#include "query/src/commands/foreign_key_pragmas.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/schema.h"
#include "query/src/commands/result_batches.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::commands {

namespace {

// Takes an optional schema so that one path covers both a missing parent and an id no column has:
// id 7 then shows as "7".
std::string column_name_or_id(const std::optional<core::Schema>& schema, std::uint16_t id) {
    if (schema) {
        for (const core::ColumnDef& column : schema->columns) {
            if (column.id == id) return column.name;
        }
    }
    return std::to_string(id);
}

std::string action_text(core::FkAction action) {
    switch (action) {
        case core::FkAction::Cascade:
            return "CASCADE";
        case core::FkAction::SetNull:
            return "SET NULL";
        // Restrict leaves the switch for the shared return, which also gives a value outside the
        // three cases a text.
        case core::FkAction::Restrict:
            break;
    }
    return "RESTRICT";
}

}  // namespace

QueryResult<RecordBatches> pragma_foreign_key_list(const core::Database& database, std::string_view table) {
    auto schema = resolve_table_entry(database, table);
    if (!schema) return fail(std::move(schema.error()));
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> seqs;
    std::vector<std::string> parents;
    std::vector<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> on_update;
    std::vector<std::string> on_delete;
    const std::optional<core::Schema> own(*schema);
    for (const core::ForeignKey& key : schema->constraints.foreign_keys) {
        // A parent that does not resolve is shown by its column ids.
        auto resolved = resolve_table_entry(database, key.ref_table);
        const std::optional<core::Schema> parent =
            resolved ? std::optional<core::Schema>(std::move(*resolved)) : std::nullopt;
        // Only complete pairs are shown: three columns against two referenced ones give two rows,
        // and an empty list gives none.
        const std::size_t pairs = std::min(key.columns.size(), key.ref_columns.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            // The key's id repeats on each of its rows while seq restarts at 0, so a key with id 4
            // over two columns gives (4, 0) and (4, 1).
            ids.push_back(key.id);
            seqs.push_back(static_cast<std::int64_t>(i));
            parents.push_back(key.ref_table);
            from.push_back(column_name_or_id(own, key.columns[i]));
            to.push_back(column_name_or_id(parent, key.ref_columns[i]));
            on_update.push_back(action_text(key.on_update));
            on_delete.push_back(action_text(key.on_delete));
        }
    }
    // Counted before `ids` is moved away below; the constant match column needs the row count
    // afterwards.
    const std::size_t n = ids.size();
    std::vector<AnswerColumn> answer;
    answer.push_back({"id", std::move(ids)});
    answer.push_back({"seq", std::move(seqs)});
    answer.push_back({"table", std::move(parents)});
    answer.push_back({"from", std::move(from)});
    answer.push_back({"to", std::move(to)});
    answer.push_back({"on_update", std::move(on_update)});
    answer.push_back({"on_delete", std::move(on_delete)});
    answer.push_back({"match", std::vector<std::string>(n, "NONE")});
    return answer_batch(std::move(answer));
}

}  // namespace rerazuder::query::commands

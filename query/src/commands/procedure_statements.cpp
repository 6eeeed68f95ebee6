#include "query/src/commands/procedure_statements.h"

#include "platform/include/json.h"
#include "query/src/commands/catalog_writes.h"
#include "query/src/commands/name_folding.h"
#include "query/src/commands/result_batches.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/records/stored_procedure_text.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/routine_checksum.h"
#include "core/include/routines/stored_procedure_json.h"

namespace rerazuder::query::commands {

namespace {

// The procedure name after `prefix`, resolved against the stored ones.
QueryResult<std::string> stored_name(const core::Database& database, std::string_view text,
                                     std::string_view lowered, std::size_t prefix) {
    auto written = expect_identifier(text.substr(prefix));
    if (!written) return fail(std::move(written.error()));
    auto folded = expect_identifier(lowered.substr(prefix));
    if (!folded) return fail(std::move(folded.error()));
    return fold_unless_present(*written, *folded, [&](std::string_view name) {
        return core::find_procedure(database, name).has_value();
    });
}

}  // namespace

QueryResult<ProcedureDefinition> parse_procedure_definition(std::string_view text, std::string_view lowered,
                                                            std::size_t prefix) {
    const std::string_view rest = rewrite::trim(text.substr(prefix));
    const std::size_t at = static_cast<std::size_t>(rest.data() - text.data());
    const std::string_view rest_lowered = lowered.substr(at, rest.size());
    constexpr std::string_view kAsJson = " as json ";
    const std::size_t k = rest_lowered.find(kAsJson);
    if (k == std::string_view::npos) return fail(QueryError::schema("expected AS JSON '<procedure>'"));
    auto name = expect_identifier(rest.substr(0, k));
    if (!name) return fail(std::move(name.error()));
    auto document = parse_single_quoted_literal(rest.substr(k + kAsJson.size()));
    if (!document) return fail(std::move(document.error()));
    return ProcedureDefinition{std::string(*name), std::string(*document)};
}

QueryResult<core::StoredProcedure> build_stored_procedure(const std::string& name, std::string_view document) {
    auto read = parse_json_stored_procedure(document);
    if (!read) return fail(QueryError::schema(std::move(read.error())));
    read->name = name;
    auto prepared = core::prepare_procedure_for_engine(std::move(*read));
    if (!prepared) return fail(QueryError::core(std::move(prepared.error())));
    return std::move(*prepared);
}

QueryResult<void> execute_create_procedure(SqlSession& session, const core::Database& database,
                                           std::string_view text, std::string_view lowered, bool replace,
                                           const RegisteredQuery& query) {
    auto definition = parse_procedure_definition(text, lowered, replace ? 28 : 17);
    if (!definition) return fail(std::move(definition.error()));
    auto procedure = build_stored_procedure(definition->name, definition->document);
    if (!procedure) return fail(std::move(procedure.error()));
    const CatalogWriteTarget target{session, query, database};
    return replace ? durable_write_replace_procedure(target, std::move(*procedure))
                   : durable_write_create_procedure(target, std::move(*procedure));
}

QueryResult<void> execute_drop_procedure(SqlSession& session, const core::Database& database,
                                         std::string_view text, std::string_view lowered,
                                         const RegisteredQuery& query) {
    auto name = stored_name(database, text, lowered, 15);
    if (!name) return fail(std::move(name.error()));
    return durable_write_drop_procedure(CatalogWriteTarget{session, query, database}, std::move(*name));
}

QueryResult<RecordBatches> execute_describe_procedure(const core::Database& database, std::string_view text,
                                                      std::string_view lowered, std::size_t prefix) {
    auto name = stored_name(database, text, lowered, prefix);
    if (!name) return fail(std::move(name.error()));
    const auto procedure = core::find_procedure(database, *name);
    if (!procedure) return fail(QueryError::schema("procedure " + *name + " not found"));
    auto document = core::stored_procedure_to_json_value(*procedure);
    if (!document) return fail(QueryError::schema(document.error().message()));
    return text_result_batch("procedure_json", {platform::json::to_json_string(*document)});
}

}  // namespace rerazuder::query::commands

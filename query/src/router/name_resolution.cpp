/*
 * Turns names and short pieces of command text into what statement code works with, and wraps
 * lower-level failures as QueryError. Table lookups go through Core: a handle is found first, then
 * the table is locked for as long as its schema is copied. Index loading instead works under a
 * lock the caller already holds. The text helpers cut views without copying, so an identifier they
 * return lives only as long as the text passed in.
 */
#include "query/src/router/name_resolution.h"

#include <fmt/format.h>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/primary_key_rebuild.h"
#include "core/include/reads/run_range_indexes.h"
#include "query/src/parser/printer.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Cuts the whole run of the quote at each end, each end on its own; quotes inside the text stay.
std::string_view strip_around(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

}  // namespace

QueryResult<std::string> object_name_to_table_name(const sql::ObjectName& name) {
    if (name.parts.size() != 1) {
        return fail(QueryError::schema(fmt::format("only unqualified object names are supported: {}", sql::to_sql(name))));
    }
    return name.parts.front().value;
}

QueryResult<core::Schema> resolve_table_entry(const core::Database& database, std::string_view name) {
    auto handle = core::table_handle(database, name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    // The guard lives until the return value is built, so the clone is taken under the lock and
    // the caller's copy needs none.
    core::TableLockGuard guard = core::lock_table(*handle);
    return guard.table().schema().clone();
}

QueryResult<void> load_table_indexes(const core::Database& database, core::TableLockGuard& guard) {
    // Indexes already marked ready end the call here, before the engine is asked for in mutable
    // form.
    if (guard.table().changes().indexes_ready) return {};
    const auto& services = database.core().table_commit_services();
    // The database's own index maintenance is used when its commit services carry one; otherwise
    // the primary key maintenance stands in.
    const core::TableIndexMaintenance& maintenance =
        services && services->indexes ? *services->indexes : *core::primary_key_index_maintenance();
    if (auto loaded = core::ensure_indexes_loaded(core::table_engine_make_mut(guard), maintenance); !loaded) {
        return fail(QueryError::core(std::move(loaded.error())));
    }
    return {};
}

std::string savepoint_name(const sql::Ident& name) {
    std::string out = name.value;
    if (name.quote != 0) return out;
    for (char& c : out) {
        // Only A to Z change, so the bytes of non-ASCII letters pass through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

QueryResult<std::string_view> expect_identifier(std::string_view text) {
    text = trim_blanks(text);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    // The second trim matters for a blank before the semicolon: from ' "a" ; ' the steps leave
    // '"a" ;', then '"a" ', then '"a"', and the quote cut gives 'a'.
    text = trim_blanks(text);
    if (text.empty()) return fail(QueryError::schema("missing identifier"));
    text = strip_around(text, '"');
    text = strip_around(text, '`');
    return strip_around(text, '\'');
}

QueryResult<void> check_query_interrupt(SqlSession& session, const RegisteredQuery& query, std::uint64_t counter) {
    // The low eight bits are zero at 0, 256, 512 and so on; other counts return at once.
    if ((counter & 0xFF) != 0) return {};
    session.observer.notify(kEventInterruptCheck);
    return query.control->query_checkpoint();
}

QueryError invalid_embedding_json_error(const platform::json::ReadError& error) {
    return QueryError::schema("invalid embedding JSON: " + error.message);
}

QueryError invalid_sparse_vector_json_error(const platform::json::ReadError& error) {
    return QueryError::schema("invalid sparse vector JSON: " + error.message);
}

QueryError invalid_set_json_error(const platform::json::ReadError& error) {
    return QueryError::schema("invalid set JSON: " + error.message);
}

QueryError json_error_to_query_error(const platform::json::ReadError& error) { return QueryError::schema(error.message); }

QueryError unknown_qualified_column_error(const std::vector<sql::Ident>& parts) {
    // With fewer than two parts, at() throws std::out_of_range.
    return QueryError::schema("unknown column " + sql::to_sql(parts.at(1)));
}

}  // namespace rerazuder::query

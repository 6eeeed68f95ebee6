#include "query/src/commands/pragma_executor.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/ddl/sql_pragmas.h"
#include "core/include/files.h"
#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/security/authorization.h"
#include "query/src/commands/foreign_key_check.h"
#include "query/src/commands/foreign_key_pragmas.h"
#include "query/src/commands/function_list_pragma.h"
#include "query/src/commands/index_pragmas.h"
#include "query/src/commands/maintenance.h"
#include "query/src/commands/persisted_pragmas.h"
#include "query/src/commands/result_batches.h"
#include "query/src/commands/table_pragmas.h"
#include "query/src/functions/value_text.h"
#include "query/src/modules/module_registry.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

enum class Pragma : std::uint8_t {
    Encoding,
    Optimize,
    PageSize,
    TableInfo,
    TableList,
    IndexList,
    IndexInfo,
    QueryOnly,
    PageCount,
    CacheSize,
    TableXinfo,
    IndexXinfo,
    ModuleList,
    QuickCheck,
    Synchronous,
    TriggerList,
    UserVersion,
    DataVersion,
    ForeignKeys,
    JournalMode,
    DatabaseList,
    FunctionList,
    CollationList,
    SchemaVersion,
    ApplicationId,
    FreelistCount,
    TrustedSchema,
    WalCheckpoint,
    CompileOptions,
    IntegrityCheck,
    AutomaticIndex,
    ForeignKeyList,
    ForeignKeyCheck,
    DeferForeignKeys,
    RecursiveTriggers,
};

struct PragmaName {
    std::string_view name;
    Pragma pragma;
};

constexpr std::array<PragmaName, 35> kPragmas = {{
    {"encoding", Pragma::Encoding},
    {"optimize", Pragma::Optimize},
    {"page_size", Pragma::PageSize},
    {"table_info", Pragma::TableInfo},
    {"table_list", Pragma::TableList},
    {"index_list", Pragma::IndexList},
    {"index_info", Pragma::IndexInfo},
    {"query_only", Pragma::QueryOnly},
    {"page_count", Pragma::PageCount},
    {"cache_size", Pragma::CacheSize},
    {"table_xinfo", Pragma::TableXinfo},
    {"index_xinfo", Pragma::IndexXinfo},
    {"module_list", Pragma::ModuleList},
    {"quick_check", Pragma::QuickCheck},
    {"synchronous", Pragma::Synchronous},
    {"trigger_list", Pragma::TriggerList},
    {"user_version", Pragma::UserVersion},
    {"data_version", Pragma::DataVersion},
    {"foreign_keys", Pragma::ForeignKeys},
    {"journal_mode", Pragma::JournalMode},
    {"database_list", Pragma::DatabaseList},
    {"function_list", Pragma::FunctionList},
    {"collation_list", Pragma::CollationList},
    {"schema_version", Pragma::SchemaVersion},
    {"application_id", Pragma::ApplicationId},
    {"freelist_count", Pragma::FreelistCount},
    {"trusted_schema", Pragma::TrustedSchema},
    {"wal_checkpoint", Pragma::WalCheckpoint},
    {"compile_options", Pragma::CompileOptions},
    {"integrity_check", Pragma::IntegrityCheck},
    {"automatic_index", Pragma::AutomaticIndex},
    {"foreign_key_list", Pragma::ForeignKeyList},
    {"foreign_key_check", Pragma::ForeignKeyCheck},
    {"defer_foreign_keys", Pragma::DeferForeignKeys},
    {"recursive_triggers", Pragma::RecursiveTriggers},
}};

std::optional<Pragma> find_pragma(std::string_view name) {
    for (const PragmaName& entry : kPragmas) {
        if (entry.name == name) return entry.pragma;
    }
    return std::nullopt;
}

QueryError pragma_error(std::string text) { return QueryError::schema(std::move(text)); }

struct ParsedPragma {
    std::string name;
    std::optional<std::string> argument;
};

std::string_view cut_trailing_semicolons(std::string_view text) {
    text = rewrite::trim(text);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return rewrite::trim(text);
}

bool starts_character(unsigned char byte) { return (byte & 0xC0U) != 0x80U; }

QueryResult<ParsedPragma> parse_pragma(std::string_view text, std::string_view lowered) {
    text = cut_trailing_semicolons(text);
    lowered = cut_trailing_semicolons(lowered);
    constexpr std::size_t kKeyword = 6;
    if (text.size() < kKeyword || (text.size() > kKeyword && !starts_character(static_cast<unsigned char>(text[kKeyword])))) {
        return fail(pragma_error("expected PRAGMA name"));
    }
    // Both texts are trimmed by the same ASCII rule, so their positions agree.
    std::string_view rest = rewrite::trim(text.substr(kKeyword));
    std::string_view lowered_rest = rewrite::trim(lowered.substr(kKeyword));
    std::string_view name_part = rest;
    std::optional<std::string_view> argument_text;
    if (const std::size_t open = lowered_rest.find('('); open != std::string_view::npos) {
        const std::size_t close = lowered_rest.rfind(')');
        if (close == std::string_view::npos || close < open) return fail(pragma_error("expected closing ')' in PRAGMA"));
        name_part = rest.substr(0, open);
        argument_text = rest.substr(open + 1, close - open - 1);
    } else if (const std::size_t equals = lowered_rest.find('='); equals != std::string_view::npos) {
        name_part = rest.substr(0, equals);
        argument_text = rest.substr(equals + 1);
    }
    std::string name(rewrite::trim(name_part));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        const std::string qualifier = name.substr(0, dot);
        if (qualifier != "main") return fail(pragma_error("unsupported PRAGMA schema qualifier " + qualifier));
        name = name.substr(dot + 1);
    }
    ParsedPragma parsed{.name = std::move(name), .argument = std::nullopt};
    if (argument_text && !rewrite::trim(*argument_text).empty()) {
        auto identifier = expect_identifier(*argument_text);
        if (!identifier) return fail(std::move(identifier.error()));
        parsed.argument = std::string(*identifier);
    }
    return parsed;
}

QueryResult<RecordBatches> empty_answer() { return answer_batch({}); }

QueryResult<RecordBatches> schema_version(const core::Database& database) {
    std::uint64_t largest = 0;
    for (const std::string& name : core::catalog_entry_names(database)) {
        auto schema = resolve_table_entry(database, name);
        if (schema) largest = std::max(largest, schema->schema_id);
    }
    return integer_result_batch("schema_version", static_cast<std::int64_t>(largest));
}

QueryResult<RecordBatches> database_check(std::string_view column, const core::Database& database,
                                          const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    auto findings = core::check_database(database, &control.scope());
    if (!findings) {
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(std::move(findings.error())));
    }
    std::vector<std::string> rows;
    for (const core::IntegrityFinding& finding : *findings) {
        rows.push_back(finding.severity + ": " + finding.table_name + ": " + finding.message);
    }
    if (rows.empty()) rows.emplace_back("ok");
    return text_result_batch(column, std::move(rows));
}

// Reading is free; switching the process-wide policy changes what every
// session's triggers do, so it needs `ddl` like any schema change.
QueryResult<RecordBatches> recursive_triggers(SqlSession& session, const core::Database& database,
                                              const std::optional<std::string>& argument) {
    auto value = parse_pragma_integer(argument);
    if (!value) return fail(std::move(value.error()));
    if (*value) {
        if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::ddl());
            !granted) {
            return fail(QueryError::core(std::move(granted.error())));
        }
        core::set_recursive_triggers(database, **value != 0);
    }
    return integer_result_batch("recursive_triggers", core::trigger_config(database).recursive_triggers ? 1 : 0);
}

QueryResult<RecordBatches> persisted(std::string_view name, SqlSession& session,
                                     const std::shared_ptr<const core::Database>& handle,
                                     const std::optional<std::string>& argument, const RegisteredQuery& query) {
    const core::Database& database = *handle;
    auto value = parse_pragma_integer(argument);
    if (!value) return fail(std::move(value.error()));
    if (*value) {
        auto stored = store_persistent_pragma(CatalogWriteTarget{session, query, database}, name, **value);
        if (!stored) return fail(std::move(stored.error()));
    }
    auto current = read_persistent_pragma(handle, name);
    if (!current) return fail(std::move(current.error()));
    return integer_result_batch(name, *current);
}

// The root's whole tree in 4096-byte pages, rounded up. A link adds its own
// size and is never followed; a directory that cannot be listed adds
// nothing, an entry whose status cannot be read fails the statement.
QueryResult<RecordBatches> page_count(const core::Database& database, const RegisteredQuery& query) {
    std::optional<QueryError> stopped;
    const core::TreeWalkCheck check = [&](std::uint64_t position, std::uint64_t) {
        if ((position & 0xFFU) != 0) return true;
        auto checked = query.control->query_checkpoint();
        if (checked) return true;
        stopped = std::move(checked.error());
        return false;
    };
    const core::TreeSizeRules rules{.links = core::TreeSizeRules::Links::OwnSize,
                                    .unlistable = core::TreeSizeRules::Unlistable::AddsNothing};
    auto bytes = core::tree_bytes(database.core().root(), "", rules, check);
    if (!bytes) {
        if (stopped) return fail(std::move(*stopped));
        return fail(pragma_error(std::move(bytes.error().text)));
    }
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t pages = *bytes / kPage + (*bytes % kPage != 0 ? 1 : 0);
    return integer_result_batch("page_count", static_cast<std::int64_t>(pages));
}

}  // namespace

QueryResult<std::optional<std::int64_t>> parse_pragma_integer(const std::optional<std::string>& argument) {
    if (!argument) return std::optional<std::int64_t>{};
    std::string_view text = rewrite::trim(*argument);
    if (text.empty()) return fail(pragma_error("invalid PRAGMA integer: cannot parse integer from empty string"));
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return fail(pragma_error("invalid PRAGMA integer: invalid digit found in string"));
    // Accumulated toward the sign so that the most negative value fits.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fail(pragma_error("invalid PRAGMA integer: invalid digit found in string"));
    }
    for (char c : text) {
        const int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
                return fail(pragma_error("invalid PRAGMA integer: number too small to fit in target type"));
            }
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return fail(pragma_error("invalid PRAGMA integer: number too large to fit in target type"));
            }
            value = value * 10 + digit;
        }
    }
    return std::optional<std::int64_t>{value};
}

QueryResult<std::string> require_pragma_argument(std::string_view name, const std::optional<std::string>& argument) {
    if (!argument) return fail(pragma_error("expected PRAGMA " + std::string(name) + "(<name>)"));
    return *argument;
}

QueryResult<RecordBatches> execute_pragma(SqlSession& session, const std::shared_ptr<const core::Database>& handle,
                                          std::string_view text, std::string_view lowered,
                                          const RegisteredQuery& query) {
    auto parsed = parse_pragma(text, lowered);
    if (!parsed) return fail(std::move(parsed.error()));
    const std::optional<Pragma> pragma = find_pragma(parsed->name);
    if (!pragma) return empty_answer();
    const core::Database& database = *handle;
    const std::string& name = parsed->name;
    const std::optional<std::string>& argument = parsed->argument;
    const auto required = [&]() { return require_pragma_argument(name, argument); };
    switch (*pragma) {
        case Pragma::Encoding:
            return text_result_batch(name, {"UTF-8"});
        case Pragma::JournalMode:
            return text_result_batch(name, {"wal"});
        case Pragma::PageSize:
            return integer_result_batch(name, 4096);
        case Pragma::CacheSize:
            return integer_result_batch(name, -2000);
        case Pragma::Synchronous:
        case Pragma::ForeignKeys:
        case Pragma::AutomaticIndex:
            return integer_result_batch(name, 1);
        case Pragma::QueryOnly:
        case Pragma::FreelistCount:
        case Pragma::TrustedSchema:
        case Pragma::DeferForeignKeys:
            return integer_result_batch(name, 0);
        case Pragma::CompileOptions:
            return text_result_batch(name, {"SQLITE_3", "EXTENDED_SQL_FUNCTIONS", "JSON_TABLE_FUNCTIONS",
                                            "LOG_STRUCTURED_STORAGE", "MVCC", "WAL"});
        case Pragma::DataVersion:
            return integer_result_batch(name, static_cast<std::int64_t>(database.core().data_version()));
        case Pragma::SchemaVersion:
            return schema_version(database);
        case Pragma::IntegrityCheck:
        case Pragma::QuickCheck:
            return database_check(name, database, query);
        case Pragma::RecursiveTriggers:
            return recursive_triggers(session, database, argument);
        case Pragma::UserVersion:
        case Pragma::ApplicationId:
            return persisted(name, session, handle, argument, query);
        case Pragma::TableInfo:
        case Pragma::TableXinfo: {
            auto table = required();
            if (!table) return fail(std::move(table.error()));
            return *pragma == Pragma::TableInfo ? pragma_table_info(database, *table)
                                                : pragma_table_xinfo(database, *table);
        }
        case Pragma::TableList:
            return pragma_table_list(session, database, argument);
        case Pragma::IndexList: {
            auto table = required();
            if (!table) return fail(std::move(table.error()));
            return pragma_index_list(session, database, *table, query);
        }
        case Pragma::TriggerList:
            return pragma_trigger_list(database);
        case Pragma::IndexInfo:
        case Pragma::IndexXinfo: {
            auto index = required();
            if (!index) return fail(std::move(index.error()));
            return pragma_index_info(session, database, *index, query, *pragma == Pragma::IndexXinfo);
        }
        case Pragma::ModuleList: {
            auto registry = external::session_module_registry(session);
            if (!registry) return fail(std::move(registry.error()));
            return text_result_batch("name", (*registry)->module_names());
        }
        case Pragma::DatabaseList: {
            std::vector<AnswerColumn> answer;
            answer.push_back({"seq", std::vector<std::int64_t>{0}});
            answer.push_back({"name", std::vector<std::string>{"main"}});
            answer.push_back({"file", std::vector<std::string>{functions::utf8_lossy_text(database.core().root().path)}});
            return answer_batch(std::move(answer));
        }
        case Pragma::CollationList: {
            std::vector<AnswerColumn> answer;
            answer.push_back({"seq", std::vector<std::int64_t>{0}});
            answer.push_back({"name", std::vector<std::string>{"BINARY"}});
            return answer_batch(std::move(answer));
        }
        case Pragma::ForeignKeyList: {
            auto table = required();
            if (!table) return fail(std::move(table.error()));
            return pragma_foreign_key_list(database, *table);
        }
        case Pragma::PageCount:
            return page_count(database, query);
        case Pragma::FunctionList:
            return pragma_function_list();
        case Pragma::Optimize: {
            if (auto analyzed = execute_analyze(session, database, query); !analyzed) {
                return fail(std::move(analyzed.error()));
            }
            return text_result_batch(name, {"ok"});
        }
        case Pragma::WalCheckpoint:
            return pragma_wal_checkpoint(session, database, query);
        case Pragma::ForeignKeyCheck:
            return pragma_foreign_key_check(session, database, argument, query);
    }
    return empty_answer();
}

}  // namespace rerazuder::query::commands

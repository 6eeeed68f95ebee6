/*
 * Carries out CREATE INDEX in two phases: it checks the whole statement and prepares one
 * definition per column, then publishes the definitions one at a time. IndexCreation::run drives
 * both, using parse_index_kind, index_column_list and check_index_families for the first and
 * create_table_indexes for the second. Since publishing cannot be undone here, refusals that can
 * be foreseen come before the first index is created. Commits are recorded in the query's control,
 * from which later failures are reported.
 */
#include "query/src/ddl/create_index.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/include/ddl/table_index_build_steps.h"
#include "query/src/ddl/index_family.h"
#include "query/src/ddl/index_options.h"
#include "query/src/parser/printer.h"
#include "query/src/providers/engine_table.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

using core::IndexKind;

struct KindWord {
    std::string_view word;
    IndexKind kind;
};

// Several words share one kind, so the word used in the statement cannot be told from the stored
// kind: BTREE, HASH and BITMAP all give Bitmap.
constexpr std::array<KindWord, 15> kKindWords = {{
    {"btree", IndexKind::Bitmap},
    {"hash", IndexKind::Bitmap},
    {"bitmap", IndexKind::Bitmap},
    {"fm", IndexKind::FmIndex},
    {"gin", IndexKind::FmIndex},
    {"fulltext", IndexKind::FmIndex},
    {"fm_index", IndexKind::FmIndex},
    {"ann", IndexKind::Ann},
    {"hnsw", IndexKind::Ann},
    {"brin", IndexKind::LearnedRange},
    {"range", IndexKind::LearnedRange},
    {"learned_range", IndexKind::LearnedRange},
    {"lsh", IndexKind::MinHash},
    {"minhash", IndexKind::MinHash},
    {"sparse", IndexKind::Sparse},
}};

// The unexpected value converts to any QueryResult, so functions with different result types can
// all return it directly.
tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

// The empty case must be caught because front() on an empty vector is undefined; the statement
// itself is refused later by index_column_list. An unnamed index on (a, b) gets the name idx_a,
// and its second index becomes idx_a_b.
std::string default_index_name(const std::vector<sql::IndexColumn>& columns) {
    if (columns.empty()) return "idx";
    return "idx_" + sql::to_sql(columns.front().expr);
}

// Each index published is this statement's commit; what fails after one
// reports that it stands.
class IndexCreation {
public:
    IndexCreation(SqlSession& session, const core::Database& database, const RegisteredQuery& query)
        : session_(session), database_(database), query_(query) {}

    QueryResult<void> run(const sql::CreateIndex& statement) {
        if (statement.unique) {
            return refuse("CREATE UNIQUE INDEX is not supported by core SQL; use RerazudER Kit unique constraints");
        }
        std::optional<std::string> predicate;
        if (statement.predicate) predicate = sql::to_sql(*statement.predicate);
        auto table = object_name_to_table_name(statement.table);
        if (!table) return fail(std::move(table.error()));
        auto schema = resolve_table_entry(database_, *table);
        if (!schema) return fail(std::move(schema.error()));
        std::string name;
        if (statement.name) {
            auto given = object_name_to_table_name(*statement.name);
            if (!given) return fail(std::move(given.error()));
            name = std::move(*given);
        } else {
            name = default_index_name(statement.columns);
        }
        // This comes before the USING word, the options and the columns are examined, so IF NOT
        // EXISTS with a name already taken succeeds without judging them. Only the statement's own
        // name is compared here, not the names derived for further columns.
        for (const core::IndexDef& index : schema->indexes) {
            if (index.name != name) continue;
            if (statement.if_not_exists) return {};
            return refuse(fmt::format("index {} already exists on {}", name, *table));
        }
        auto kind = parse_index_kind(statement.using_method);
        if (!kind) return fail(std::move(kind.error()));
        auto options = parse_index_options(*kind, statement.with);
        if (!options) return fail(std::move(options.error()));

        // The definitions are appended to a copy, so a refusal leaves the resolved schema as it
        // was. With 2 indexes present and columns (a, b), the copy ends with 4, and `created`
        // takes positions 2 and 3.
        core::Schema working = *schema;
        const std::size_t existing = working.indexes.size();
        if (auto listed = index_column_list(working, name, statement.columns, *kind); !listed) return listed;
        std::vector<core::IndexDef> created(working.indexes.begin() + static_cast<std::ptrdiff_t>(existing),
                                            working.indexes.end());
        // The list from before the statement is passed, not `working`, which already holds the new
        // indexes and would have them compared with themselves and each other.
        if (auto families = check_index_families(schema->indexes, created, *table); !families) return families;
        // All indexes of the statement get the same predicate and options. They are validated in
        // full before anything is created, so an invalid definition cannot leave earlier ones
        // published.
        for (core::IndexDef& index : created) {
            index.predicate = predicate;
            index.options = *options;
            if (auto valid = core::validate_index_options(index); !valid) {
                return fail(QueryError::core(std::move(valid.error())));
            }
        }
        if (auto made = create_table_indexes(session_, database_, *table, std::move(created), query_); !made) return made;
        invalidate_session_caches(session_);
        return {};
    }

private:

    // Borrowed from the caller: the object lives only for the one run() call in
    // execute_create_index.
    SqlSession& session_;
    const core::Database& database_;
    const RegisteredQuery& query_;
};

}  // namespace

// The word is matched whole after lowering, so `USING HNSW` and `using hnsw` both give Ann.
QueryResult<IndexKind> parse_index_kind(const std::optional<sql::Ident>& method) {
    if (!method) return IndexKind::Bitmap;
    const std::string word = rewrite::ascii_lowercase(method->value);
    for (const KindWord& known : kKindWords) {
        if (known.word == word) return known.kind;
    }
    return refuse("unsupported index type: " + word);
}

// A refusal at a later column leaves the definitions of the earlier ones in `schema`, so callers
// should pass a copy they can drop, as IndexCreation::run does.
QueryResult<void> index_column_list(core::Schema& schema, const std::string& name,
                                    const std::vector<sql::IndexColumn>& columns, IndexKind kind) {
    if (columns.empty()) return refuse("index must contain at least one column");
    for (std::size_t position = 0; position < columns.size(); ++position) {
        // Only a bare column name is accepted; an expression such as lower(a) is refused with its
        // printed text.
        const auto* identifier = columns[position].expr.as<sql::Identifier>();
        if (identifier == nullptr) {
            return refuse("index expressions are not supported, got " + sql::to_sql(columns[position].expr));
        }
        const core::ColumnDef* column = core::find_column(schema, identifier->value);
        if (column == nullptr) return refuse("unknown index column " + identifier->value);
        core::IndexDef index;
        // The suffix is the column's name as the schema spells it. Index ix on (a, b, c) yields
        // ix, ix_b and ix_c; the first column does not appear in a name.
        index.name = position == 0 ? name : name + "_" + column->name;
        index.column_id = column->id;
        index.kind = kind;
        schema.indexes.push_back(std::move(index));
    }
    return {};
}

QueryResult<void> check_index_families(const std::vector<core::IndexDef>& existing,
                                       const std::vector<core::IndexDef>& created, const std::string& table) {
    const auto refused = [&](const std::string& member, const std::string& family) {
        return refuse(fmt::format("index {} would fall under DROP INDEX {} on {}; choose another name", member,
                                  family, table));
    };
    // Each pair is tested in both directions. With ix present, a new ix_b would be removed by DROP
    // INDEX ix; with ix_b present, a new ix would take it into its family. The message names the
    // member first and the family second.
    for (const core::IndexDef& index : created) {
        for (const core::IndexDef& present : existing) {
            if (extends_index_family(index.name, present.name)) return refused(index.name, present.name);
            if (extends_index_family(present.name, index.name)) return refused(present.name, index.name);
        }
    }
    return {};
}

QueryResult<void> create_table_indexes(SqlSession& session, const core::Database& database, const std::string& table,
                                       std::vector<core::IndexDef> created, const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    const auto after_commit = [&](QueryError error) -> QueryResult<void> {
        return fail(wrap_post_commit_error(control, std::move(error)));
    };
    // Nothing is committed yet, so a failed checkpoint is returned as it is, without the
    // post-commit wrapping used further down.
    if (auto checked = control.query_checkpoint(); !checked) return checked;
    for (core::IndexDef& index : created) {
        auto epoch = core::create_index(database, table, std::move(index));
        if (!epoch) return after_commit(QueryError::core(std::move(epoch.error())));
        // The epoch is recorded before the checkpoint, so a statement stopped between two indexes
        // already counts the one just published. Stopping after the first of three leaves one
        // index in place and two never started.
        control.record_statement_commit(control.statement_index(), *epoch);
        if (auto checked = control.query_checkpoint(); !checked) return after_commit(std::move(checked.error()));
    }
    // One registration after the loop serves all the new indexes. The commits stand by now, so its
    // failure is wrapped as well.
    if (auto registered = providers::reregister_table_provider(session, table); !registered) {
        return after_commit(std::move(registered.error()));
    }
    return {};
}

QueryResult<void> execute_create_index(SqlSession& session, const core::Database& database,
                                       const sql::CreateIndex& statement, const RegisteredQuery& query) {
    return IndexCreation(session, database, query).run(statement);
}

}  // namespace rerazuder::query::ddl

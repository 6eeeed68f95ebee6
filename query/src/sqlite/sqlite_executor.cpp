/*
 * Plans SQL texts into SQLite statements over virtual tables, runs them and returns Arrow batches.
 * Planning tries the cheapest reuse first: a plan kept under the same text, then a plan of the
 * same literal shape with new values, then the full planner. A translation becomes runnable in
 * prepare, which sets up scans, tables and the statement. Execution either reads one key straight
 * from its scan or binds and steps the statement. Kept plans and pooled statements depend on the
 * registered tables, so replacing or removing a table empties them before its virtual table is
 * dropped.
 */
#include "query/src/sqlite/sqlite_executor.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/execution.h"
#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/src/modules/external_provider.h"
#include "query/src/providers/engine_table.h"
#include "query/src/session/prepared_statement.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/query_control.h"
#include "query/src/session/result_collection.h"
#include "query/src/sqlite/scan_cursor.h"
#include "query/src/sqlite/step_loop.h"
#include "query/src/translate/translator.h"

namespace rerazuder::query {

namespace {

// Shapes whose direct point read is kept at most.
constexpr std::size_t kSharedPointCapacity = 1024;

// Compares a prefix only, with `word` given in lower case; what follows the word is not looked at,
// so "settle" starts with "set". Callers that need a whole word pass its trailing blank or look at
// the parsed statement afterwards.
bool starts_with_word(std::string_view text, std::string_view word) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    // `i` stops at the end of the text at the latest, so the unsigned difference cannot wrap; a
    // blank text leaves 0 and fails here.
    if (text.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = text[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first character of `text` after its leading blanks (as
// starts_with_word skips them), in lower case; 0 when there is none.
char first_folded(std::string_view text) {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return ascii_lower(c);
    }
    return 0;
}

// Whether `text` holds `word` (lower case) at `at` in any ASCII letter case.
bool folded_at(std::string_view text, std::size_t at, std::string_view word) {
    // `at` must not lie beyond the end of the text, since the unsigned difference would wrap and
    // let the loop read past it.
    if (text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (ascii_lower(text[at + k]) != word[k]) return false;
    }
    return true;
}

// Whether one of the eight bytes at `at` is an 'f' or an 'a' in either
// case: bit 5 set in each, then a byte equal to 'f' or 'a' is sought as a
// zero byte of the difference (the test finds a zero byte exactly).
bool block_may_start_word(std::string_view text, std::size_t at) {
    // The caller makes sure that eight bytes are left. The copy allows any alignment, and byte
    // order does not matter, because only the presence of a match is asked for. For 'F', 0x46
    // becomes 0x66, the XOR with 0x66 gives 0, and subtracting 1 from that zero byte sets its top
    // bit, which the mask keeps.
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    bytes |= 0x2020202020202020ULL;
    const auto zero_byte = [](std::uint64_t v) {
        return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
    };
    return zero_byte(bytes ^ 0x6666666666666666ULL) || zero_byte(bytes ^ 0x6161616161616161ULL);
}

// Whether `text` holds "for update" or "as of" in any ASCII letter case:
// one pass for both, passing over eight bytes at once where neither starts.
bool holds_uncached_words(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // A block with no 'f' or 'a' cannot hold the start of either phrase, so skipping all of it
        // misses nothing. In "select * from t" the first eight bytes are skipped at once, and the
        // seven left are tested one by one. A block that does hold such a letter is left one byte
        // at a time, so a phrase crossing a block border is still found.
        if (text.size() - i >= 8 && !block_may_start_word(text, i)) {
            i += 8;
            continue;
        }
        // Setting bit 5 folds exactly 'F' to 'f' and 'A' to 'a'.
        const char c = static_cast<char>(text[i] | 0x20);
        if ((c == 'f' && folded_at(text, i, "for update")) || (c == 'a' && folded_at(text, i, "as of"))) return true;
        ++i;
    }
    return false;
}

// Binds the values in the order of the translation's bindings, which must therefore be the order
// of the statement's parameters; SQLite counts these from 1. A scan reference contains the
// execution's id, so the bindings of one run cannot serve the next and are made anew each time.
QueryResult<void> bind_parameters(sqlite3_stmt* statement, const translate::Translation& translation,
                                  std::uint64_t execution, sqlite3* db) {
    int index = 0;
    for (const translate::Binding& binding : translation.bindings) {
        ++index;
        int rc = SQLITE_OK;
        if (binding.kind == translate::Binding::Kind::ScanRef) {
            rc = sqlite3_bind_int64(statement, index, scan_ref(execution, binding.scan));
        } else {
            const auto& v = binding.value.v;
            if (std::holds_alternative<std::monostate>(v)) {
                rc = sqlite3_bind_null(statement, index);
            } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
                rc = sqlite3_bind_int64(statement, index, *i);
            } else if (const auto* d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(statement, index, *d);
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                // The translation outlives the execution.
                rc = sqlite3_bind_text64(statement, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
            } else if (const auto* b = std::get_if<plan::Blob>(&v)) {
                // SQLITE_STATIC makes SQLite keep the pointer and take no copy, so the blob's
                // bytes must stay where they are until the binding is cleared or the statement
                // finalized.
                rc = sqlite3_bind_blob64(statement, index, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
            }
        }
        if (rc != SQLITE_OK) {
            return fail(QueryError::query_engine(fmt::format("parameter {} could not be bound: {}", index,
                                                             sqlite3_errstr(rc))));
        }
    }
    (void)db;
    return {};
}

// Resets the statement (closing its vtab cursors) before the execution they
// point into goes away.
class StatementRun {
public:
    StatementRun(sqlite3_stmt* statement, bool owned) : statement_(statement), owned_(owned) {}
    // A statement made for this run alone is finalized. One that belongs to the plan must stay
    // usable for the next run, so it is only reset, and its bindings are cleared so that it keeps
    // no pointers into the translation.
    ~StatementRun() {
        if (owned_) {
            sqlite3_finalize(statement_);
        } else {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    // A copy would finalize or reset the same statement a second time.
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;

private:
    sqlite3_stmt* statement_;
    bool owned_;
};

// The steady clock does not run backwards, so the difference is never negative and the cast to
// unsigned keeps its value.
std::uint64_t elapsed_nanos(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

arrow::SchemaRef arrow_schema_of(const plan::Schema& schema) {
    // This is a copy, so the change below leaves the plan's own schema as it was.
    std::vector<arrow::Field> fields = schema.fields();
    // Every result field is nullable.
    for (arrow::Field& field : fields) field.nullable = true;
    return arrow::make_schema(std::move(fields));
}

// Decides whether a plan may be kept under its text. The phrases are sought anywhere, even inside
// a string literal, so `select 'as of now'` is refused too; such a text is merely planned again on
// each run.
bool plan_cacheable(std::string_view text) {
    const char first = first_folded(text);
    // The first letter alone spares most texts the three word comparisons.
    if (first == 'p' || first == 'e' || first == 'd') {
        for (std::string_view word : {"prepare ", "execute ", "deallocate "}) {
            if (starts_with_word(text, word)) return false;
        }
    }
    return !holds_uncached_words(text);
}

// The module is installed on an open connection, and the executor is built only when both exist,
// so no executor is ever without either. On an error, whatever was opened so far is released by
// its owner on return.
QueryResult<std::shared_ptr<SqliteExecutor>> SqliteExecutor::open(Parts parts) {
    auto connection = SqliteConnection::open();
    if (!connection) return fail(std::move(connection.error()));
    auto module = RzTableModule::install(**connection);
    if (!module) return fail(std::move(module.error()));
    return std::shared_ptr<SqliteExecutor>(
        new SqliteExecutor(std::move(*connection), std::move(*module), std::move(parts)));
}

// The function host is built from the member `connection_`, since the parameter has been moved
// from by then. The class must therefore declare `connection_` ahead of `functions_host_`, because
// members are initialized in the order of declaration.
SqliteExecutor::SqliteExecutor(std::unique_ptr<SqliteConnection> connection, std::unique_ptr<RzTableModule> module,
                               Parts parts)
    : connection_(std::move(connection)),
      module_(std::move(module)),
      functions_host_(std::make_unique<FunctionHost>(*connection_)),
      parts_(std::move(parts)) {
    module_->set_keyed_reads(parts_.keyed_reads);
}

SqliteExecutor::~SqliteExecutor() {
    // Statements go before the connection and its module.
    last_execution_.reset();
    plan_cache_.clear();
    clear_shared_plans();
    // The pool goes after the plan caches, because a plan is made with a reference to the pool and
    // with a statement the pool holds.
    statement_pool_->clear();
}

QueryResult<void> SqliteExecutor::register_session_functions() {
    if (auto registered = register_table_functions(*functions_host_); !registered) return registered;
    // Without a supplier of further functions the session just has the table functions; unlike a
    // missing table provider, this is no error.
    if (!parts_.functions) return {};
    return parts_.functions(*connection_);
}

QueryResult<void> SqliteExecutor::register_table(const std::string& name, const core::TableHandle& table) {
    if (!parts_.tables) return fail(QueryError::core(core::Error::other("SQL table providers are not available")));
    auto relation = parts_.tables(name, table, principal_);
    if (!relation) return fail(std::move(relation.error()));
    return register_relation(std::move(*relation));
}

QueryResult<void> SqliteExecutor::register_external_table(const std::string& name) {
    if (!parts_.externals) {
        return fail(QueryError::core(core::Error::other("external table providers are not available")));
    }
    auto relation = parts_.externals(name, modules_);
    if (!relation) return fail(std::move(relation.error()));
    return register_relation(std::move(*relation));
}

QueryResult<void> SqliteExecutor::register_relation(std::shared_ptr<const binder::Relation> relation) {
    // The old serial must be read before the catalog takes the new relation, since a lookup by the
    // same name would then find the new entry and the old virtual table would never be dropped.
    std::optional<std::uint64_t> displaced;
    if (const binder::CatalogEntry* old = catalog_.find_exact(relation->name())) displaced = old->serial;
    catalog_.register_relation(std::move(relation));
    // Kept plans and pooled statements may still read the displaced relation, so they are dropped
    // ahead of its table. A relation under a new name displaces nothing and leaves the caches as
    // they are.
    if (displaced) {
        plan_cache_.clear();
        clear_shared_plans();
        statement_pool_->clear();
        if (auto dropped = module_->drop_table(*displaced); !dropped) return dropped;
    }
    return {};
}

QueryResult<void> SqliteExecutor::deregister_table(const std::string& name) {
    const binder::CatalogEntry* entry = catalog_.find_exact(name);
    // Removing an unknown name succeeds and leaves the caches alone.
    if (!entry) return {};
    // The serial is copied now because the entry belongs to the catalog and is not to be used once
    // the name is removed.
    const std::uint64_t serial = entry->serial;
    (void)catalog_.deregister(name);
    plan_cache_.clear();
    clear_shared_plans();
    statement_pool_->clear();
    return module_->drop_table(serial);
}

// Drops the virtual tables of scored relations that nothing holds any more. The list only watches
// these relations, so a table lives as long as some plan still owns its relation. Each prepare
// starts with this sweep, which keeps such tables from piling up.
QueryResult<void> SqliteExecutor::drop_finished_per_call_tables() {
    for (auto it = per_call_tables_.begin(); it != per_call_tables_.end();) {
        if (!it->second.expired()) {
            ++it;
            continue;
        }
        const std::uint64_t serial = it->first;
        // The entry leaves the list before its table is dropped, so a drop that fails is reported
        // once and not tried again by the next prepare.
        it = per_call_tables_.erase(it);
        if (auto dropped = module_->drop_table(serial); !dropped) return dropped;
    }
    return {};
}

// Makes a runnable plan from a translation. Each scan gets its source and, where needed, its
// virtual table before the statement is compiled, because SQLite resolves table names while
// preparing. The translation is taken by value and ends up inside the plan, since the statement's
// text and string bindings refer to its contents in later runs.
QueryResult<std::shared_ptr<PreparedPlan>> SqliteExecutor::prepare(translate::Translation translation) {
    if (auto dropped = drop_finished_per_call_tables(); !dropped) return fail(std::move(dropped.error()));
    std::vector<ExecutionScan> scans;
    scans.reserve(translation.scans.size());
    if (translation.scans.size() > kMaxScanSpecs) {
        return fail(QueryError::query_engine("statement reads too many relations"));
    }
    for (const translate::ScanSpec& spec : translation.scans) {
        // The binder only needs a relation's schema; reading rows takes this second interface, and
        // a relation that lacks it is refused here, before SQLite sees the statement.
        const auto* factory = dynamic_cast<const ScanSourceFactory*>(spec.relation.get());
        if (factory == nullptr) {
            return fail(QueryError::query_engine(fmt::format("relation {} cannot be scanned", spec.relation->name())));
        }
        auto source = factory->scan_source(spec);
        if (!source) return fail(std::move(source.error()));
        // A relation with an eponymous module needs no table of its own, as SQLite lets such a
        // module be queried by its own name.
        if (spec.relation->eponymous_module().empty()) {
            // has_table must be asked before ensure_table, after which the answer would be yes in
            // any case. When a statement scans the same scored relation twice, the first scan
            // makes and lists the table, and the second finds it and adds no second entry.
            const bool per_call = spec.relation->kind() == binder::RelationKind::Scored && !module_->has_table(spec.serial);
            if (auto made = module_->ensure_table(spec.serial, spec.relation->schema(), 1'000'000); !made) {
                return fail(std::move(made.error()));
            }
            if (per_call) per_call_tables_.emplace_back(spec.serial, spec.relation);
        }
        // The relation is kept as a bare pointer; the scan spec that owns it moves into the same
        // plan with the translation, so the two live together.
        scans.push_back(ExecutionScan{std::move(*source), spec.serial, spec.relation.get(), spec.projection,
                                      spec.pushed.empty()});
    }
    // Checked here so that a mismatch gives a clear state error and not SQLite's complaint about
    // an unknown table.
    for (std::uint64_t serial : translation.serials) {
        if (!module_->has_table(serial)) {
            return fail(QueryError::invalid_query_state("translated text names a relation no scan reads"));
        }
    }
    arrow::SchemaRef output = arrow_schema_of(translation.output);
    // Demangled through this translation's names even when prepare fails.
    if (!std::is_sorted(translation.demangling.begin(), translation.demangling.end())) {
        std::sort(translation.demangling.begin(), translation.demangling.end());
    }
    const auto& names = translation.demangling;
    // The demangler refers to the names inside the local translation, so it may be used only until
    // that is moved into the plan at the end.
    const Demangler demangle = [&names](std::string_view mangled) { return find_demangled(names, mangled); };
    // A statement can come from three places: shared by the pool, taken out of the pool, or newly
    // compiled. The difference matters on the way out: a shared one is given back to the pool on
    // failure, while the other two belong to this call until hold, so they are finalized.
    sqlite3_stmt* shared = statement_pool_->share(translation.sql);
    sqlite3_stmt* pooled = shared != nullptr ? shared : statement_pool_->take(translation.sql);
    auto statement = pooled != nullptr ? QueryResult<sqlite3_stmt*>(pooled)
                                       : connection_->prepare(translation.sql, true, demangle);
    if (!statement) return fail(std::move(statement.error()));
    // Result rows are read by the output schema, so a statement with another number of columns
    // must not become a plan.
    if (sqlite3_column_count(*statement) != static_cast<int>(output->size())) {
        if (shared != nullptr) {
            statement_pool_->give(translation.sql, shared);
        } else {
            sqlite3_finalize(*statement);
        }
        return fail(QueryError::invalid_query_state("translated text and output schema disagree"));
    }
    if (shared == nullptr) statement_pool_->hold(translation.sql, *statement);
    return std::make_shared<PreparedPlan>(std::move(translation), std::move(output), std::move(scans), *statement,
                                          statement_pool_);
}

QueryResult<std::shared_ptr<PlannedQuery>> SqliteExecutor::plan_statement(std::string_view text) {
    const auto started = std::chrono::steady_clock::now();
    auto planned = plan_untimed(text);
    // Added whether or not planning succeeded, so failed texts count as planning time too.
    times_.planning_nanos += elapsed_nanos(started);
    return planned;
}

// Sends PREPARE, EXECUTE and DEALLOCATE to the session's prepared statements and every other text
// to the ordinary planner. The word test is only a cheap filter: what counts is that the text
// parses to exactly one statement of these kinds. A text that passes the filter but not the parse
// goes on to plan_untimed.
QueryResult<std::shared_ptr<PlannedQuery>> SqliteExecutor::plan_session_statement(SqlSession& session,
                                                                                  std::string_view text) {
    const char first = first_folded(text);
    if ((first != 'p' || !starts_with_word(text, "prepare")) && (first != 'e' || !starts_with_word(text, "execute")) &&
        (first != 'd' || !starts_with_word(text, "deallocate"))) {
        return plan_statement(text);
    }
    // plan_statement measures its own time, so the clock starts only on this branch, and the calls
    // below use the untimed planner; otherwise the same span would be counted twice.
    const auto started = std::chrono::steady_clock::now();
    auto statements = sql::parse_sql(text);
    const bool prepared_kind =
        statements && statements->size() == 1 &&
        (std::holds_alternative<sql::Prepare>(statements->front().node) ||
         std::holds_alternative<sql::Execute>(statements->front().node) ||
         std::holds_alternative<sql::Deallocate>(statements->front().node));
    auto planned = prepared_kind ? plan_prepared(session, statements->front()) : plan_untimed(text);
    times_.planning_nanos += elapsed_nanos(started);
    return planned;
}

QueryResult<std::shared_ptr<PlannedQuery>> SqliteExecutor::plan_prepared(SqlSession& session,
                                                                         const sql::Statement& statement) {
    // PREPARE and DEALLOCATE succeed with a planned query that has no plan, which execute answers
    // with an empty batch list.
    const auto nothing = [] { return std::make_shared<PlannedQuery>(nullptr, PlannedQuery::Mode::Nothing); };
    const auto missing = [](const std::string& key) {
        return QueryError::query_engine(fmt::format("prepared statement {} does not exist", key));
    };
    if (const auto* prepare = std::get_if<sql::Prepare>(&statement.node)) {
        // Binding is done before the lock is taken, so a slow PREPARE does not hold up other users
        // of the session. The name is then checked and inserted under one lock, so two PREPAREs of
        // the same name cannot both succeed.
        auto bound = PreparedStatement::bind(*prepare, catalog_);
        if (!bound) return fail(std::move(bound.error()));
        const std::string key = prepared_statement_key(prepare->name);
        std::lock_guard lock(session.prepared_mu);
        if (session.prepared.contains(key)) {
            return fail(QueryError::query_engine(fmt::format("prepared statement {} already exists", key)));
        }
        session.prepared.emplace(key, std::move(*bound));
        return nothing();
    }
    if (const auto* deallocate = std::get_if<sql::Deallocate>(&statement.node)) {
        std::lock_guard lock(session.prepared_mu);
        // DEALLOCATE ALL succeeds even when nothing is prepared, while a single name must exist.
        if (deallocate->all) {
            session.prepared.clear();
            return nothing();
        }
        const std::string key = prepared_statement_key(deallocate->name);
        if (session.prepared.erase(key) == 0) return fail(missing(key));
        return nothing();
    }
    const auto& execute = std::get<sql::Execute>(statement.node);
    const std::string key = prepared_statement_key(execute.name);
    std::shared_ptr<const PreparedStatement> prepared;
    {
        std::lock_guard lock(session.prepared_mu);
        // The shared pointer is copied under the lock and used after it is released, so a
        // DEALLOCATE running meanwhile cannot free the statement being translated.
        if (auto found = session.prepared.find(key); found != session.prepared.end()) prepared = found->second;
    }
    // An entry without a statement is as good as none.
    if (!prepared) return fail(missing(key));
    // Each EXECUTE is translated anew with its own parameters against the current catalog, and the
    // resulting plan is not put in the plan cache.
    auto translation = prepared->translate_execution(execute.params, catalog_);
    if (!translation) return fail(std::move(translation.error()));
    auto plan = prepare(std::move(*translation));
    if (!plan) return fail(std::move(plan.error()));
    return std::make_shared<PlannedQuery>(std::move(*plan));
}

// Finds or makes the plan of a text, trying the exact text first, then its literal shape, then the
// planner. A miss in one stage is no error and leads to the next, while a real failure ends the
// call. What is learned along the way is stored only after the statement has been prepared, so a
// failing text leaves no plan behind.
QueryResult<std::shared_ptr<PlannedQuery>> SqliteExecutor::plan_untimed(std::string_view text) {
    // Only a cacheable text is ever kept, so a text found needs no judging.
    if (std::shared_ptr<PlannedQuery> hit = plan_cache_.lookup(text)) return hit;
    const bool cacheable = plan_cacheable(text);
    // EXPLAIN, SET and SHOW are answered here, on the syntax tree.
    PlannedQuery::Mode mode = PlannedQuery::Mode::Query;
    std::optional<std::string> inner_text;
    const char first = first_folded(text);
    if ((first == 'e' && starts_with_word(text, "explain")) ||
        (first == 's' && (starts_with_word(text, "set") || starts_with_word(text, "show")))) {
        auto statements = sql::parse_sql(text);
        if (statements && statements->size() == 1) {
            const sql::Statement& statement = (*statements)[0];
            if (const auto* set = std::get_if<sql::SetVariable>(&statement.node)) {
                std::string name;
                // The parts are joined again for the message, so `SET a.b = 1` is refused as
                // "unsupported setting: a.b".
                for (const sql::Ident& part : set->name.parts) name += (name.empty() ? "" : ".") + part.value;
                return fail(QueryError::query_engine(fmt::format("unsupported setting: {}", name)));
            }
            if (const auto* show = std::get_if<sql::Show>(&statement.node)) {
                std::string name;
                for (const sql::Ident& word : show->words) name += (name.empty() ? "" : " ") + word.value;
                return fail(QueryError::query_engine(fmt::format("unsupported setting: {}", name)));
            }
            // EXPLAIN QUERY PLAN is left out, so its whole text goes to the planner as an ordinary
            // query.
            if (const auto* explain = std::get_if<sql::Explain>(&statement.node); explain && !explain->query_plan) {
                mode = explain->analyze ? PlannedQuery::Mode::ExplainAnalyze : PlannedQuery::Mode::Explain;
                // The planner takes text, so the inner statement is printed back to SQL from its
                // syntax tree.
                inner_text = sql::to_sql(*explain->statement);
            }
        }
    }
    if (!parts_.planner) return fail(QueryError::core(core::Error::other("SQL planner is not available")));
    // A query text of a shape planned before takes that plan with its own
    // literals; EXPLAIN prints its text's plan, so it is planned afresh.
    // The last text's shape storage is taken for this one and kept again
    // however this call ends, whatever a nested statement did meanwhile; a
    // long text's is not kept.
    struct KeptShape {
        sql::LiteralShape& kept;
        sql::LiteralShape shape;
        explicit KeptShape(sql::LiteralShape& storage) : kept(storage), shape(std::move(storage)) {}
        KeptShape(const KeptShape&) = delete;
        KeptShape& operator=(const KeptShape&) = delete;
        ~KeptShape() {
            // Capacity is compared and not length, because the allocated storage is what would
            // stay with the executor between calls.
            if (shape.shape.capacity() <= 4096 && shape.literals.capacity() <= 256) kept = std::move(shape);
        }
    } kept{shape_scratch_};
    const sql::LiteralShape& shape = kept.shape;
    // The shape is taken last, and only for a cacheable plain query, because this test also fills
    // `kept.shape`. A text without literals has no values to exchange, so a plan kept under its
    // exact text already does all that a shape could.
    const bool shaped = cacheable && mode == PlannedQuery::Mode::Query && sql::literal_shape(text, kept.shape) &&
                        !shape.literals.empty();
    if (shaped) {
        // The last match's storage is taken for this one and kept again,
        // whatever a nested statement did with the executor meanwhile.
        plan::LiteralPlans::Match matched = std::move(match_scratch_);
        // Three results are possible: an error, a plan, or success with a null pointer. The last
        // stands both for a shape not known yet and for values that could not be put in, and it
        // leads on to the full planner.
        auto planned = literal_plans_.match(shape, matched) ? plan_shared(matched)
                                                              : QueryResult<std::shared_ptr<PlannedQuery>>();
        // Put back before the result is looked at, so the storage is kept on the error path too.
        match_scratch_ = std::move(matched);
        if (!planned) return fail(std::move(planned.error()));
        if (*planned) {
            // A text met again is kept under its own text: its next run is a
            // hit without its shape being taken and its values put in again.
            const std::size_t hash = std::hash<std::string_view>{}(text);
            // Each text has one slot, chosen by its hash. The first run leaves the hash there, and
            // the second finds it and caches the plan. Two texts that share a slot and take turns
            // overwrite each other and are not cached here, which costs time only. Equal hashes of
            // different texts do no harm either, since the plan is stored under the text it was
            // made for.
            std::size_t& seen = shaped_texts_[hash % shaped_texts_.size()];
            if (seen == hash) {
                plan_cache_.insert(std::string(text), *planned);
            } else {
                seen = hash;
            }
            return std::move(*planned);
        }
    }
    std::optional<binder::LiteralInspection> inspection;
    // Opened before the planner is called and stopped before learn, which is handed a planner for
    // further texts, so the record covers the planning of this text alone.
    if (shaped) inspection.emplace();
    auto translation = parts_.planner(inner_text ? std::string_view(*inner_text) : text, catalog_);
    if (!translation) return fail(std::move(translation.error()));
    std::optional<translate::Translation> learned;
    if (inspection && inspection->recording()) {
        // A copy is needed because prepare takes the translation away, while learn still needs it
        // afterwards.
        learned = *translation;
    }
    // A scored call's relation belongs to its one plan: planned again each time.
    const bool per_call = std::any_of(translation->scans.begin(), translation->scans.end(), [](const auto& spec) {
        return spec.relation->kind() == binder::RelationKind::Scored;
    });
    auto plan = prepare(std::move(*translation));
    if (!plan) return fail(std::move(plan.error()));
    auto planned = std::make_shared<PlannedQuery>(std::move(*plan), mode);
    // The key is the full text, so an EXPLAIN and the query inside it have separate entries, each
    // with its own mode.
    if (cacheable && !per_call) plan_cache_.insert(std::string(text), planned);
    if (learned && !per_call) {
        inspection->stop();
        literal_plans_.learn(text, shape, *learned, *inspection,
                             [this](std::string_view other) { return parts_.planner(other, catalog_); });
    }
    return planned;
}

// Makes the plan of a text whose shape is already known. With keyed reads on, a known point shape
// needs only the new key beside its old plan, with no translation and no statement. Otherwise the
// values are put into the learned translation and prepared as usual. A null result without an
// error tells the caller to plan the text from scratch.
QueryResult<std::shared_ptr<PlannedQuery>> SqliteExecutor::plan_shared(const plan::LiteralPlans::Match& match) {
    // The key's read needs no plan of its own: the shape's is read at the
    // text's key (its other literals are the shape's, or the text would not
    // have matched), and nothing but that read runs.
    if (module_->keyed_reads()) {
        // The serial must agree as well as the key, so an entry left from an earlier plan under
        // the same key is passed over; insert_or_assign replaces it below.
        if (const auto found = shared_points_.find(match.key);
            found != shared_points_.end() && found->second.serial == match.serial) {
            // When no key can be made from these values, the text falls through to the general
            // road.
            if (auto key = direct_point_key(*found->second.plan->direct_point(), match.values)) {
                // The last point's plan is taken again when nothing else
                // holds it (neither the plan cache nor a caller).
                if (point_planned_ && point_planned_.use_count() == 1) {
                    *point_planned_ = PlannedQuery(found->second.plan, *key);
                } else {
                    point_planned_ = std::make_shared<PlannedQuery>(found->second.plan, *key);
                }
                return point_planned_;
            }
        }
    }
    auto shared = literal_plans_.with_values(match);
    if (!shared) return std::shared_ptr<PlannedQuery>();
    auto plan = prepare(std::move(*shared));
    if (!plan) return fail(std::move(plan.error()));
    const DirectPoint* point = (*plan)->direct_point();
    // A point plan is kept for other keys only if its key comes from literals, its source can be
    // opened at other keys, and working the key out of this text's values gives the key the plan
    // already has. For a read at key 42, the values must lead to 42 again. This proves the
    // derivation on a known case before it is relied on for a key the plan was not made for.
    if (point != nullptr && !point->key_origins.empty() && (*plan)->scans().front().source->opens_at_other_keys() &&
        direct_point_key(*point, match.values) == point->key) {
        // A full map is emptied as a whole, so it never holds more than 1024 shapes; those still
        // in use are added again as their texts come back.
        if (shared_points_.size() >= kSharedPointCapacity) shared_points_.clear();
        shared_points_.insert_or_assign(match.key, SharedPoint{match.serial, *plan});
    }
    return std::make_shared<PlannedQuery>(std::move(*plan));
}

// The three are cleared together because `point_planned_` can hold a plan from `shared_points_`,
// which would otherwise outlive the clearing and keep its statement from the pool.
void SqliteExecutor::clear_shared_plans() {
    shared_points_.clear();
    point_planned_.reset();
    literal_plans_.clear();
}

void SqliteExecutor::invalidate_plan_cache() {
    // The last execution shares the scans of the plan it ran, so it is let go along with the
    // plans.
    last_execution_.reset();
    plan_cache_.clear();
    clear_shared_plans();
    statement_pool_->clear();
}

QueryResult<RecordBatches> SqliteExecutor::execute(const PlannedQuery& planned, const RegisteredQuery& query,
                                                   SqlLimits limits) {
    if (planned.mode() == PlannedQuery::Mode::Nothing || !planned.plan()) return RecordBatches{};
    PreparedPlan& plan = *planned.plan();
    switch (planned.mode()) {
        case PlannedQuery::Mode::Nothing: return RecordBatches{};
        // Only a plain query can carry a point key, because EXPLAIN texts skip the shape road on
        // which such a key is set.
        case PlannedQuery::Mode::Query: return run_query(plan, query, limits, planned.point_key());
        case PlannedQuery::Mode::Explain: return explain(plan, std::nullopt);
        case PlannedQuery::Mode::ExplainAnalyze: {
            const auto start = std::chrono::steady_clock::now();
            // EXPLAIN ANALYZE runs the whole query under the same limits, so it can fail like the
            // query itself. Of the result only the row count is used.
            auto ran = run_query(plan, query, limits);
            if (!ran) return fail(std::move(ran.error()));
            std::size_t rows = 0;
            for (const auto& batch : *ran) rows += batch->num_rows();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return explain(plan, fmt::format("output_rows={}, elapsed={:.3f} ms", rows, ms));
        }
    }
    return run_query(plan, query, limits);
}

// Compiles a separate EXPLAIN QUERY PLAN statement, so the plan's own statement is untouched even
// while it is being stepped. The statement belongs to this call and is finalized on both outcomes.
QueryResult<RecordBatches> SqliteExecutor::explain(PreparedPlan& plan, std::optional<std::string> analyzed) {
    auto statement = connection_->prepare("EXPLAIN QUERY PLAN " + plan.translation().sql, false, plan.demangler());
    if (!statement) return fail(std::move(statement.error()));
    // Each line indented two blanks per level under its parent.
    std::map<int, int> depth_of;
    std::string physical;
    int rc;
    while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) {
        const int id = sqlite3_column_int(*statement, 0);
        const int parent = sqlite3_column_int(*statement, 1);
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(*statement, 3));
        // A parent that has not been seen stands for the top level. A row with id 5 and parent 0
        // gets depth 0, and a later row with id 9 and parent 5 gets depth 1, so its text starts
        // after two blanks.
        const int depth = depth_of.contains(parent) ? depth_of[parent] + 1 : 0;
        depth_of[id] = depth;
        if (!physical.empty()) physical += "\n";
        physical += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        physical += demangle_message(detail != nullptr ? detail : "", plan.demangler());
    }
    // The error is built before the finalize, which can change the message the connection holds.
    // The empty one only fills the variable on success and is not returned.
    QueryError failure = rc == SQLITE_DONE ? QueryError::query_engine("") : connection_->failure(rc, plan.demangler());
    sqlite3_finalize(*statement);
    if (rc != SQLITE_DONE) return fail(std::move(failure));
    arrow::StringBuilder types;
    arrow::StringBuilder plans;
    auto row = [&](std::string_view type, std::string_view text) {
        (void)types.append(type);
        (void)plans.append(text);
    };
    row("logical_plan", plan.translation().logical_plan());
    row("physical_plan", physical);
    if (analyzed) row("analyzed_plan", *analyzed);
    auto schema = arrow::make_schema({{"plan_type", arrow::ArrowType::utf8(), true}, {"plan", arrow::ArrowType::utf8(), true}});
    auto batch = arrow::RecordBatch::make(schema, {types.finish(), plans.finish()});
    if (!batch) return fail(std::move(batch.error()));
    return RecordBatches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
}

QueryResult<RecordBatches> SqliteExecutor::run_query(PreparedPlan& plan, const RegisteredQuery& query,
                                                     SqlLimits limits, std::optional<std::int64_t> point_key) {
    const auto started = std::chrono::steady_clock::now();
    auto result = run_untimed(plan, query, limits, point_key);
    times_.execution_nanos += elapsed_nanos(started);
    if (last_execution_) times_.source_nanos += last_execution_->source_nanos();
    return result;
}

// Hands out an execution under a new id in both cases, so a scan reference bound for an earlier
// run does not name this one. The returned pointer raises the use count, so a query started inside
// this run gets an execution of its own, while the outer run keeps its object through its own
// pointer.
std::shared_ptr<Execution> SqliteExecutor::begin_execution(PreparedPlan& plan, const RegisteredQuery& query) {
    // The last run's execution is taken again when nothing else holds it
    // (no run of it still going on, nested or not): its storage is reused.
    if (last_execution_ && last_execution_.use_count() == 1) {
        last_execution_->restart(module_->next_execution_id(), query, plan.shared_scans(), observer_);
    } else {
        last_execution_ = std::make_shared<Execution>(module_->next_execution_id(), query, plan.shared_scans(), observer_);
    }
    return last_execution_;
}

QueryResult<RecordBatches> SqliteExecutor::run_untimed(PreparedPlan& plan, const RegisteredQuery& query,
                                                       SqlLimits limits, std::optional<std::int64_t> point_key) {
    if (!query.control->checkpoint_clear()) {
        if (auto checkpoint = query.control->query_checkpoint(); !checkpoint) {
            return fail(std::move(checkpoint.error()));
        }
    }
    // A point read by the key is answered from its scan alone; with keyed
    // reads off every statement takes SQLite's plain road.
    if (const DirectPoint* point = plan.direct_point(); point != nullptr && module_->keyed_reads()) {
        const std::shared_ptr<Execution> execution = begin_execution(plan, query);
        auto answered = answer_direct_point(*point, point_key, *execution, plan.output());
        // Called before the error check so that the execution is finished on both outcomes.
        execution->finish();
        if (!answered) return fail(std::move(answered.error()));
        std::optional<std::shared_ptr<const arrow::RecordBatch>> batch(std::move(*answered));
        return collect_with_limits(
            [&batch]() -> QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> {
                // The single batch is offered as a stream so that it passes the same limit checks
                // as stepped rows: the first call hands it over and leaves nothing, and the second
                // returns nothing, which ends the collection.
                return std::exchange(batch, std::nullopt);
            },
            query, limits);
    }
    // A plan borrowed for another key still has its first key in its bindings. If a plan made for
    // 42 were stepped for key 43, it would return the row of 42, so the run is refused once the
    // direct road is closed.
    if (point_key) return fail(QueryError::invalid_query_state("point read at another key without its plan's road"));
    // A statement stepping for an outer execution has one cursor; this run
    // takes a fresh, uncached one.
    sqlite3_stmt* statement = plan.statement();
    bool owned = false;
    if (sqlite3_stmt_busy(statement) != 0) {
        auto fresh = connection_->prepare(plan.translation().sql, false, plan.demangler());
        if (!fresh) return fail(std::move(fresh.error()));
        statement = *fresh;
        owned = true;
    }
    const std::shared_ptr<Execution> execution = begin_execution(plan, query);
    // Both guards are declared after the execution, so they end before this function lets go of
    // its pointer to it.
    RzTableModule::Active active(*module_, *execution);
    SqliteConnection::Running running(*connection_, query);
    // The wall clock is read once, so the whole run has one time stamp. The context returned is
    // that of the run around this one, and end_execution gets it back below.
    const functions::ExecutionContext outer = functions_host_->begin_execution(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // An error left over from an earlier run would otherwise be taken first by sqlite_failure and
    // reported as the cause of a failure in this one.
    connection_->pending().clear();
    // The inner scope fixes the order of the ending: the step loop goes first, then StatementRun
    // resets or finalizes the statement, and only then is the execution finished below. A failed
    // bind leaves through the same scope.
    QueryResult<RecordBatches> result = [&]() -> QueryResult<RecordBatches> {
        StatementRun run(statement, owned);
        if (auto bound = bind_parameters(statement, plan.translation(), execution->id(), connection_->db()); !bound) {
            return fail(std::move(bound.error()));
        }
        StepLoop loop(*connection_, statement, plan.output(), plan.demangler(), limits.max_rows);
        return collect_with_limits([&loop] { return loop.next(); }, query, limits);
    }();
    // Errors are held in `result` and not returned early, so these steps run after a failure as
    // well.
    execution->finish();
    functions_host_->end_execution(outer);
    connection_->pending().clear();
    return result;
}

// Builds the executor of a session from the database's table providers and the translator. The
// memory limit is set before the connection is opened; a database without a memory governor sets
// none.
std::shared_ptr<SqlExecutor> sqlite_session_executor(std::shared_ptr<core::Database> database) {
    // SQLite's sorts and ephemeral tables stay inside the database's
    // query-execution allowance (process-wide: the first session sets it).
    if (const auto& governor = database->core().services().memory_governor) {
        limit_sqlite_memory(
            governor->config().class_budgets[static_cast<std::size_t>(core::MemoryClass::QueryExecution)]);
    }
    SqliteExecutor::Parts parts;
    parts.externals = external::catalog_external_relations(database);
    // This is the last use of `database`, which is moved away here; the line above must come
    // first, as it still needs the pointer.
    parts.tables = providers::engine_table_relations(std::move(database));
    parts.planner = [](std::string_view text, const binder::SessionCatalog& catalog) {
        return translate::plan_sql(text, catalog);
    };
    auto executor = SqliteExecutor::open(std::move(parts));
    // A connection that cannot open leaves every statement refused, as before.
    if (!executor) return unavailable_sql_executor();
    return *executor;
}

}  // namespace rerazuder::query

#include "query/src/session/statement_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/include/execution.h"
#include "platform/include/hashing.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/modules/external_entry.h"
#include "query/src/providers/direct_dispatch.h"
#include "query/src/providers/direct_dispatch_aggregate.h"
#include "query/src/rewrite/fts_match.h"
#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/rewrite/statement_split.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/router/session_isolation.h"
#include "query/src/runtime/sql_thread.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/external_reads.h"
#include "query/src/session/query_control.h"
#include "query/src/session/result_collection.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_scope.h"
#include "query/src/sqlite/plan_cache.h"

namespace rerazuder::query {

namespace {

using rewrite::trim;

bool holds_semicolon(std::string_view text) { return text.find(';') != std::string_view::npos; }

// Whether any table of the session has a time-to-live policy.
bool any_ttl_table(SqlSession& session) {
    if (!core::ttl_policy_ever_installed()) return false;
    std::lock_guard lock(session.tables_mu);
    for (const auto& [name, handle] : session.tables) {
        if (core::lock_table(handle).table().counters().ttl) return true;
    }
    return false;
}

// The MATCH rewrite's look-up: an external table of the fts_docs module.
// A record that does not read back is no such table; its own statement
// reports it.
// The database is read only when a text holds a MATCH to test.
rewrite::FtsTableTest fts_table_test(SqlSession& session) {
    return [&session](std::string_view name) {
        const auto database = session.source ? session.source->database() : nullptr;
        if (!database) return false;
        const auto entry = external::find_external_table(*database, name);
        return entry && entry->has_value() && (*entry)->module == "fts_docs";
    };
}

std::uint64_t result_bytes(const RecordBatches& batches) {
    std::uint64_t total = 0;
    for (const auto& batch : batches) {
        const std::uint64_t bytes = arrow::batch_arrow_bytes(*batch);
        total = total > UINT64_MAX - bytes ? UINT64_MAX : total + bytes;
    }
    return total;
}

// Plans and runs one working text: the read set noted, then the foreign-key
// short cut and (when `direct` allows) the direct aggregate answer, else the
// executor under the statement's limits.
struct Executed {
    RecordBatches batches;
    std::vector<std::string> reads;
    bool volatile_plan = false;
};

QueryResult<Executed> plan_and_collect(SqlSession& session, std::string_view text, const RegisteredQuery& query,
                                       bool direct) {
    // Planning's time is read only for an open trace frame: a statement
    // run without one pays no clock reading for it.
    std::optional<core::Instant> started;
    if (core::trace_frame_open()) started = std::chrono::steady_clock::now();
    auto planned = run_with_cancellation(session, text, query);
    if (!planned) return fail(std::move(planned.error()));
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    if (started) core::trace_record_time(*started);
    Executed out;
    if (const auto& plan = (*planned)->plan()) {
        for (const translate::ReadEntry& entry : plan->translation().read_set) {
            if (entry.kind == binder::RelationKind::EngineTable) out.reads.push_back(entry.name);
        }
        // A scored search runs under its own time-out and budget each time.
        const auto& reads = plan->translation().read_set;
        out.volatile_plan = plan->translation().volatility == plan::Volatility::Volatile ||
                            std::any_of(reads.begin(), reads.end(), [](const translate::ReadEntry& entry) {
                                return entry.kind == binder::RelationKind::Scored;
                            });
    }
    note_plan_reads(session, out.reads);
    if (auto answered = try_fk_join_aggregate(session, *planned, query); answered && *answered) {
        core::trace_set_frame_flag();
        out.batches = std::move(**answered);
        return out;
    }
    if (direct) {
        auto answered = providers::direct_dispatch_aggregate(session, **planned, *query.control);
        if (!answered) return fail(std::move(answered.error()));
        if (*answered) {
            out.batches = std::move(**answered);
            return out;
        }
    }
    auto batches = session.executor->execute(**planned, query, current_sql_limits());
    if (!batches) return fail(std::move(batches.error()));
    out.batches = std::move(*batches);
    return out;
}

// What the text passes make of a statement's text once views and MATCH are
// rewritten: the working text (scalar MIN/MAX rewritten, normalised) and
// whether the text itself allows its result to be cached (no volatile
// function, EXPLAIN ANALYZE, PREPARE/EXECUTE or lock clause).
struct WorkingText {
    std::string matched;
    std::string working;
    bool cacheable_text = false;
};

void run_text_passes(WorkingText& out, const ParsedStatement& statement) {
    out.working = rewrite::normalize_sql_text(rewrite::rewrite_scalar_min_max(out.matched));
    const std::string& working = out.working;
    out.cacheable_text = !rewrite::sql_mentions_volatile_function(working) && !rewrite::is_explain_analyze(working) &&
                         !rewrite::classify_prepare_execute(working) &&
                         !(working == statement.text() ? has_lock_clause(statement) : has_lock_clause(working));
}

// Texts up to this long have their passes remembered, one per thread.
constexpr std::size_t kRememberedPassBytes = 256;

// What a thread remembers of the texts it ran, in one place (one look-up a
// statement): the passes of its last short working text, and the last text
// a pipeline's front steps all passed over by the text alone (a repeat goes
// straight on to the views), with that pipeline (another one's router and
// steps may answer otherwise) and whether the text spells no MATCH.
struct ThreadTexts {
    WorkingText last;
    WorkingText current;
    std::uint64_t passed_over_by = 0;
    std::string passed_over;
    bool passed_over_matchless = false;
};

ThreadTexts& thread_texts() {
    thread_local ThreadTexts texts;
    return texts;
}

// The passes of `matched`: a thread that runs the same short text again and
// again (the passes depend on the text alone) takes them from the last run.
// The answer holds until the thread's next call: the caller copies it.
const WorkingText& working_text_of(ThreadTexts& texts, const std::string& matched, const ParsedStatement& statement) {
    WorkingText& last = texts.last;
    if (!last.matched.empty() && last.matched == matched) return last;
    WorkingText& out = matched.size() <= kRememberedPassBytes ? last : texts.current;
    out.matched = matched;
    run_text_passes(out, statement);
    return out;
}

class Pipeline final : public StatementPipeline {
public:
    explicit Pipeline(PipelineParts parts) : parts_(std::move(parts)) {}

    QueryResult<RecordBatches> run_sql_text(SqlSession& session, std::string_view text,
                                            const RegisteredQuery& query) override {
        const std::string_view trimmed = trim(text);
        bool batch = false;
        if (holds_semicolon(trimmed) && !rewrite::is_create_trigger_with_body(trimmed)) {
            std::size_t statements = 0;
            for (const std::string& piece : rewrite::split_sql_statements(trimmed)) {
                if (!trim(piece).empty()) ++statements;
            }
            batch = statements > 1;
        }
        bool open = false;
        bool aborted = false;
        {
            std::lock_guard lock(session.transaction_mu);
            open = session.transaction.open;
            aborted = session.transaction.aborted;
        }
        // The one parsed value every later step routes on; its class matters
        // only inside a transaction.
        ParsedStatement statement(text);
        const TransactionClass statement_class =
            !batch && open ? transaction_class(statement) : TransactionClass::Other;
        if (!batch && open && aborted && statement_class == TransactionClass::Other) {
            return fail(QueryError::of(TransactionAborted{}));
        }
        // A BEGIN inside a transaction only fails: the transaction stays as it was.
        const bool undoable = !batch && open && statement_class != TransactionClass::Rollback &&
                              statement.routed_kind() != StatementKind::Begin;
        auto scope = StatementScope::begin(session, query, undoable);
        if (!scope) return fail(std::move(scope.error()));
        // A batch as a whole is no statement: its statements each notify.
        if (!batch) session.observer.notify(kEventStatementEntry);
        std::optional<std::uint64_t> known_bytes;
        auto batches = run_statement_pipeline(session, statement, query, known_bytes);
        if (!batches) return batches;
        if (!batch) track_prepared_statement_name(session, text);
        if (auto checked = check_collected_limits(*batches, query, current_sql_limits(), known_bytes); !checked) {
            return fail(std::move(checked.error()));
        }
        scope->complete();
        return batches;
    }

private:
    // `known_bytes` takes the result's Arrow bytes when a cached entry held them.
    QueryResult<RecordBatches> run_statement_pipeline(SqlSession& session, ParsedStatement& statement,
                                                      const RegisteredQuery& query,
                                                      std::optional<std::uint64_t>& known_bytes) {
        QueryControl& control = *query.control;
        const std::string_view text = statement.text();
        // Just past the phase change that admitted the statement, or the
        // batch's naming between its statements: no naming here.
        if (!control.cancellation_clear()) {
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        ThreadTexts& texts = thread_texts();
        const bool passed_over = texts.passed_over_by == serial_ && texts.passed_over == text;
        const bool matchless = passed_over && texts.passed_over_matchless;
        if (!passed_over) {
            if (auto taken = run_front_steps(session, statement, query, texts)) return std::move(*taken);
        }

        auto viewed = session.views.inline_views(text);
        if (!viewed) return fail(std::move(viewed.error()));
        // A text that spells no MATCH, left as it was by the views, has
        // nothing for the MATCH rewrite.
        const std::string matched = matchless && *viewed == text
                                        ? std::move(*viewed)
                                        : rewrite::rewrite_fts_match(*viewed, fts_table_test(session));
        // Copied, into the cache key: a statement this one runs on the same
        // thread makes its own.
        const WorkingText& passes = working_text_of(texts, matched, statement);
        ResultCache::Key key{passes.working};
        const std::string& working = key.text;
        const bool cacheable_text = passes.cacheable_text;
        // The statement as planned, parsed again only when the text layer changed it.
        std::optional<ParsedStatement> reparsed;
        const ParsedStatement& planned = working == text ? statement : reparsed.emplace(working);
        // Registered for this statement only; its rows follow views and
        // rights the cache key does not carry, so such a text is not cached.
        auto catalog = parts_.services->register_schema_catalog(session, planned);
        if (!catalog) return fail(std::move(catalog.error()));
        key.data_version = session_data_version(session);
        key.security_generation = session_security_generation(session);
        const bool cacheable = !catalog->has_value() && cacheable_text && !any_ttl_table(session);
        if (cacheable) {
            std::optional<ResultCache::Hit> hit;
            {
                std::lock_guard lock(session.result_cache_mu);
                hit = session.result_cache.lookup(key);
            }
            if (hit) {
                note_plan_reads(session, hit->reads);
                known_bytes = hit->size;
                return std::move(hit->batches);
            }
        }
        const auto store = [&](const RecordBatches& batches, std::vector<std::string> reads) -> QueryResult<void> {
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
            auto shared = std::make_shared<const RecordBatches>(batches);
            const std::uint64_t size = result_bytes(batches);
            std::lock_guard lock(session.result_cache_mu);
            // A copy: the key's text is the working text, still read after.
            session.result_cache.insert(key, std::move(shared), size, std::move(reads));
            return {};
        };

        auto locked = parts_.services->rewrite_select_for_update(session, working, query);
        if (!locked) return fail(std::move(locked.error()));
        if (*locked) {
            if (auto valid = parts_.services->validate_for_update_target(session, working); !valid) {
                return fail(std::move(valid.error()));
            }
            return std::move(**locked);
        }

        // Catalog rows are a relation of this statement only: the engine
        // table of the same name is not what the statement reads.
        if (parts_.direct_dispatch && !catalog->has_value()) {
            auto direct = providers::direct_dispatch_select(session, planned, control);
            if (!direct) return fail(std::move(direct.error()));
            if (*direct) {
                if (cacheable) {
                    if (auto stored = store((*direct)->batches, {(*direct)->table}); !stored) {
                        return fail(std::move(stored.error()));
                    }
                }
                return std::move((*direct)->batches);
            }
        }

        auto executed = plan_and_collect(session, working, query, parts_.direct_dispatch);
        if (!executed) return fail(std::move(executed.error()));
        // Only a session with external tables parses the statement for them.
        if (!session.source->external_table_names().empty() && reads_external_table(session, planned.tree())) {
            core::trace_mark_stage(kStageExternalTableRead);
        }
        if (auto valid = parts_.services->validate_for_update_target(session, working); !valid) {
            return fail(std::move(valid.error()));
        }
        if (cacheable && !executed->volatile_plan) {
            if (auto stored = store(executed->batches, std::move(executed->reads)); !stored) {
                return fail(std::move(stored.error()));
            }
        }
        return std::move(executed->batches);
    }

    // The steps before the views: EXPLAIN QUERY PLAN, a batch, the router,
    // table DDL of text form and time travel; nothing when none takes the
    // statement. A text they all pass over by the text alone is remembered.
    std::optional<QueryResult<RecordBatches>> run_front_steps(SqlSession& session, ParsedStatement& statement,
                                                              const RegisteredQuery& query, ThreadTexts& texts) {
        QueryControl& control = *query.control;
        const std::string_view text = statement.text();
        if (auto inner = strip_explain_query_plan(text)) {
            return parts_.services->explain_query_plan(session, *inner, query);
        }
        const std::string_view trimmed = trim(text);
        const bool semicolon = holds_semicolon(trimmed);
        if (semicolon && !rewrite::is_create_trigger_with_body(trimmed)) {
            auto pieces = rewrite::split_sql_statements(trimmed);
            if (pieces.empty()) return RecordBatches{};
            if (pieces.size() >= 2) return batch_loop(session, pieces, query);
            // The split took time a cancellation may have come in.
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        if (auto routed = parts_.router->execute_parsed_statement(session, statement, query)) return routed;
        if (semicolon) {
            auto pieces = rewrite::split_sql_statements(trimmed);
            if (pieces.size() >= 2) return batch_loop(session, pieces, query);
        }
        if (auto form = text_ddl_form(text); form && parts_.text_table_ddl) {
            return parts_.text_table_ddl(session, text, query, *form);
        }

        auto as_of = parts_.services->rewrite_as_of_epoch(session, text);
        if (!as_of) return fail(std::move(as_of.error()));
        if (*as_of) {
            auto executed = plan_and_collect(session, (*as_of)->text, query, parts_.direct_dispatch);
            (*as_of)->guard.reset();
            if (!executed) return fail(std::move(executed.error()));
            return std::move(executed->batches);
        }
        if (!semicolon && text.size() <= kRememberedPassBytes && parts_.router->declines_by_text(statement)) {
            texts.passed_over_by = serial_;
            texts.passed_over.assign(text);
            texts.passed_over_matchless = !rewrite::may_rewrite_fts_match(text);
        }
        return std::nullopt;
    }

    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    QueryResult<RecordBatches> batch_loop(SqlSession& session, const std::vector<std::string>& pieces,
                                          const RegisteredQuery& query) {
        QueryControl& control = *query.control;
        RecordBatches current;
        std::uint64_t index = 0;
        for (const std::string& piece : pieces) {
            const std::string_view statement = trim(piece);
            if (statement.empty()) continue;
            control.set_statement_index(index);
            auto result = run_sql_text(session, statement, query);
            if (!result) return result;
            current = std::move(*result);
            control.mark_statements_completed(index);
            // The next statement's entry checkpoint leaves the naming to this.
            name_sql_thread_if_running_long();
            ++index;
        }
        return current;
    }

    static std::optional<TextDdlForm> text_ddl_form(std::string_view text) {
        const std::string_view rest = rewrite::trim_start(text);
        if (rewrite::starts_with_ascii_ci(rest, "create table")) return TextDdlForm::CreateTable;
        if (rewrite::starts_with_ascii_ci(rest, "drop table")) return TextDdlForm::DropTable;
        if (rewrite::starts_with_ascii_ci(rest, "alter table")) return TextDdlForm::AlterTable;
        return std::nullopt;
    }

    PipelineParts parts_;
    const std::uint64_t serial_ = next_serial();
};

// The rest after `word` (any case) with leading white space removed.
std::optional<std::string_view> after_word(std::string_view text, std::string_view word) {
    const std::string_view rest = rewrite::trim_start(text);
    if (!rewrite::starts_with_ascii_ci(rest, word)) return std::nullopt;
    return rewrite::trim_start(rest.substr(word.size()));
}

}  // namespace

std::optional<std::string_view> strip_explain_query_plan(std::string_view text) {
    auto rest = after_word(text, "explain");
    if (rest) rest = after_word(*rest, "query");
    if (rest) rest = after_word(*rest, "plan");
    return rest;
}

std::uint64_t statement_text_hash(std::string_view text) {
    platform::SipHasher13 hasher(0, 0);
    hasher.write(text);
    hasher.write_u8(0xFF);
    return hasher.finish();
}

std::shared_ptr<StatementPipeline> sql_statement_pipeline(PipelineParts parts) {
    return std::make_shared<Pipeline>(std::move(parts));
}

}  // namespace rerazuder::query

#pragma once

// The statement pipeline: the text of one call to its batches. The entry
// (run_sql_text) runs once per text and once per statement of a batch: the
// aborted-transaction check, a statement scope, observer event 12, the
// driver, and the limit check of the whole result. The driver classifies
// and routes: EXPLAIN QUERY PLAN; batches (split outside quotes and
// comments, run one by one); the statement router; the table DDL of text
// form the router declines; time travel; the rewrites and normalisation
// into the working text; the result cache; catalog rows and FOR UPDATE;
// planning with the short cuts; collection under the limits.
//
// The result cache is keyed by (working text, data version, security
// generation). Nothing is looked up or stored for a text naming a volatile
// function, EXPLAIN ANALYZE, PREPARE/EXECUTE/DEALLOCATE, a lock clause, or
// while a table has a time-to-live policy; a result is stored only when the
// planned statement is non-volatile too, and keeps its read set, so a hit
// notes its SERIALIZABLE reads like a planned run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/router/statement_router.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/session_seams.h"
#include "query/src/session/statement_services.h"

namespace rerazuder::query {

struct SqlSession;

// Observer event of each statement's entry.
inline constexpr std::uint8_t kEventStatementEntry = 12;

// The three text forms of table DDL the pipeline carries out itself.
enum class TextDdlForm : std::uint8_t { CreateTable, DropTable, AlterTable };

using TextTableDdl = std::function<QueryResult<RecordBatches>(SqlSession& session, std::string_view text,
                                                               const RegisteredQuery& query, TextDdlForm form)>;

struct PipelineParts {
    std::shared_ptr<StatementRouter> router = statement_router_front();
    std::shared_ptr<StatementServices> services = pending_statement_services();
    // Carries out CREATE/DROP/ALTER TABLE texts the router declined.
    TextTableDdl text_table_ddl;
    // Whether simple table reads may be answered from the engine without
    // planning, and planned aggregates without executing the plan; off only
    // to compare against the planned road.
    bool direct_dispatch = true;
};

std::shared_ptr<StatementPipeline> sql_statement_pipeline(PipelineParts parts = {});

// The statement after EXPLAIN QUERY PLAN (the words need no blank between
// them), or nothing.
std::optional<std::string_view> strip_explain_query_plan(std::string_view text);

// SipHash-1-3, both keys zero, over the text's bytes and one 0xFF byte.
std::uint64_t statement_text_hash(std::string_view text);

}  // namespace rerazuder::query

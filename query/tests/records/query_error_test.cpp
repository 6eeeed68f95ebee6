#include "query/src/records/query_error.h"
#include "query/src/records/query_error_debug.h"

#include <gtest/gtest.h>

#include <vector>

namespace rerazuder::query {
namespace {

TEST(QueryErrorDisplay, EveryVariantHasItsTemplate) {
    QueryId id{};
    id[0] = 0xab;
    const std::string hex = "ab000000000000000000000000000000";
    const CommitFields three{true, 3, 42, 0, 2};
    struct Case {
        QueryError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {QueryError::core(core::Error::conflict("busy")), "rerazuder error: transaction conflict: busy"},
        {QueryError::arrow("bad"), "arrow error: bad"},
        {QueryError::query_engine("no such column"), "sqlite error: no such column"},
        {QueryError::schema("s"), "schema error: s"},
        {QueryError::of(QueryCancelled{id, core::CancellationReason::ClientDisconnected, three, 0, 0}),
         "query " + hex + " cancelled: ClientDisconnected"},
        {QueryError::of(DeadlineExceeded{id, 5, three, 0, 0}), "query " + hex + " deadline exceeded"},
        {QueryError::of(QueryIdConflict{id}), "query id " + hex + " is already active or retained"},
        {QueryError::of(QueryRegistryFull{}), "SQL query registry is full"},
        {QueryError::of(ResultLimitExceeded{{id, three, 0, 0, "rows"}}), "query " + hex + " result limit exceeded: rows"},
        {QueryError::of(TransactionAborted{}), "transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required"},
        {QueryError::of(NoSqlTransaction{}), "no SQL transaction is open"},
        {QueryError::of(SavepointNotFound{"sp"}), "no savepoint named 'sp'"},
        {QueryError::of(CommitOutcome{{id, three, 0, 0, "x"}}),
         "query " + hex + " commit outcome: committed=true, committed_statements=3, last_commit_epoch=Some(42): x"},
        {QueryError::of(CommitOutcome{{id, {}, 0, 0, "y"}}),
         "query " + hex + " commit outcome: committed=false, committed_statements=0, last_commit_epoch=None: y"},
        {QueryError::of(OutcomeUnknown{id, "m"}), "query " + hex + " durable outcome is unknown: m"},
        {QueryError::invalid_query_state("t"), "invalid query state: t"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(static_cast<int>(QueryError::invalid_query_state("").kind()), 14);
}

TEST(QueryErrorDisplay, EdgesOfTheInsertedValues) {
    QueryId id{};
    id[0] = 0x01;
    id[15] = 0xcf;
    const std::string hex = "010000000000000000000000000000cf";
    const CommitFields no_epoch{true, 3, std::nullopt, 0, 2};
    struct Case {
        QueryError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {QueryError::of(CommitOutcome{{id, no_epoch, 0, 0, "x"}}),
         "query " + hex + " commit outcome: committed=true, committed_statements=3, last_commit_epoch=None: x"},
        {QueryError::of(QueryCancelled{id, core::CancellationReason::None, {}, 0, 0}), "query " + hex + " cancelled: None"},
        {QueryError::of(DeadlineExceeded{id, 5000, no_epoch, 1, 1}), "query " + hex + " deadline exceeded"},
        {QueryError::of(SavepointNotFound{""}), "no savepoint named ''"},
        {QueryError::arrow(""), "arrow error: "},
        {QueryError::query_engine(""), "sqlite error: "},
    };
    for (const Case& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

TEST(QueryErrorDebug, EveryVariantNamesItselfAndItsPayload) {
    QueryId id{};
    id[15] = 0x01;
    const std::string hex = "00000000000000000000000000000001";
    const CommitFields three{true, 3, 42, std::nullopt, 2};
    const std::string commit = "committed: true, committed_statements: 3, last_commit_epoch: Some(42), "
                               "first_commit_statement_index: None, last_commit_statement_index: Some(2)";
    const std::string none = "committed: false, committed_statements: 0, last_commit_epoch: None, "
                             "first_commit_statement_index: None, last_commit_statement_index: None";
    const std::pair<QueryError, std::string> cases[] = {
        {QueryError::core(core::Error::conflict("busy")), "Core(" + core::Error::conflict("busy").debug() + ")"},
        {QueryError::arrow("bad"), "Arrow(\"bad\")"},
        {QueryError::query_engine("no \"c\""), "QueryEngine(\"no \\\"c\\\"\")"},
        {QueryError::schema("a\nb\\"), "Schema(\"a\\nb\\\\\")"},
        {QueryError::of(QueryCancelled{id, core::CancellationReason::ClientRequest, three, 4, 5}),
         "QueryCancelled { query_id: " + hex + ", reason: ClientRequest, " + commit +
             ", completed_statements: 4, cancelled_statement_index: 5 }"},
        {QueryError::of(DeadlineExceeded{id, 250, {}, 0, 1}),
         "DeadlineExceeded { query_id: " + hex + ", timeout_ms: Some(250), " + none +
             ", completed_statements: 0, cancelled_statement_index: 1 }"},
        {QueryError::of(QueryIdConflict{id}), "QueryIdConflict { query_id: " + hex + " }"},
        {QueryError::of(QueryRegistryFull{}), "QueryRegistryFull"},
        {QueryError::of(ResultLimitExceeded{{id, three, 6, 7, "rows"}}),
         "ResultLimitExceeded { query_id: " + hex + ", " + commit +
             ", completed_statements: 6, statement_index: 7, message: \"rows\" }"},
        {QueryError::of(TransactionAborted{}), "TransactionAborted"},
        {QueryError::of(NoSqlTransaction{}), "NoSqlTransaction"},
        {QueryError::of(SavepointNotFound{"sp"}), "SavepointNotFound { name: \"sp\" }"},
        {QueryError::of(CommitOutcome{{id, {}, 0, 0, "x"}}),
         "CommitOutcome { query_id: " + hex + ", " + none + ", completed_statements: 0, statement_index: 0, message: \"x\" }"},
        {QueryError::of(OutcomeUnknown{id, "m"}), "OutcomeUnknown { query_id: " + hex + ", message: \"m\" }"},
        {QueryError::invalid_query_state("t\x01"), "InvalidQueryState(\"t\\u{1}\")"},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(debug_text(error), expected);
}

}  // namespace
}  // namespace rerazuder::query

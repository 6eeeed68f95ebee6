/*
 * Gives tests a session on the fixture's database and runs one statement text at a time through
 * registration, execution and completion. run() keeps the latest registered query in last_, so a
 * test can read its id and commit progress after a failure as well as after success. shown() turns
 * the outcome into one string, and ok() builds on it for statements without rows.
 */
#pragma once

// A session over a real database with the production router and the SQLite
// executor, running statements as registered queries.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::ddl::test {

inline std::string rows_of(const RecordBatches& batches) { return batches.empty() ? "" : providers::test::shown(*batches[0]); }

class DdlStatements : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        auto session = open_sql_session(db());
        ASSERT_TRUE(session) << to_string(session.error());
        session_ = *session;
    }

    QueryResult<RecordBatches> run(const std::string& text) {
        auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
        EXPECT_TRUE(registered);
        // Stored before the hook and the execution, so that a pointer the hook takes into *last_
        // stays valid until the next run() replaces it.
        last_ = *registered;
        if (before_run) before_run(*last_);
        auto finished = execute_registered_statement(session_, text, *last_);
        if (!finished) return fail(std::move(finished.error()));
        RecordBatches batches = finished->batches();
        // Execution leaves the query in Serializing; the caller has to move it to Completed before
        // completing the registration.
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
        return batches;
    }
    // The rows, "ok" for a statement without rows, or "error: " and the text
    // after the query's prefix.
    std::string shown(const std::string& text) {
        auto result = run(text);
        if (!result) return "error: " + to_string(result.error());
        return result->empty() ? "ok" : rows_of(*result);
    }
    // The assertion returns from this helper and not from the test, which goes on after a failure.
    void ok(const std::string& text) { ASSERT_EQ(shown(text), "ok") << text; }

    std::vector<std::string> index_names(const std::string& table) {
        auto schema = resolve_table_entry(*db(), table);
        EXPECT_TRUE(schema) << to_string(schema.error());
        std::vector<std::string> names;
        if (schema) {
            for (const core::IndexDef& index : schema->indexes) names.push_back(index.name);
        }
        return names;
    }
    std::string query_prefix() const { return "query " + query_id_to_string(last_->control->query_id()) + " "; }

    std::shared_ptr<SqlSession> session_;
    std::optional<RegisteredQuery> last_;
    std::function<void(const RegisteredQuery&)> before_run;
};

}  // namespace rerazuder::query::ddl::test

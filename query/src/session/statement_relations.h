#pragma once

// Relations a statement registers for itself (a recursive CTE's working
// table, the catalog rows, a historical table) under names no table can
// take, so they never displace a table; each is gone when its guard is
// dropped, also when the statement fails.

#include <memory>
#include <string>
#include <string_view>

#include "query/src/binder/relation.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

struct SqlSession;
class SqlExecutor;

class StatementRelation {
public:
    // Registers `relation` in the session's executor under its name.
    static QueryResult<StatementRelation> register_in(SqlSession& session,
                                                      std::shared_ptr<const binder::Relation> relation);
    StatementRelation(StatementRelation&& other) noexcept;
    StatementRelation& operator=(StatementRelation&& other) noexcept;
    StatementRelation(const StatementRelation&) = delete;
    StatementRelation& operator=(const StatementRelation&) = delete;
    ~StatementRelation();

    const std::string& name() const { return name_; }

private:
    StatementRelation(std::shared_ptr<SqlExecutor> executor, std::string name)
        : executor_(std::move(executor)), name_(std::move(name)) {}
    void release();

    std::shared_ptr<SqlExecutor> executor_;
    std::string name_;
};

// A fresh name of the form "{prefix}{n}", n counting up from 1 across the
// process, never reused.
std::string next_statement_relation_name(std::string_view prefix);

}  // namespace rerazuder::query

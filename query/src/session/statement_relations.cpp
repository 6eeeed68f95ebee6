#include "query/src/session/statement_relations.h"

#include <atomic>
#include <cstdint>

#include "query/src/session/sql_session.h"

namespace rerazuder::query {

QueryResult<StatementRelation> StatementRelation::register_in(SqlSession& session,
                                                              std::shared_ptr<const binder::Relation> relation) {
    std::string name = relation->name();
    {
        std::lock_guard lock(session.tables_mu);
        if (session.tables.contains(name)) {
            return fail(QueryError::invalid_query_state("a table holds the statement relation name " + name));
        }
    }
    if (auto registered = session.executor->register_relation(std::move(relation)); !registered) {
        return fail(std::move(registered.error()));
    }
    return StatementRelation(session.executor, std::move(name));
}

StatementRelation::StatementRelation(StatementRelation&& other) noexcept
    : executor_(std::move(other.executor_)), name_(std::move(other.name_)) {
    other.executor_.reset();
}

StatementRelation& StatementRelation::operator=(StatementRelation&& other) noexcept {
    if (this != &other) {
        release();
        executor_ = std::move(other.executor_);
        name_ = std::move(other.name_);
        other.executor_.reset();
    }
    return *this;
}

StatementRelation::~StatementRelation() { release(); }

void StatementRelation::release() {
    // A failed removal leaves only an unreachable name behind.
    if (executor_) (void)executor_->deregister_table(name_);
    executor_.reset();
}

std::string next_statement_relation_name(std::string_view prefix) {
    static std::atomic<std::uint64_t> counter{1};
    return std::string(prefix) + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace rerazuder::query

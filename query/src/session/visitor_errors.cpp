#include "query/src/session/visitor_errors.h"

namespace rerazuder::query {

QueryError from_visitor_error(const core::QueryError& error, QueryControl& query) {
    switch (error.kind()) {
        case core::QueryError::Kind::Core: return QueryError::core(error.core_error());
        case core::QueryError::Kind::Schema: return QueryError::schema(error.message());
        case core::QueryError::Kind::Interrupted: break;
    }
    if (auto checked = query.query_checkpoint(); !checked) return std::move(checked.error());
    return query.cancellation_error();
}

}  // namespace rerazuder::query

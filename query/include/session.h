#pragma once

// The SQL layer's session over an open database: `SqlSession`, statement
// execution, query ids, the registry, control and finishing of a query.
// Planning and SQLite stay inside query.

#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_registry.h"
#include "query/include/session/query_states.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

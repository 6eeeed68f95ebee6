#pragma once

// The SQL layer's session over an open database: `SqlSession`, statement
// execution, query ids, the registry, control and finishing of a query.
// Planning and SQLite stay inside query.

#include "query/src/session/query_control.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_id.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/query_states.h"
#include "query/src/session/session_seams.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"

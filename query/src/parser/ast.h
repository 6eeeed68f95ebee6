#pragma once

// The SQL syntax tree: expressions, queries and statements.
#include "platform/src/sql/ast_expr.h"
#include "platform/src/sql/ast_query.h"
#include "platform/src/sql/ast_statement.h"

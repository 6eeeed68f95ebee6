#pragma once

// The SQL syntax tree: expressions, queries and statements.
#include "query/src/parser/ast_expr.h"
#include "query/src/parser/ast_query.h"
#include "query/src/parser/ast_statement.h"

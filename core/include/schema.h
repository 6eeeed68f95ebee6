#pragma once

// Table schemas as the engine keeps them: columns, indexes and their options,
// CHECK expressions and constraints, embedding sources, sparse vectors, and
// their JSON text. Declares what a table is; creating one is in ddl.h.

#include "core/src/schema/check_expr.h"
#include "core/src/schema/column_by_name.h"
#include "core/src/schema/column_def.h"
#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/embedding_source.h"
#include "core/src/schema/index_def.h"
#include "core/src/schema/index_options.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/schema/sparse_vector.h"

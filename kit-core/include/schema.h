#pragma once

// The kit's schema model: tables, indexes, keys and their encodings,
// migrations, query expressions, storage types and the engine table of a
// kit table.

#include "kit-core/src/schema/engine_table.h"
#include "kit-core/src/schema/index.h"
#include "kit-core/src/schema/job_record_json.h"
#include "kit-core/src/schema/key_encoding.h"
#include "kit-core/src/schema/kit_schema.h"
#include "kit-core/src/schema/migration.h"
#include "kit-core/src/schema/query_expr.h"
#include "kit-core/src/schema/schema_file_text.h"
#include "kit-core/src/schema/storage_type.h"
#include "kit-core/src/schema/table.h"

#pragma once

// The kit's schema model: tables, indexes, keys and their encodings,
// migrations, query expressions, storage types and the engine table of a
// kit table.

#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/index.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/migration.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-core/include/schema/schema_file_text.h"
#include "kit-core/include/schema/storage_type.h"
#include "kit-core/include/schema/table.h"

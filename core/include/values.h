#pragma once

// The values a table holds and how rows carry them: `Value`, `Row`, type ids,
// text rules, permissions, read points and native columns. Only the vocabulary:
// no table, database or transaction.

#include "core/src/columnar/native_column.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/generated_embedding_metadata.h"
#include "core/src/json_read_context.h"
#include "core/src/memtable/read_point.h"
#include "core/src/permission.h"
#include "core/src/row.h"
#include "core/src/saturating.h"
#include "core/src/type_id.h"
#include "core/src/unicode_text.h"
#include "core/src/uuid_text.h"
#include "core/src/value.h"

#pragma once

// A transaction's life: staging inserts, updates, deletes and upserts,
// the commit pipeline and its outcome, conflict keys and packed inserts.
// Reads are in reads.h; the commit's own steps stay inside core.

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/packable_inserts.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/transaction_calls.h"
#include "core/src/commit/upserts.h"
#include "core/src/commit/write_staging.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/table/staged_row_values.h"

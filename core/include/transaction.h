#pragma once

// A transaction's life: staging inserts, updates, deletes and upserts,
// the commit pipeline and its outcome, conflict keys and packed inserts.
// Reads are in reads.h; the commit's own steps stay inside core.

#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/conflict_keys.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/packable_inserts.h"
#include "core/include/transaction/staged_insert_pack.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/transaction/committed_write_index.h"
#include "core/include/transaction/staged_row_values.h"

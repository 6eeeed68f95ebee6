#pragma once

// Reading a table at a snapshot: condition lists, cursors and visible scans,
// column and condition reads, aggregates, row counts, range indexes, TTL, the
// key index, the data-parallel workers and the committed change events. It
// reads only: writes go through transaction.h.

#include "core/include/reads/decoded_page_cache.h"
#include "core/include/reads/change_capture.h"
#include "core/include/reads/minhash_index.h"
#include "core/include/reads/parallel_workers.h"
#include "core/include/reads/direct_aggregate.h"
#include "core/include/reads/aggregates.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/text_cell_filter.h"
#include "core/include/reads/condition_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/incremental_aggregates.h"
#include "core/include/reads/primary_key_index.h"
#include "core/include/reads/retriever_candidates.h"
#include "core/include/reads/row_counts.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/run_range_indexes.h"
#include "core/include/reads/scan_cursors.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/ttl.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"

#pragma once

// Reading a table at a snapshot: condition lists, cursors and visible scans,
// column and condition reads, aggregates, row counts, range indexes, TTL, the
// key index, the data-parallel workers and the committed change events. It
// reads only: writes go through transaction.h.

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/changes/change_capture.h"
#include "core/src/index/minhash_index.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/row_queries.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/ttl.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/visible_scan.h"

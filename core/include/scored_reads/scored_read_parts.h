#pragma once

// A piece of core/include/scored_reads.h: what a scored read built outside
// core runs on: the security-retry loop, the unauthorised table snapshot,
// and the exact top-k and set-similarity searches with the work charge of
// their row fetch.

#include "core/src/access/scored_read_loop.h"
#include "core/src/access/table_snapshots.h"
#include "core/src/table/exact_top_k.h"

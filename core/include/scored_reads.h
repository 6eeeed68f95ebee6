#pragma once

// Scored searches (ANN, sparse, MinHash, hybrid) for a principal, and text
// retrieval through a column's embedding provider. The index structures
// themselves stay inside core.

#include "core/include/scored_reads/scored_reads.h"
#include "core/include/scored_reads/scored_read_parts.h"
#include "core/include/scored_reads/text_retrieval.h"

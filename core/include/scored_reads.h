#pragma once

// Scored searches (ANN, sparse, MinHash, hybrid) for a principal, and text
// retrieval through a column's embedding provider. The index structures
// themselves stay inside core.

#include "core/src/access/scored_reads.h"
#include "core/src/embedding_calls/text_retrieval.h"

#pragma once

// A piece of core/include/scored_reads.h, for a caller that needs only this part of it.

#include "core/src/embedding_calls/text_retrieval.h"

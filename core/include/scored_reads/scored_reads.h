#pragma once

// A piece of core/include/scored_reads.h, for a caller that needs only this part of it.

#include "core/src/access/scored_reads.h"

#pragma once

// A piece of query/include/records.h, for a caller that needs only this part of it.

#include "query/src/scored/hybrid_conditions.h"

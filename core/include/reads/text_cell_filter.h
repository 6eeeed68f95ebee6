#pragma once

// A piece of core/include/reads.h, for a caller that needs only this part of it.

#include "core/src/table/text_cell_filter.h"

#pragma once

// A piece of kit/include/operations.h, for a caller that needs only this part of it.

#include "kit/src/db/tsv_exchange.h"

#pragma once

// The kit database's analytics, history, maintenance, statistics and TSV
// exchange.

#include "kit/src/db/analytics.h"
#include "kit/src/db/history.h"
#include "kit/src/db/maintenance.h"
#include "kit/src/db/statistics.h"
#include "kit/src/db/tsv_exchange.h"

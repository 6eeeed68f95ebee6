#pragma once

// The kit database's analytics, history, maintenance, statistics and TSV
// exchange.

#include "kit/include/operations/analytics.h"
#include "kit/include/operations/history.h"
#include "kit/include/operations/maintenance.h"
#include "kit/include/operations/statistics.h"
#include "kit/include/operations/tsv_exchange.h"

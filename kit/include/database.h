#pragma once

// The kit database: create and open, its engine tables, SQL on its worker
// with results and errors.

#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/sql_errors.h"
#include "kit/src/db/sql_results.h"
#include "kit/src/db/sql_worker.h"

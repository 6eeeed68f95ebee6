#pragma once

// The kit database: create and open, its engine tables, SQL on its worker
// with results and errors.

#include "kit/include/database/engine_table_access.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_errors.h"
#include "kit/include/database/sql_results.h"
#include "kit/include/database/sql_worker.h"

#pragma once

// The SQL layer's threads: the statement thread and the task pool.

#include "query/src/runtime/sql_thread.h"
#include "query/src/runtime/task_pool.h"

#pragma once

// The SQL layer's threads: the statement thread and the task pool.

#include "query/include/runtime/sql_thread.h"
#include "query/include/runtime/task_pool.h"

#pragma once

// A piece of query/include/runtime.h, for a caller that needs only this part of it.

#include "query/src/runtime/task_pool.h"

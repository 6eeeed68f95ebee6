#pragma once

// A piece of core/include/ddl.h, for a caller that needs only this part of it.

#include "core/src/index_ddl/table_index_build_steps.h"

#pragma once

// A piece of core/include/ddl.h, for a caller that needs only this part of it.

#include "core/src/ddl/sql_pragmas.h"

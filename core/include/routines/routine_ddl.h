#pragma once

// A piece of core/include/routines.h, for a caller that needs only this part of it.

#include "core/src/ddl/routine_ddl.h"

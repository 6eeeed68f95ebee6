#pragma once

// A piece of core/include/maintenance.h, for a caller that needs only this part of it.

#include "core/src/maintenance/table_passes.h"

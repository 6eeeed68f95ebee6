#pragma once

// A kit cell's value.

#include "kit-core/src/cell_value.h"

#pragma once

// The kit's one error kind and its codes.

#include "kit-core/src/kit_error.h"

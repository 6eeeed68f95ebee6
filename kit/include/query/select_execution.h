#pragma once

// A piece of kit/include/query.h, for a caller that needs only this part of it.

#include "kit/src/query/select_execution.h"

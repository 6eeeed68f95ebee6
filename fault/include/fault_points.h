#pragma once

// Fault points: where a test may make the code fail, and what it does there.
// In production every point does nothing.

#include "fault/src/fault_action.h"
#include "fault/src/fault_point.h"

#pragma once

// What a caller hands the engine to run work under: clocks, cancellation
// scopes, trace meters and memory classes. No engine state.

#include "core/src/execution/cancellation_scope.h"
#include "core/src/execution/clock.h"
#include "core/src/memory_governor/memory_class.h"
#include "core/src/trace/trace_meters.h"

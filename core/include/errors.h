#pragma once

// The engine's one error kind (`core::Error`, `core::Result`) and the error a
// fault point raises. Nothing that makes or mends a database.

#include "core/src/error.h"
#include "core/src/fault_point_error.h"

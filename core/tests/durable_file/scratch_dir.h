#pragma once

// The durable-file tests' scratch directory is the core test support's.

#include "core/tests/support/scratch_dir.h"

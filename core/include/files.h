#pragma once

// Files under a database root: directories, publication of a staged file,
// reading and removal. Every file under a root goes through these; nothing
// else writes there.

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/durable_file/tree_sizes.h"

#pragma once

// Results as Arrow: record batches, builders and the IPC file writer.

#include "query/src/arrow/builders.h"
#include "query/src/arrow/ipc_file_writer.h"
#include "query/src/arrow/record_batch.h"

#pragma once

// POSIX files through directory descriptors: opening, reading, writing,
// flushing, listing and stamping files, and their I/O errors. Files under a
// database root go through core's files.h instead.

#include "platform/src/fs/data_flush.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/fs/file_stamp.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/fs/open.h"
#include "platform/src/fs/read_dir.h"
#include "platform/src/fs/unique_fd.h"
#include "platform/src/io_error.h"

#pragma once

// Where a table's files lie under its database root, and the listing of a
// directory there whatever it holds; the operations on them are files.h's.

#include "core/include/files.h"
#include "core/src/durable_file/entry_listing.h"
#include "core/src/table/table_storage_handles.h"

#pragma once

// The catalog as a reader sees it: tables' entries, materialized views, the
// catalog file's records and principals' refresh. Changing the catalog goes
// through ddl.h, never through these records.

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/database_catalog.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/materialized_view.h"
#include "core/src/catalog/principal_refresh.h"
#include "core/src/catalog/table_entry.h"

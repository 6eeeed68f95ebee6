#pragma once

// Changing the shape of a database: creating, dropping, renaming and
// rebuilding tables, catalog commands, column backfills and index creation
// steps. Each change is published whole or not at all.

#include "core/src/ddl/building_tables.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/column_backfill.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/ddl/external_table_drop.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/ddl/table_column_addition.h"
#include "core/src/ddl/table_ttl.h"
#include "core/src/index_ddl/index_creation.h"
#include "core/src/index_ddl/index_publication.h"
#include "core/src/index_ddl/table_index_build_steps.h"
#include "core/src/table/primary_key_rebuild.h"

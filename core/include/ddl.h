#pragma once

// Changing the shape of a database: creating, dropping, renaming and
// rebuilding tables, catalog commands, column backfills and index creation
// steps. Each change is published whole or not at all.

#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/catalog_commands.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/ddl/ddl_frame.h"
#include "core/include/ddl/sql_pragmas.h"
#include "core/include/ddl/external_table_drop.h"
#include "core/include/ddl/table_creation.h"
#include "core/include/ddl/table_drop.h"
#include "core/include/ddl/table_renaming.h"
#include "core/include/ddl/table_column_addition.h"
#include "core/include/ddl/table_ttl.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/index_publication.h"
#include "core/include/ddl/table_index_build_steps.h"
#include "core/include/ddl/primary_key_rebuild.h"

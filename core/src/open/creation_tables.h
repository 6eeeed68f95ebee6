#pragma once

// A new database's first tables. They are entered in the fresh catalog and
// laid out before the creation's log head, as part of the creation itself:
// no log record and no catalog publication of their own, and their files
// flushed with the creation's as the first head is published. Until the
// head exists all of it is an unfinished creation, which a retried create
// clears and makes again.

#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/open/open_full.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// A new database's first tables, by name, in creation order.
using InitialTables = std::vector<std::pair<std::string, Schema>>;

// What a new database holds from its creation on.
struct InitialContents {
    // Its first tables, empty, as created at its first epoch.
    InitialTables tables;
    // Files directly under the root, each named with an extension (which
    // none of the engine's own names has), published with the creation
    // before CATALOG: a layer above's own description of the database,
    // there whenever the tables are.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

// What enter_initial_tables and the layout would refuse in `contents`,
// refused before the disk is touched (InvalidArgument for a file's name).
Result<void> check_initial_contents(const InitialContents& contents);

// The tables entered in `catalog` in order, as created at its epoch: each
// sees the ones before it (a later table may name an earlier one, two of
// one name are refused), and the reserved building prefix is refused as for
// any creation.
Result<void> enter_initial_tables(Catalog& catalog, InitialTables tables);

// The new root's `tables`: what an unfinished creation left there removed,
// each live table of `catalog` laid out in its directory, then `files`
// published, then, once those are durable, CATALOG saved whole (sealed with
// `key` when there is one): a CATALOG found comes with all the rest.
Result<void> lay_out_new_database(const DurableDir& root, const Catalog& catalog,
                                  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
                                  const RootKeyCell& root_key, const CatalogKey* key);

// Whether `tables` holds anything a table's own writes made, or anything a
// CATALOG names: beside a CATALOG any entry, else anything but the
// directories laying out a table makes (an empty `_runs`, its schema file,
// its first manifest and their publication temporaries), which nothing can
// name. Whatever cannot be looked at counts as data.
Result<bool> holds_table_data(const DurableDir& root);

}  // namespace rerazuder::core

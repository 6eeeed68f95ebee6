#pragma once

// What migrations do to a whole table and to the kit's bookkeeping of its
// constraints: rebuild the table under its new kit definition through the
// engine's rebuilding table (filled, then put in the old one's place in one
// change), prove that existing rows keep a new unique constraint or foreign
// key and write their unique keys and row guards, and drop the unique keys
// no declared constraint owns any more.

#include <functional>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class KitDatabase;

// Every row visible now, read under the table's lock.
[[nodiscard]] KitResult<std::vector<core::Row>> read_table_rows(const KitDatabase& db, std::string_view table);
[[nodiscard]] KitResult<std::vector<KitRow>> read_kit_rows(const KitDatabase& db, const Table& table);

// A failure leaves the old table whole and no rebuilding table behind;
// Conflict when the table took commits after its rows were read.
[[nodiscard]] KitResult<void> rebuild_table(const KitDatabase& db, const Table& table);

[[nodiscard]] KitResult<void> backfill_unique_keys(const KitDatabase& db, const std::string& table,
                                                   const std::string& constraint);
[[nodiscard]] KitResult<void> backfill_foreign_key(const KitDatabase& db, const std::string& table,
                                                   const std::string& foreign_key);
[[nodiscard]] KitResult<void> prune_unique_keys(const KitDatabase& db, const Table& table);

// Deletes, in one commit, the rows of an internal table whose text column
// `column` equals `text` and that `also` (when given) accepts.
[[nodiscard]] KitResult<void> delete_internal_rows(const KitDatabase& db, std::string_view internal, uint16_t column,
                                                   std::string_view text,
                                                   const std::function<bool(const core::Row&)>& also = {});

}  // namespace rerazuder::kit

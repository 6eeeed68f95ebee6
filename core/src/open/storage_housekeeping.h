#pragma once

// What an open does to the table directories under `tables/` before and after
// recovery: every table the catalog names must carry its own identity,
// directories of tables the catalog no longer names go, and transaction
// staging directories (`_txn`) never outlive an open. Every step walks from
// the pinned root through open descriptors and never follows a link.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/src/catalog/table_entry.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/recovery/table_storage_reconciliation.h"

namespace rerazuder::core {

// For each entry not dropped, in catalog order, until the first failure: its
// `tables/<id>/_mf` decodes (under `metadata_key`) to the entry's table id
// and schema id, and its `schema.json` opens. Errors: Io when either file
// cannot be opened (a missing one too); the manifest reader's refusal;
// Conflict "catalog table {id} storage identity mismatch". A table whose
// directory is in `held` is read through that handle instead of walking the
// root again; the answers and their texts are the same.
Result<void> verify_table_storage_identity(const DurableDir& root, std::span<const CatalogEntry> tables,
                                           std::optional<KeyView> metadata_key,
                                           const OpenTableDirs* held = nullptr);

// Removes every directory under `tables/` named by a table id in canonical
// form (decimal digits as the number prints itself) that no entry but a
// dropped one names. Anything else stays: other names, plain files, links
// (their targets untouched). No `tables/` is success. Io when listing or a
// removal fails; removals already done stay done.
// `swept`: when given and the open's sweep handed on `tables`, the names it
// held then are the ones looked at, through the sweep's handle; a table
// directory made since (only this open could have) is left.
Result<void> remove_unknown_table_dirs(const DurableDir& root, std::span<const CatalogEntry> tables,
                                       SweptDirs* swept = nullptr);

// A table directory's staging of its transactions' runs.
inline constexpr std::string_view kTxnDirName = "_txn";

// Removes `tables/<id>/_txn` with everything in it for every entry, dropped
// or not. Failures are left for the next open: the transactions they staged
// belong to an open that is over, and no id of a later open names them. An
// empty one's removal is not flushed (nothing reads it; a crash that brings
// it back leaves it to the next open).
// `held`: the table's directory when the open holds it open already (then
// reached through that handle), else null.
// `swept`: when given, the open's sweep walked the whole root first and
// handed on each `_txn` it found; a table it found none in is left alone,
// since only a transaction of this open could have made one since.
using HeldTableDir = std::function<std::shared_ptr<const DurableDir>(std::uint64_t table_id)>;
void remove_table_txn_dirs(const DurableDir& root, std::span<const CatalogEntry> tables,
                           const HeldTableDir& held = {}, SweptDirs* swept = nullptr);

// Removes the directory at `rel` under the pinned root with everything in it,
// then flushes its parent. A missing target is success; a target that is a
// file or a link is refused (InvalidInput) and nothing is removed.
DurableResult<void> delete_tree_by_handle(const DurableDir& root, std::string_view rel);

}  // namespace rerazuder::core

#pragma once

// The key material a table's sorted runs are sealed with, for every writer
// and opener of them. It is the database key itself: each run wraps its own
// data key under it, so recovery and the integrity check, which hold only
// the database key, open the runs the table writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/encryption/run_encryption.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct TableRunKeys {
    std::shared_ptr<const SecretKey> database_key;  // none: the runs are written in the clear
    // The entries of the table's column-key map, by column id.
    std::vector<EncryptedColumn> column_keys;
};

// None for a plain database and for a table built in memory.
TableRunKeys table_run_keys(const TableEngine& table);

// `options` made to seal the run with `keys`, which must outlive the write.
void seal_run_with(RunWriteOptions& options, const TableRunKeys& keys);

// What every open of a run of table `table_id` starts from: with a database
// key only a sealed run opens.
RunOpenOptions table_run_open_options(std::optional<KeyView> database_key, uint64_t table_id);

}  // namespace rerazuder::core

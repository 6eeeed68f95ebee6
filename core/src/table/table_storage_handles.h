#pragma once

// What a mounted or created table keeps of its directory and its keys: the
// open directories every file of the table is reached through, and the keys
// derived for it from the database key. Shared by every copy of the table
// state; the keys are overwritten with zeros when the last copy goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/manifest/published_flushed_epoch.h"

namespace rerazuder::core {

// The table directory's sub-directory of run files.
inline constexpr std::string_view kRunsDirName = "_runs";

// The root's directory of table directories.
inline constexpr std::string_view kTablesDirName = "tables";

// A table's directory under the database root: "tables/{id}".
inline std::string table_dir_rel(std::uint64_t table_id) {
    return std::string(kTablesDirName) + "/" + std::to_string(table_id);
}

struct TableStorageHandles {
    std::shared_ptr<const DurableDir> table_dir;
    std::shared_ptr<const DurableDir> runs_dir;
    std::shared_ptr<const DurableDir> index_dir;  // none: the table has no `_idx`
    std::shared_ptr<const SecretKey> database_key;  // none: a plain database
    std::optional<SecretKey> table_log_key;
    ColumnKeyMap column_keys;
    // What `_mf` records as flushed, as this process last published or read it.
    std::shared_ptr<PublishedFlushedEpoch> manifest_flushed_epoch = std::make_shared<PublishedFlushedEpoch>();
};

}  // namespace rerazuder::core

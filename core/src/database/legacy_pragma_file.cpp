/*
 * Loads one small file under the database root through a checked open and a size-bounded read,
 * giving none if either fails.
 */
#include "core/src/database/legacy_pragma_file.h"

#include <utility>

#include "core/src/database/database_core.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// The file holds two numbers; anything larger is not that file.
constexpr std::uint64_t kLegacyPragmaFileMaxBytes = 1U << 20U;

}  // namespace

std::optional<std::vector<std::uint8_t>> read_legacy_pragma_file(const Database& database) {
    auto file = open_checked_durable_file_for_read(database.core().root(), "_meta/sql_pragmas.json");
    if (!file) return std::nullopt;
    // The bound is 1,048,576 bytes. A refused read ends like a failed open, so callers cannot tell
    // the two apart.
    auto bytes = platform::fs::read_whole_file_bounded(file->fd.get(), file->status, kLegacyPragmaFileMaxBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace rerazuder::core

#pragma once

// The older pragma file "_meta/sql_pragmas.json" under a database root:
// read (never written) while the catalog holds no value of a pragma.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/database/database.h"

namespace rerazuder::core {

// The file's bytes, or none when it cannot be read for whatever reason
// (missing, a link, not a regular file, larger than 1 MiB, an I/O error).
std::optional<std::vector<std::uint8_t>> read_legacy_pragma_file(const Database& database);

}  // namespace rerazuder::core

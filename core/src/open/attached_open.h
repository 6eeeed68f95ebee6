#pragma once

// The open behind ATTACH '<path>' AS <alias>: a second database root opened
// exactly as a plain open does (no key material, the default options), for
// the SQL session to read its tables under the alias.

#include <memory>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"

namespace rerazuder::core {

// `path` is the text between the quotes of the statement. NotFound
// "database root {}: {}" (the path as written) when the root cannot be
// opened; DatabaseLocked for a root already open in this process (the
// session's own database and an earlier attachment included); any other
// open failure unchanged.
Result<std::shared_ptr<Database>> open_attached_database(const std::string& path);

}  // namespace rerazuder::core

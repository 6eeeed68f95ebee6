#pragma once

// Setting the SQL pragmas the catalog keeps ("user_version",
// "application_id"; PRAGMA user_version = n and PRAGMA application_id = n).

#include <cstdint>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Sets the pragma in the DDL frame with the `ddl` permission, admitted like
// every other write (a replica, a poisoned or closed database refused, even
// when the value would not change). InvalidArgument "unsupported persistent
// SQL pragma {}" for any other name (letter case and blanks count). A value
// equal to the stored one changes nothing: epoch 0, nothing written.
// Otherwise the catalog copy with the new value is published with the
// pragma's own log record before the catalog snapshot; no command is
// recorded, so the catalog version stays. Returns the change's epoch.
Result<std::uint64_t> set_sql_pragma(const Database& database, std::string_view name, std::int64_t value,
                                     const DurableWriteHook& hook = {});

}  // namespace rerazuder::core

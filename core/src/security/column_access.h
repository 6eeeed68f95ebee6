#pragma once

// Which columns of a table a principal may read, insert or update: the
// column-level checks of scans and row writes ask this, never
// permission_covers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/security/principal.h"

namespace rerazuder::core {

// Delete has no column form.
enum class ColumnAccessKind : uint8_t { Select, Insert, Update };

struct ColumnAccess {
    enum class Scope : uint8_t { EveryColumn, Listed, None };
    Scope scope = Scope::None;
    // Listed only: the granted names in the order first met, each once.
    std::vector<std::string> columns{};

    friend bool operator==(const ColumnAccess&, const ColumnAccess&) = default;
};

// Every column for an administrator, for a principal holding All, or for one
// holding the table kind of the access on this table; else the union of the
// columns of its column grants of that kind on this table; None when that
// union is empty.
ColumnAccess column_access(const Principal& principal, std::string_view table, ColumnAccessKind access);

}  // namespace rerazuder::core

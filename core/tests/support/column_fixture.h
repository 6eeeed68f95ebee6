#pragma once

// A column for a test schema: the fields schema fixtures set, the default and
// embedding source left empty. Tests of every layer build columns here.

#include <cstdint>
#include <string>
#include <utility>

#include "core/src/schema/column_def.h"

namespace rerazuder::core::testing {

inline ColumnDef test_column(uint16_t id, std::string name, TypeId ty, uint32_t flags = 0) {
    ColumnDef out;
    out.id = id;
    out.name = std::move(name);
    out.ty = std::move(ty);
    out.flags.bits = flags;
    return out;
}

}  // namespace rerazuder::core::testing

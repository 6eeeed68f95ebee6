#pragma once

// Small kit tables: columns, tables and indexes as the tests of the kit
// layers and the benchmarks build their schemas.

#include <string>
#include <vector>

#include "kit-core/include/schema/table.h"

namespace rerazuder::kit::testing {

inline Column column(uint32_t id, std::string name, StorageType type = StorageType::Int64) {
    Column c;
    c.id = id;
    c.name = std::move(name);
    c.storage_type = type;
    c.application_type = type;
    return c;
}

inline Table table(uint32_t id, std::string name, std::vector<Column> columns) {
    Table t;
    t.id = id;
    t.name = std::move(name);
    t.columns = std::move(columns);
    return t;
}

inline Index index(std::string name, std::vector<std::string> columns, bool unique = false) {
    Index i;
    i.name = std::move(name);
    i.columns = std::move(columns);
    i.unique = unique;
    return i;
}

}  // namespace rerazuder::kit::testing

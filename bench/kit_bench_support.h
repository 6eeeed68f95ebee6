#pragma once

// What the kit benchmarks share: their one-table schemas ("t", keyed by its
// first column "id") and the check that turns a kit failure into the
// benchmark's exception.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/kit_schema.h"
#include "kit-core/tests/support/kit_schema_fixtures.h"

namespace rerazuder::kit::bench {

using testing::column;

inline Schema one_table_schema(std::vector<Column> columns) {
    Table table;
    table.id = 1;
    table.name = "t";
    table.columns = std::move(columns);
    table.primary_key = {"id"};
    auto schema = Schema::from_tables({table});
    if (!schema) throw std::runtime_error("bench schema: " + schema.error().message());
    return std::move(*schema);
}

// The text column's value of row `id` in the kit benchmarks and their SQLite
// sides alike.
inline std::string row_name(int64_t id) { return "name-" + std::to_string(id); }

template <class T>
void require_kit(const KitResult<T>& result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().text());
}

}  // namespace rerazuder::kit::bench

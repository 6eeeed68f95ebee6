#pragma once

// A catalog writes each table's schema twice: in the table's entry and in
// the command that created it. While a SchemaReadings lives on this thread,
// the entries' schemas read are kept, and a creating command's schema tree
// identical to the kept one at its place (the k-th creation beside the k-th
// entry) is taken from it instead of being read again. Only readings that
// succeeded are kept, so any refusal is the reader's own; a tree that
// differs is read as always.

#include <cstddef>
#include <utility>
#include <vector>

#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

class SchemaReadings {
public:
    // Only for trees read in place, which outlive it.
    SchemaReadings();
    ~SchemaReadings();
    SchemaReadings(const SchemaReadings&) = delete;
    SchemaReadings& operator=(const SchemaReadings&) = delete;

    // read_schema, its result kept while a SchemaReadings lives.
    static platform::json::ReadResult<Schema> read_entry_schema(platform::json::Node node);
    // read_schema, or the kept reading of an identical tree at its place.
    static platform::json::ReadResult<Schema> read_created_schema(platform::json::Node node);

private:
    std::vector<std::pair<const platform::json::JsonValue*, Schema>> kept_;
    std::size_t next_created_ = 0;
    SchemaReadings* outer_;
};

}  // namespace rerazuder::core

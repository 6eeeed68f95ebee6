#pragma once

// PRAGMA function_list: the callable functions of the function table that a
// client may name (the extended scalars, the markers, the table functions
// and the aggregates), each once, sorted by name and then type.

#include <cstdint>
#include <string>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query::commands {

struct ListedFunction {
    std::string name;
    // "s" scalar, "t" table function, "w" aggregate.
    std::string type;
    // -1 for any number of arguments.
    std::int64_t narg = 0;
};

// The rows in their listed order.
std::vector<ListedFunction> listed_functions();

QueryResult<RecordBatches> pragma_function_list();

}  // namespace rerazuder::query::commands

#pragma once

// The key/value module: a two-column table (key Bytes primary key, value
// Bytes) whose rows live in the table's connector state. It takes no
// arguments, pushes no filter and answers every scan with all its rows.

#include <memory>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_kv_store_module();

}  // namespace rerazuder::query::external

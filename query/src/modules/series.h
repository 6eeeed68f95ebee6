#pragma once

// The series module: a read-only table of one Int64 column `value`, the
// integers from start to stop inclusive by step, given as the module
// arguments (stop), (start, stop) or (start, stop, step). Integer
// comparisons on `value` are applied while generating and answered exact;
// an ascending series is declared ordered.

#include <memory>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_series_module();

}  // namespace rerazuder::query::external

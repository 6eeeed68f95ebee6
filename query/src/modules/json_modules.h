#pragma once

// The json_each, json_tree, jsonb_each and jsonb_tree modules: read-only
// tables over one JSON text and an optional root path given as module
// arguments, with the columns of the JSON table functions. The document is
// walked once at connect; every scan returns those rows again.

#include <memory>
#include <vector>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

// The four, each and tree forms of both spellings.
std::vector<std::shared_ptr<const ExternalModule>> make_json_modules();

}  // namespace rerazuder::query::external

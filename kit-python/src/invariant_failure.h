#pragma once

#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// Every layer throws the one invariant-failure type; the entry guard turns it
// into the panic exception.
using platform::InvariantFailure;

}  // namespace rerazuder::kitpy

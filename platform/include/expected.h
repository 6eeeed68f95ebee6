#pragma once

// Errors as values and the checks every layer uses: `tl::expected` declared
// [[nodiscard]], invariants, `overloaded` and bounded reads. Include
// `tl::expected` only through this face.

#include "platform/src/expected.h"
#include "platform/src/invariant.h"
#include "platform/src/overloaded.h"
#include "platform/src/try_read.h"

#pragma once

// The one binary record encoding and exact decimals. A reader of it never
// trusts a declared length.

#include "platform/src/binary_codec.h"
#include "platform/src/decimal.h"

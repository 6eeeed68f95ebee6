#pragma once

// What a reader last decoded, kept with the bytes it came from.

#include "platform/src/last_decoded.h"

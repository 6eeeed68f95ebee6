#pragma once

// A piece of kit-core/include/schema.h, for a caller that needs only this part of it.

#include "kit-core/src/schema/migration.h"

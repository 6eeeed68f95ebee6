#pragma once

// A piece of core/include/database.h, for a caller that needs only this part of it.

#include "core/src/database/legacy_pragma_file.h"

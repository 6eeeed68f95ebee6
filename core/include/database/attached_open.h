#pragma once

// A piece of core/include/database.h, for a caller that needs only this part of it.

#include "core/src/open/attached_open.h"

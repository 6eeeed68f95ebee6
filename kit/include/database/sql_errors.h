#pragma once

// A piece of kit/include/database.h, for a caller that needs only this part of it.

#include "kit/src/db/sql_errors.h"

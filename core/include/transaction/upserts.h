#pragma once

// A piece of core/include/transaction.h, for a caller that needs only this part of it.

#include "core/src/commit/upserts.h"

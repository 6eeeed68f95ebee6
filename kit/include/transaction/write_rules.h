#pragma once

// A piece of kit/include/transaction.h, for a caller that needs only this part of it.

#include "kit/src/txn/write_rules.h"

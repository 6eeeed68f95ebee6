#pragma once

// A kit transaction: writes with their rules, reads that see its own
// writes.

#include "kit/src/txn/kit_transaction.h"
#include "kit/src/txn/write_rules.h"

#pragma once

// A kit transaction: writes with their rules, reads that see its own
// writes.

#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

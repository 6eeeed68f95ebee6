#pragma once

#include "kit-python/src/classes.h"
#include "kit-python/src/payloads.h"

namespace rerazuder::kit {
class KitTransaction;
}

namespace rerazuder::kitpy {

// A kit transaction owned by a Transaction object; the deleter rolls back
// what was neither committed nor rolled back, then frees it.
OpenKitTransaction hold_kit_transaction(kit::KitTransaction transaction);

// Transaction.commit and Transaction.rollback.
Outcome transaction_commit(TransactionObject& self);
Outcome transaction_rollback(TransactionObject& self);

}  // namespace rerazuder::kitpy

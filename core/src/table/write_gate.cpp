#include "core/src/table/write_gate.h"

namespace rerazuder::core {

Result<void> check_table_writable(const TableEngine& table) {
    if (table.read_only) return fail(Error::read_only_replica());
    if (table.poisoned) return fail(Error::other(kTablePoisonedText));
    return {};
}

}  // namespace rerazuder::core

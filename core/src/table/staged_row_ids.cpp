#include "core/src/table/staged_row_ids.h"

#include <unordered_set>

#include <fmt/format.h>

namespace rerazuder::core {

Result<void> check_staged_row_ids_fresh(const TableEngine& table) {
    std::unordered_set<uint64_t> staged;
    staged.reserve(table.staged_rows.size());
    for (const Row& row : table.staged_rows) {
        const uint64_t row_id = row.row_id.value;
        if (row_id < table.next_row_id) {
            return fail(Error::invalid_argument(
                fmt::format("staged row id {} of table {} was already used", row_id, table.table_id)));
        }
        if (!staged.insert(row_id).second) {
            return fail(Error::invalid_argument(
                fmt::format("staged row id {} of table {} is staged twice", row_id, table.table_id)));
        }
    }
    return {};
}

}  // namespace rerazuder::core

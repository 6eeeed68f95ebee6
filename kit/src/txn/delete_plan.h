#pragma once

// What deleting one row sets off through the foreign keys that refer to it:
// the rows to delete (each after the rows it cascades to, the starting row
// last), the rows whose foreign-key columns become null, and the references
// that restrict the delete. Planned with an explicit work list, so a long
// chain of cascades costs heap, not stack.

#include <string>
#include <unordered_map>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class KitTransaction;

struct PlannedRow {
    std::string table;
    std::string pk;
};

struct PlannedSetNull {
    std::string table;
    std::string pk;
    std::vector<std::string> columns;
};

struct PlannedRestrict {
    std::string table;
    std::string foreign_key;
};

struct DeletePlan {
    std::vector<PlannedRow> cascades;
    std::vector<PlannedSetNull> set_nulls;
    std::vector<PlannedRestrict> restricts;
    // "table:pk" of every referencing row found, as the transaction sees it.
    std::unordered_map<std::string, KitRow> rows;
};

std::string planned_row_key(const std::string& table, const std::string& pk);

// Integrity (a table's name) for a table the schema lacks, Restrict (a
// table's name) for a cascade that comes back to a row on its own chain.
[[nodiscard]] KitResult<DeletePlan> plan_delete(KitTransaction& txn, const std::string& table, const std::string& pk);

// The rows of other tables (and the table itself) that refer to the row
// of that key string, as (table, foreign key, row).
struct ReferencingRow {
    std::string table;
    const ForeignKey* foreign_key = nullptr;
    KitRow row;
};
[[nodiscard]] KitResult<std::vector<ReferencingRow>> referencing_rows(KitTransaction& txn, const Table& parent,
                                                                      const std::string& pk);

}  // namespace rerazuder::kit

#include "core/src/maintenance/database_compaction.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/database/table_compaction.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/write_admission.h"

namespace rerazuder::core {

Result<DatabaseCompactionOutcome> compact_all(const Database& database) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    const DatabaseCore& core = database.core();
    auto in_flight = admit_write(core);
    if (!in_flight) return fail(std::move(in_flight.error()));
    std::vector<std::string> names;
    for (const CatalogEntry& entry : core.catalog().snapshot().tables) {
        if (entry.is_live()) names.push_back(entry.name);
    }
    DatabaseCompactionOutcome outcome;
    for (const std::string& name : names) {
        auto handle = table_handle(core, name);
        if (!handle) continue;
        auto counts = compact_mounted_table(core, *handle);
        if (!counts) {
            fmt::print(stderr, "[compact] {}: compaction failed: {}\n", name, counts.error().message());
            ++outcome.skipped;
        } else if (counts->compacted()) {
            fmt::print(stderr, "[compact] {}: {} -> {} runs\n", name, counts->runs_before, counts->runs_after);
            ++outcome.compacted;
        } else {
            ++outcome.skipped;
        }
    }
    return outcome;
}

}  // namespace rerazuder::core

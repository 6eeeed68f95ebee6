#include "core/src/commit/write_set_summary.h"

#include <optional>
#include <variant>

namespace rerazuder::core {

namespace {

// The tables of the writes `counts` takes: a stretch of writes to one table
// (a load) is one search of the set, not one a write.
template <class Counts>
std::set<std::uint64_t> tables_of(std::span<const StagedWrite> writes, Counts counts) {
    std::set<std::uint64_t> out;
    std::optional<std::uint64_t> last;
    for (const StagedWrite& write : writes) {
        if (write.table_id == last || !counts(write)) continue;
        last = write.table_id;
        out.insert(write.table_id);
    }
    return out;
}

}  // namespace

std::set<std::uint64_t> written_tables(std::span<const StagedWrite> writes) {
    return tables_of(writes, [](const StagedWrite&) { return true; });
}

std::set<std::uint64_t> put_tables(std::span<const StagedWrite> writes) {
    return tables_of(writes, [](const StagedWrite& write) { return std::holds_alternative<staged_op::Insert>(write.op); });
}

}  // namespace rerazuder::core

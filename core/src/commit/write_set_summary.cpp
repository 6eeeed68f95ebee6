#include "core/src/commit/write_set_summary.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace rerazuder::core {

namespace {

// The tables of the writes `counts` takes, kept ascending as they come: a
// stretch of writes to one table (a load) is one search of the list, not one
// a write, and the list never holds a table twice.
template <class Counts>
std::vector<std::uint64_t> tables_of(std::span<const StagedWrite> writes, Counts counts) {
    std::vector<std::uint64_t> out;
    std::optional<std::uint64_t> last;
    for (const StagedWrite& write : writes) {
        if (write.table_id == last || !counts(write)) continue;
        last = write.table_id;
        // Room for the tables of most commits in one allocation.
        if (out.empty()) out.reserve(4);
        const auto at = std::ranges::lower_bound(out, write.table_id);
        if (at == out.end() || *at != write.table_id) out.insert(at, write.table_id);
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> written_tables(std::span<const StagedWrite> writes) {
    return tables_of(writes, [](const StagedWrite&) { return true; });
}

std::vector<std::uint64_t> put_tables(std::span<const StagedWrite> writes) {
    return tables_of(writes, [](const StagedWrite& write) { return std::holds_alternative<staged_op::Insert>(write.op); });
}

bool holds_table(std::span<const std::uint64_t> tables, std::uint64_t table_id) {
    return std::ranges::binary_search(tables, table_id);
}

}  // namespace rerazuder::core

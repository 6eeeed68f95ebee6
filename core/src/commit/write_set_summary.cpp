#include "core/src/commit/write_set_summary.h"

#include <variant>

namespace rerazuder::core {

std::set<std::uint64_t> written_tables(std::span<const StagedWrite> writes) {
    std::set<std::uint64_t> out;
    for (const StagedWrite& write : writes) out.insert(write.table_id);
    return out;
}

std::set<std::uint64_t> put_tables(std::span<const StagedWrite> writes) {
    std::set<std::uint64_t> out;
    for (const StagedWrite& write : writes) {
        if (std::holds_alternative<staged_op::Insert>(write.op)) out.insert(write.table_id);
    }
    return out;
}

}  // namespace rerazuder::core

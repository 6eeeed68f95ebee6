#include "kit/src/db/history.h"

#include <fmt/format.h>

#include "core/include/database/history_retention.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/security/read_security.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

KitResult<uint64_t> snapshot_epoch(const KitDatabase& db) {
    auto pin = core::begin_snapshot(db.engine()->core());
    if (!pin) return kit_fail(kit_error_from_core_error(pin.error()));
    const uint64_t epoch = pin->epoch();
    pin->release();
    return epoch;
}

uint64_t earliest_retained_epoch(const KitDatabase& db) { return core::earliest_retained_epoch(db.engine()->core()); }

uint64_t history_retention_epochs(const KitDatabase& db) { return core::history_retention_epochs(db.engine()->core()); }

KitResult<void> set_history_retention_epochs(const KitDatabase& db, uint64_t epochs) {
    if (auto set = core::set_history_retention(db.engine()->core(), epochs); !set) {
        return kit_fail(kit_error_from_core_error(set.error()));
    }
    return {};
}

KitResult<std::vector<KitRow>> rows_at_epoch(const KitDatabase& db, std::string_view name, uint64_t epoch) {
    const Table* table = db.schema().table(name);
    if (table == nullptr) return kit_fail(KitError::validation(fmt::format("unknown table '{}'", name)));
    auto current = snapshot_epoch(db);
    if (!current) return kit_fail(std::move(current.error()));
    if (epoch > *current) {
        return kit_fail(KitError::validation(
            fmt::format("epoch {} is in the future (current committed epoch is {})", epoch, *current)));
    }
    // Grants, row policies and masks, as every read shown to the caller.
    std::vector<uint16_t> ids;
    ids.reserve(table->columns.size());
    for (const Column& column : table->columns) ids.push_back(static_cast<uint16_t>(column.id));
    auto gated = core::read_secure_rows(*db.engine(), name, ids, std::nullopt, core::ReadTarget::as_of_epoch(epoch),
                                        nullptr);
    if (!gated) return kit_fail(kit_error_from_core_error(gated.error()));
    std::vector<KitRow> out;
    out.reserve(gated->size());
    for (const core::Row& row : *gated) {
        auto kit = kit_row_from_engine(*table, row);
        if (!kit) return kit_fail(std::move(kit.error()));
        out.push_back(std::move(*kit));
    }
    return out;
}

}  // namespace rerazuder::kit

#include "core/src/open/open_recovery_steps.h"

#include <algorithm>

#include "core/src/database/history_retention.h"
#include "core/src/durable_file/reading.h"

namespace rerazuder::core {

namespace {

bool is_catalog_record(const WalRecord& record) { return record.op.get_if<Op::Ddl>() != nullptr; }

bool is_table_record(const WalRecord& record) {
    if (const auto* commit = record.op.get_if<Op::TxnCommit>()) return !commit->added_runs.empty();
    return record.op.get_if<Op::Put>() != nullptr || record.op.get_if<Op::Delete>() != nullptr ||
           record.op.get_if<Op::Truncate>() != nullptr || record.op.get_if<Op::ExternalTableState>() != nullptr ||
           record.op.get_if<Op::Flush>() != nullptr || record.op.get_if<Op::BeforeImage>() != nullptr ||
           record.op.get_if<Op::SpilledRows>() != nullptr;
}

}  // namespace

Result<Catalog> recover_catalog_at_open(const DurableDir&, Catalog catalog, const CatalogKey*,
                                        std::span<const WalRecord> records, CatalogRecoveryMode) {
    if (std::any_of(records.begin(), records.end(), is_catalog_record)) {
        return fail(Error::other("recovering catalog changes from the log is not available"));
    }
    return catalog;
}

Result<HistoryRetentionWindow> read_history_retention_at_open(const DurableDir& root, std::uint64_t db_epoch) {
    auto present = durable_path_exists(root, kHistoryRetentionPath);
    if (!present) return fail(Error::io(std::move(present.error())));
    if (*present) return fail(Error::other("reading the history retention at open is not available"));
    return HistoryRetentionWindow{0, db_epoch};
}

Result<void> plan_tables_at_open(const DurableDir&, const Catalog&, std::span<const WalRecord> records) {
    if (std::any_of(records.begin(), records.end(), is_table_record)) {
        return fail(Error::other("recovering table writes from the log is not available"));
    }
    return {};
}

Result<void> mount_tables_at_open(DatabaseCore&, const Catalog& catalog) {
    if (std::any_of(catalog.tables.begin(), catalog.tables.end(), [](const CatalogEntry& e) { return e.is_live(); })) {
        return fail(Error::other("mounting tables at open is not available"));
    }
    return {};
}

}  // namespace rerazuder::core

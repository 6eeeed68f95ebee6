/*
 * Carries materialized-view entries through a commit. They are first reduced to one a view and
 * tied to table ids, and those ids are later compared with a catalog again. The entries then
 * become log records, and at the end they are merged into the current catalog and persisted.
 * Logging and installing share one merge helper, so both must be given the same views and epoch to
 * agree on last_refresh_epoch. The hold at the end owns the publication lock, shared or exclusive,
 * around such a commit.
 */
#include "core/src/commit/view_entries_commit.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/database/catalog_access.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core {

namespace {

// None stands for no live table, so a caller can compare the answer with a noted id directly.
std::optional<std::uint64_t> live_table_id(const Catalog& catalog, std::string_view name) {
    const CatalogEntry* table = find_live_table(catalog.tables, name);
    return table == nullptr ? std::nullopt : std::optional<std::uint64_t>(table->table_id);
}

MaterializedViewEntry refreshed_at(const MaterializedViewEntry& entry, std::uint64_t epoch) {
    MaterializedViewEntry refreshed = entry;
    refreshed.last_refresh_epoch = epoch;
    return refreshed;
}

}  // namespace

Result<std::vector<ViewCommitEntry>> admit_view_entries(const DatabaseCatalog& catalog,
                                                        std::vector<MaterializedViewEntry> entries,
                                                        const CancellationScope* cancel) {
    std::vector<ViewCommitEntry> views;
    if (entries.empty()) return views;
    std::map<std::string, MaterializedViewEntry> by_name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        MaterializedViewEntry& entry = entries[i];
        if (entry.name.empty() || trim_unicode_whitespace(entry.query).empty()) {
            return fail(Error::invalid_argument("materialized view name and query must not be empty"));
        }
        // Copied first, because the entry that owns the string is moved in the call below.
        std::string name = entry.name;
        by_name.insert_or_assign(std::move(name), std::move(entry));
    }
    // Set inside the read callback, where a return ends just the callback; the failure is raised
    // after it, and views gathered before the missing name are dropped.
    std::optional<Error> refusal;
    catalog.read([&](const Catalog& current) {
        for (auto& [name, entry] : by_name) {
            const std::optional<std::uint64_t> table_id = live_table_id(current, name);
            if (!table_id) {
                refusal = Error::not_found(fmt::format("materialized view table {} not found", name));
                return;
            }
            views.push_back(ViewCommitEntry{*table_id, std::move(entry)});
        }
    });
    if (refusal) return fail(std::move(*refusal));
    // The map was walked by name, so until here the views stand in name order.
    std::sort(views.begin(), views.end(),
              [](const ViewCommitEntry& a, const ViewCommitEntry& b) { return a.table_id < b.table_id; });
    return views;
}

Result<void> check_view_tables_unchanged(const Catalog& catalog, std::span<const ViewCommitEntry> views) {
    for (const ViewCommitEntry& view : views) {
        // A dropped table yields none, which differs from every noted id, so a drop conflicts just
        // as a re-creation under a new id does: noted 7, now 9.
        if (live_table_id(catalog, view.entry.name) != view.table_id) {
            return fail(Error::conflict(
                fmt::format("materialized view {} changed during transaction preparation", view.entry.name)));
        }
    }
    return {};
}

namespace {

// `catalog` with each entry, its last_refresh_epoch set to `epoch`, in place
// of the view's entry of the same name (appended when there is none), and
// db_epoch raised to `epoch`.
Catalog catalog_with_view_entries(Catalog catalog, std::span<const ViewCommitEntry> views, std::uint64_t epoch) {
    for (const ViewCommitEntry& view : views) (void)set_materialized_view(catalog, refreshed_at(view.entry, epoch));
    // The maximum keeps the epoch from moving back: a catalog at 12 merged at epoch 10 stays at
    // 12, one at 8 becomes 10.
    catalog.db_epoch = std::max(catalog.db_epoch, epoch);
    return catalog;
}

}  // namespace

Result<void> append_view_entry_records(const DatabaseCatalog& catalog, std::span<const ViewCommitEntry> views,
                                       std::uint64_t epoch, std::vector<Op>& records) {
    if (views.empty()) return {};
    const Catalog merged = catalog_with_view_entries(catalog.snapshot(), views, epoch);
    // The next open refuses a logged catalog whose views it cannot read.
    if (auto readable = validate_table_references(merged); !readable) return fail(std::move(readable.error()));
    // Validation and encoding both come before the first push_back, so a failure of either leaves
    // `records` as the caller passed it.
    auto envelope = catalog_snapshot_bytes(merged);
    if (!envelope) return fail(std::move(envelope.error()));
    for (const ViewCommitEntry& view : views) {
        // Encodes the refreshed copy, not view.entry itself, so the record's epoch matches the one
        // in the snapshot that follows.
        const std::string definition = encode_materialized_view(refreshed_at(view.entry, epoch));
        records.push_back(Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{
            view.entry.name, std::vector<std::uint8_t>(definition.begin(), definition.end())}}}});
    }
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::CatalogSnapshot{std::move(*envelope)}}}});
    return {};
}

Result<void> install_view_entries(const Database& database, std::span<const ViewCommitEntry> views,
                                  std::uint64_t epoch) {
    if (views.empty()) return {};
    return persist_catalog(database, catalog_with_view_entries(database.core().catalog().snapshot(), views, epoch));
}

// Waits for the lock and gives it to one of the two members; the other owns nothing, which the
// owns_lock tests below rely on.
CommitPublicationHold::CommitPublicationHold(CatalogPublicationMutex& lock, bool installs_catalog) {
    if (installs_catalog) {
        exclusive_ = std::unique_lock(lock);
    } else {
        shared_ = std::shared_lock(lock);
    }
}

void CommitPublicationHold::release_when_durable() {
    if (shared_.owns_lock()) shared_.unlock();
}

// Ends either form of hold. It may follow release_when_durable or be called twice, since a member
// that owns no lock is skipped.
void CommitPublicationHold::release() {
    release_when_durable();
    if (exclusive_.owns_lock()) exclusive_.unlock();
}

}  // namespace rerazuder::core

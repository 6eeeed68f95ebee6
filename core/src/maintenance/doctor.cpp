#include "core/src/maintenance/doctor.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/database/table_handle.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/maintenance/integrity_check.h"

namespace rerazuder::core {

namespace {

// The tables the findings report with an error, ascending, each once.
std::vector<std::uint64_t> damaged_tables(const std::vector<IntegrityFinding>& findings) {
    std::set<std::uint64_t> ids;
    for (const IntegrityFinding& finding : findings) {
        if (finding.severity != kFindingError) continue;
        if (finding.table_id == kWalFindingTableId || finding.table_id == kExternalStateFindingTableId) continue;
        ids.insert(finding.table_id);
    }
    return {ids.begin(), ids.end()};
}

std::string table_path(std::uint64_t table_id) { return "tables/" + std::to_string(table_id); }

Result<bool> directory_exists(const DurableDir& root, const std::string& path) {
    auto dir = open_durable_dir(root, path);
    if (dir) return true;
    if (dir.error().kind() == platform::IoErrorKind::NotFound) return false;
    return fail(Error::io(std::move(dir.error())));
}

// Each table's directory moved under `_quarantine`, ascending; the first
// failure stops the moves.
Result<void> move_to_quarantine(const DurableDir& root, const std::vector<std::uint64_t>& ids,
                                std::uint64_t epoch) {
    for (const std::uint64_t id : ids) {
        const auto moved = [&]() -> Result<void> {
            auto exists = directory_exists(root, table_path(id));
            if (!exists) return fail(std::move(exists.error()));
            if (!*exists) return {};
            if (auto renamed = rename_durable(root, table_path(id), fmt::format("{}/{}", kQuarantineDir, id));
                !renamed) {
                return fail(Error::io(std::move(renamed.error())));
            }
            return {};
        }();
        if (!moved) {
            return fail(Error::durable_commit(epoch, fmt::format("DOCTOR dropped table {} but quarantine move failed: {}",
                                                                 id, moved.error().message())));
        }
    }
    return {};
}

}  // namespace

Result<DoctorOutcome> doctor_database(const Database& database, const CancellationScope& scope,
                                      BackupPublicationCallback callback) {
    auto frame = begin_ddl(database, Permission::admin(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    auto findings = check_database_held(core, &scope);
    if (!findings) return fail(std::move(findings.error()));
    const std::vector<std::uint64_t> ids = damaged_tables(*findings);
    if (ids.empty()) return DoctorOutcome{};

    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    BackupPublicationCallback consent = std::exchange(callback, nullptr);
    if (!consent) return fail(Error::other("backup publication callback already consumed"));
    if (!consent()) return fail(Error::cancelled());
    if (auto made = create_dir_all_durable(core.root(), kQuarantineDir); !made) {
        return fail(Error::io(std::move(made.error())));
    }

    auto locked = lock_tables(core.mounted_tables().collect(ids));
    const std::uint64_t epoch = frame->reserve_epoch();
    Catalog changed = core.catalog().snapshot();
    std::vector<Op> drops;
    for (const std::uint64_t id : ids) {
        drops.push_back(Op{Op::Ddl{DdlOp{DdlOp::DropTable{id}}}});
        for (CatalogEntry& entry : changed.tables) {
            if (entry.table_id == id) entry.state = DroppedTable{epoch};
        }
    }
    changed.db_epoch = epoch;
    auto published = publish_catalog(*frame, std::move(changed), nullptr, std::move(drops));
    if (!published) return fail(std::move(published.error()));

    // A writer holding a handle taken earlier finds the table poisoned; the
    // database itself stays usable.
    for (auto& [id, guard] : locked) {
        table_engine_make_mut(guard).mark_poisoned();
        core.mounted_tables().unmount(id);
    }
    locked.clear();
    if (auto moved = move_to_quarantine(core.root(), ids, epoch); !moved) return fail(std::move(moved.error()));
    return DoctorOutcome{ids, epoch};
}

}  // namespace rerazuder::core

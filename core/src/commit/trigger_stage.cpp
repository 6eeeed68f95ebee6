#include "core/src/commit/trigger_stage.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/commit/external_state_commit.h"
#include "core/src/commit/trigger_firing.h"
#include "core/src/database/table_lookup.h"
#include "core/src/durable_file/reading.h"
#include "core/src/table/visible_scan.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// An external table's state file is small; anything larger is damage.
constexpr std::uint64_t kStateReadLimit = std::uint64_t{256} << 20;

// The stored state of the table, or empty when it has none.
Result<std::string> stored_external_state(const DatabaseCore& core, const std::string& table) {
    const std::string path = external_table_state_path(table);
    auto exists = durable_path_exists(core.root(), path);
    if (!exists) return fail(Error::io(std::move(exists.error())));
    if (!*exists) return std::string();
    auto fd = open_durable_file_for_read(core.root(), path);
    if (!fd) return fail(Error::io(std::move(fd.error())));
    auto bytes = platform::fs::read_whole_file_bounded(fd->get(), kStateReadLimit);
    if (!bytes) {
        if (bytes.error().io) return fail(Error::io(*bytes.error().io));
        return fail(Error::invalid_argument(fmt::format("external table {} state cannot be read", table)));
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<void> apply_external_trigger_writes(const Database& database, const std::vector<ExternalTriggerWrite>& external,
                                           const ExternalTriggerBridge* bridge,
                                           std::vector<ExternalStateWrite>& external_states,
                                           std::vector<StagedWrite>& writes, const CancellationScope* scope) {
    if (external.empty()) return {};
    if (bridge == nullptr) {
        return fail(Error::trigger_validation(
            "trigger program wrote an external table, but this transaction has no external trigger bridge"));
    }
    DatabaseCore& core = database.core();
    for (std::size_t i = 0; i < external.size(); ++i) {
        if (auto ok = cancellation_status(scope, i); !ok) return ok;
        const ExternalTriggerWrite& write = external[i];
        std::optional<ExternalTableEntry> entry;
        core.catalog().read([&](const Catalog& catalog) {
            if (const ExternalTableEntry* found = find_external_table(catalog, write.table)) entry = *found;
        });
        if (!entry) return fail(Error::not_found(fmt::format("external table {} not found", write.table)));
        std::optional<std::string> state;
        for (auto staged = external_states.rbegin(); staged != external_states.rend(); ++staged) {
            if (staged->table_name == write.table) {
                state = staged->state;
                break;
            }
        }
        if (!state) {
            auto stored = stored_external_state(core, write.table);
            if (!stored) return fail(std::move(stored.error()));
            state = std::move(*stored);
        }
        auto outcome = bridge->apply(*entry, *state, write);
        if (!outcome) return fail(std::move(outcome.error()));
        external_states.push_back(ExternalStateWrite{write.table, std::move(outcome->state)});
        for (std::size_t k = 0; k < outcome->writes.size(); ++k) {
            if (auto ok = cancellation_status(scope, k); !ok) return ok;
            NativeTriggerWrite& native = outcome->writes[k];
            auto table_id = table_id_by_name(core, native.table);
            if (!table_id) return fail(std::move(table_id.error()));
            if (native.kind == NativeTriggerWrite::Kind::Put) {
                writes.push_back(StagedWrite{*table_id, staged_op::Insert{std::move(native.cells)}});
            } else {
                writes.push_back(StagedWrite{*table_id, staged_op::Delete{native.row_id}});
            }
        }
    }
    external_states = keep_last_external_states(std::move(external_states));
    return {};
}

Result<void> run_commit_triggers(const Database& database, std::uint64_t txn_id, std::vector<StagedWrite>& writes,
                                 const SnapshotStamp& snapshot, const ExternalTriggerBridge* bridge,
                                 std::vector<ExternalStateWrite>& external_states, const CancellationScope* scope) {
    if (auto ok = cancellation_status(scope, 0); !ok) return ok;
    const TriggerRunEnv env{&database, txn_id, snapshot, database.core().trigger_settings().config(), scope};
    std::vector<ExternalTriggerWrite> external;
    if (env.config.recursive_triggers) {
        auto expanded = run_trigger_recursion(env, std::move(writes), {}, 0, external);
        writes.clear();
        if (!expanded) return fail(std::move(expanded.error()));
        writes = std::move(*expanded);
    } else {
        auto level = fire_trigger_level(env, writes, nullptr);
        if (!level) return fail(std::move(level.error()));
        if (!level->before.writes.empty() || !level->ignored.empty()) {
            std::vector<StagedWrite> merged = std::move(level->before.writes);
            for (std::size_t i = 0; i < writes.size(); ++i) {
                if (!level->ignored.contains(i)) merged.push_back(std::move(writes[i]));
            }
            writes = std::move(merged);
        }
        for (StagedWrite& write : level->after.writes) writes.push_back(std::move(write));
        external = std::move(level->before.external);
        external.insert(external.end(), level->after.external.begin(), level->after.external.end());
    }
    return apply_external_trigger_writes(database, external, bridge, external_states, writes, scope);
}

}  // namespace rerazuder::core

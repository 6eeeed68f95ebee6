#include "core/src/commit/external_state_commit.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/durable_file/directories.h"
#include "platform/include/files.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

const ExternalTableEntry* external_table_named(const Catalog& catalog, std::string_view name) {
    for (const ExternalTableEntry& entry : catalog.external_tables) {
        if (external_table_name(entry) == name) return &entry;
    }
    return nullptr;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<ExternalStateWrite> keep_last_external_states(std::vector<ExternalStateWrite> changes) {
    // Decided before anything is moved: the map's keys view the names.
    std::map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < changes.size(); ++i) last[changes[i].table_name] = i;
    std::vector<bool> is_last(changes.size(), false);
    for (const auto& [name, at] : last) is_last[at] = true;
    std::vector<ExternalStateWrite> kept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (is_last[i]) kept.push_back(std::move(changes[i]));
    }
    return kept;
}

Result<std::vector<std::optional<std::uint64_t>>> note_external_tables(const DatabaseCatalog& catalog,
                                                                       std::span<const ExternalStateWrite> changes) {
    std::vector<std::optional<std::uint64_t>> created_epochs;
    if (changes.empty()) return created_epochs;
    std::optional<Error> refusal;
    catalog.read([&](const Catalog& current) {
        for (const ExternalStateWrite& change : changes) {
            const ExternalTableEntry* entry = external_table_named(current, change.table_name);
            if (entry == nullptr) {
                refusal = Error::not_found(fmt::format("external table {} not found", change.table_name));
                return;
            }
            created_epochs.push_back(external_table_created_epoch(*entry));
        }
    });
    if (refusal) return fail(std::move(*refusal));
    return created_epochs;
}

namespace {

// Writes `state` to the new file "state.json.{txn_id}.tmp" in the table's
// state directory (`_vtab` and that directory created durably first) and
// flushes it; a file left under that name by an earlier open is replaced.
// Every failure is Io.
Result<StagedFile> stage_external_table_state(const DurableDir& root, const ExternalStateWrite& change,
                                              std::uint64_t txn_id) {
    if (auto made = create_dir_all_durable(root, external_table_state_dir(change.table_name)); !made) {
        return fail(Error::io(std::move(made.error())));
    }
    auto staged = StagedFile::create_named(root, external_table_state_path(change.table_name),
                                           fmt::format("state.json.{}.tmp", txn_id));
    if (!staged) return fail(Error::io(std::move(staged.error())));
    if (auto written = platform::fs::write_all(staged->fd(), bytes_of(change.state)); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    if (auto flushed = staged->flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    return std::move(*staged);
}

}  // namespace

Result<std::vector<StagedExternalState>> stage_external_states(
    const DurableDir& root, std::uint64_t txn_id, std::vector<ExternalStateWrite> changes,
    std::span<const std::optional<std::uint64_t>> created_epochs, const CancellationScope* cancel) {
    if (created_epochs.size() != changes.size()) {
        platform::invariant_failed("every staged external state needs its noted created_epoch");
    }
    std::vector<StagedExternalState> staged;
    staged.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        auto file = stage_external_table_state(root, changes[i], txn_id);
        if (!file) return fail(std::move(file.error()));
        staged.push_back(StagedExternalState{std::move(changes[i]), created_epochs[i], std::move(*file)});
    }
    return staged;
}

Result<void> check_external_tables_unchanged(const Catalog& catalog, std::span<const StagedExternalState> staged) {
    for (const StagedExternalState& state : staged) {
        const ExternalTableEntry* entry = external_table_named(catalog, state.change.table_name);
        if (entry == nullptr || external_table_created_epoch(*entry) != state.created_epoch) {
            return fail(Error::conflict(
                fmt::format("external table {} changed during transaction preparation", state.change.table_name)));
        }
    }
    return {};
}

void append_external_state_records(std::span<const StagedExternalState> staged, std::vector<Op>& records) {
    for (const StagedExternalState& state : staged) {
        const std::string& text = state.change.state;
        records.push_back(Op{Op::ExternalTableState{state.change.table_name,
                                                    std::vector<std::uint8_t>(text.begin(), text.end())}});
    }
}

namespace {

// Renames the staged file over the table's `state.json`, replacing it, and
// flushes the directory; Io on failure.
Result<void> publish_external_table_state(StagedExternalState& staged) {
    if (auto published = staged.file.publish(platform::fs::RenameMode::Replace); !published) {
        return fail(Error::io(std::move(published.error())));
    }
    return {};
}

}  // namespace

Result<void> publish_external_states(std::span<StagedExternalState> staged) {
    Result<void> first;
    for (StagedExternalState& state : staged) {
        if (auto published = publish_external_table_state(state); !published && first) first = std::move(published);
    }
    return first;
}

}  // namespace rerazuder::core

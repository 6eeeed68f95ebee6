#include "core/src/index_ddl/index_publication.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/durable_file/publication_round.h"
#include "core/src/index_ddl/build_row_read.h"
#include "core/src/epochs/commit_publication.h"
#include "core/src/fault_point_error.h"
#include "core/src/index_ddl/index_creation.h"
#include "core/src/table/index_installation.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// Rounds of "catch up without locks" before the catch-up is made holding
// the table lock, so steady writes cannot starve publication.
constexpr int kUnlockedCatchUpRounds = 3;

std::uint64_t saturating_next(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

Error durable(std::uint64_t epoch, const Error& error) {
    if (error.is(ErrorKind::DurableCommit)) return error;
    return Error::durable_commit(epoch, error.message());
}

// Brings the hidden index up to `table`'s content: the rows replaced by id
// (ids no longer there were deleted since and leave), the memory reserved,
// the index rebuilt from all rows. The rows go with the build; the
// reservation then covers the index alone.
Result<void> catch_up_from(const Database& database, IndexBuildWork& work, IndexBuildState& state,
                           const RunningJob& job, const TableEngine& table, std::uint64_t epoch) {
    auto rows = read_build_rows(table, built_definition(work.spec));
    if (!rows) return fail(std::move(rows.error()));
    if (auto reserved = reserve_index_build_memory(database, work, table.schema().columns, *rows); !reserved) {
        // A refusal's own text, which the job's record shows as its phase's failure.
        if (reserved.error().kind() == JobErrorKind::PhaseFailed) return fail(Error::other(reserved.error().text()));
        return fail(Error::from_job_error(std::move(reserved.error())));
    }
    BuildProgressContext progress{job, work.last_reported};
    auto built = build_hidden_index(table, built_definition(work.spec), *rows, progress);
    work.last_reported = progress.last_reported;
    if (!built) return fail(std::move(built.error()));
    work.hidden_index = std::move(*built);
    work.built_table_id = table.table_id();
    state.indexed_rows = rows->size();
    state.built_at_epoch = epoch;
    state.content_watermark = table.counters().write_count;
    rows->clear();
    keep_built_index_memory(work, table.schema().columns, state.indexed_rows);
    return {};
}

// The table the spec names, as the catalog has it now: its id, or the
// outcome that ends publication before anything is locked or written.
struct TableCheck {
    std::uint64_t table_id = 0;
    bool already_published = false;
};

Result<TableCheck> check_catalog_table(const Database& database, const IndexBuildWork& state) {
    Result<TableCheck> out = TableCheck{};
    database.core().catalog().read([&](const Catalog& catalog) {
        const CatalogEntry* entry = find_live_table(catalog.tables, state.spec.table);
        if (entry == nullptr) {
            out = fail(Error::not_found(fmt::format("table {} not found", state.spec.table)));
            return;
        }
        out->table_id = entry->table_id;
        if (entry->schema.schema_id == state.expected_schema_sequence) return;
        if (index_already_published(state, entry->schema)) {
            out->already_published = true;
            return;
        }
        out = fail(Error::conflict(fmt::format("index publish on {}: expected schema sequence {}, found {}",
                                               state.spec.table, state.expected_schema_sequence,
                                               entry->schema.schema_id)));
    });
    return out;
}

// The dry run under the frame: the schema the command leaves.
Result<Schema> dry_run_schema(const Database& database, const CatalogCommand& command, const char* what) {
    Result<Schema> out = Schema{};
    database.core().catalog().read([&](const Catalog& catalog) {
        auto delta = apply_catalog_command(catalog, command, engine_record_checks());
        if (!delta) {
            out = fail(std::move(delta.error()));
            return;
        }
        auto* replaced = std::get_if<delta::SchemaReplaced>(&*delta);
        if (replaced == nullptr) {
            out = fail(Error::other(fmt::format("unexpected catalog delta for {}: variant {}", what, delta->index())));
            return;
        }
        out = std::move(replaced->schema);
    });
    return out;
}

// The durable sequence both twins share, under the frame (barrier, metadata
// mutex, publication lock) and the table lock: the epoch, the command on a
// catalog copy, the log records and the sync (the commit point), then the
// engine installation, CATALOG and the epoch's publication. Past the commit
// point a failure poisons the database; the epoch is published or, when
// "commit.publish.before" fired, abandoned with the database poisoned.
// `beside`'s tables are laid out before the log and logged with the change;
// its files are staged in the round after CATALOG.
Result<std::uint64_t> publish_durably(const Database& database, DdlFrame& frame, TableLockGuard& table,
                                      std::uint64_t table_id, const std::string& table_name,
                                      CatalogCommand command, Schema new_schema,
                                      std::optional<BuiltIndex>* hidden, std::optional<std::uint64_t>& committed,
                                      const PublishedWithIndex* beside = nullptr) {
    DatabaseCore& core = database.core();
    const std::uint64_t epoch = frame.reserve_epoch();
    if (auto owned = core.check_owner_process(); !owned) return fail(std::move(owned.error()));
    auto txn_id = frame.transaction_id();
    if (!txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    if (std::none_of(working.tables.begin(), working.tables.end(),
                     [&](const CatalogEntry& e) { return e.table_id == table_id; })) {
        return fail(Error::not_found(fmt::format("table {} not found", table_name)));
    }
    if (auto recorded = record_catalog_command(working, std::move(command), engine_record_checks()); !recorded) {
        return fail(std::move(recorded.error()));
    }
    // The tables made by the same commit, laid out before the log names
    // them; one made meanwhile by another change is left as it is.
    LiveTablesLayout layout;
    if (beside != nullptr && !beside->new_tables.empty()) {
        std::vector<std::pair<std::string, Schema>> missing;
        for (const auto& wanted : beside->new_tables) {
            if (find_live_table(working.tables, wanted.first) == nullptr &&
                find_building_table_by_intended_name(working.tables, wanted.first) == nullptr) {
                missing.push_back(wanted);
            }
        }
        if (auto laid_out = layout.lay_out(database, working, std::move(missing), epoch); !laid_out) {
            return fail(std::move(laid_out.error()));
        }
    }
    auto entry = std::find_if(working.tables.begin(), working.tables.end(),
                              [&](const CatalogEntry& e) { return e.table_id == table_id; });
    entry->schema = new_schema;
    working.db_epoch = std::max(working.db_epoch, epoch);
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));
    // CATALOG takes the logged text unless the installation below changes
    // the table's schema from the one logged.
    std::vector<std::uint8_t> file_text = *envelope;
    // Draws the commit timestamp under the sequencer the frame holds.
    if (auto logged = log_catalog_change(frame, std::move(*envelope), layout.logged()); !logged) {
        return fail(std::move(logged.error()));
    }

    // Durable from here on: every outcome below publishes or poisons.
    committed = epoch;
    (void)layout.mount(core);
    // The table's files and CATALOG in one round, CATALOG renamed last. A
    // failure before the round's end leaves the files as they were, which
    // reopening brings up to the log.
    PublicationRound round;
    Result<void> unfinished = [&]() -> Result<void> {
        TableEngine& engine = table_engine_make_mut(table);
        if (hidden == nullptr) return install_schema_after_drop(engine, std::move(new_schema));
        if (!*hidden) return fail(Error::other("index build lost its hidden artifact"));
        BuiltIndex built = std::move(**hidden);
        hidden->reset();
        return install_built_index(engine, std::move(new_schema), std::move(built));
    }();
    if (unfinished) {
        // CATALOG only once the table's files hold the new schema, as every
        // table-definition change orders them.
        if (entry->schema == table.table().schema()) {
            unfinished = persist_catalog(database, std::move(working), file_text);
        } else {
            entry->schema = table.table().schema();
            unfinished = persist_catalog(database, std::move(working));
        }
    }
    if (unfinished && beside != nullptr && beside->files) beside->files();
    if (unfinished) {
        if (auto published = round.publish(); !published) unfinished = fail(Error::io(std::move(published.error())));
    }
    if (auto published = publish_commit(CommitPoisoning{*core.poison(), *core.lifecycle()}, frame.reservation(),
                                        std::move(unfinished));
        !published) {
        return fail(std::move(published.error()));
    }
    return epoch;
}

}  // namespace

bool index_already_published(const IndexBuildWork& state, const Schema& table_schema) {
    if (table_schema.schema_id != saturating_next(state.expected_schema_sequence)) return false;
    const IndexDef& definition = built_definition(state.spec);
    const bool present = std::any_of(table_schema.indexes.begin(), table_schema.indexes.end(),
                                     [&](const IndexDef& index) { return index == definition; });
    if (!present) return false;
    if (state.spec.kind.kind == IndexBuildKind::Kind::Replace &&
        state.spec.kind.expected_old_name != definition.name) {
        return std::none_of(table_schema.indexes.begin(), table_schema.indexes.end(),
                            [&](const IndexDef& index) { return index.name == state.spec.kind.expected_old_name; });
    }
    return true;
}

Result<void> pin_build_snapshot(const Database& database, IndexBuildWork& work, IndexBuildState& state) {
    auto handle = table_handle(database, work.spec.table);
    if (!handle) return fail(std::move(handle.error()));
    auto cursor = open_snapshot_cursor(database.core(), *handle, nullptr, ReadTarget::current());
    if (!cursor) return fail(std::move(cursor.error()));
    const std::uint64_t epoch = cursor->epoch();
    if (!work.registration) {
        const std::string name = work.spec.table;
        work.registration = std::make_shared<const OperationRegistration>(register_operation(
            cursor->table().services().operations, kIndexBuildOperationKind, epoch,
            [name, epoch] { return fmt::format("index build on {} from epoch {}", name, epoch); }));
    }
    if (!state.pinned_epoch) state.pinned_epoch = epoch;
    // The cursor stays with the work: its epoch pinned and its runs held
    // until the next step or the job's release.
    work.cursor = std::make_shared<const SnapshotCursor>(std::move(*cursor));
    return {};
}

Result<void> build_index_step(const Database& database, IndexBuildWork& work, IndexBuildState& state,
                              const RunningJob& job) {
    if (job.cancel_requested && job.cancel_requested->load()) return fail(Error::cancelled());
    if (auto pinned = pin_build_snapshot(database, work, state); !pinned) return pinned;
    // The catch-up after a build that no write has passed: the index built
    // already holds this content, and building it again would double the
    // build's time.
    const TableEngine& table = work.cursor->table();
    if (work.hidden_index && state.content_watermark && work.built_table_id == table.table_id() &&
        table.counters().write_count == *state.content_watermark) {
        return {};
    }
    return catch_up_from(database, work, state, job, work.cursor->table(), work.cursor->epoch());
}

Result<void> publish_built_index(const Database& database, IndexBuildWork& work, IndexBuildState& state,
                                 const RunningJob& job, std::optional<std::uint64_t>* epoch) {
    DatabaseCore& core = database.core();
    if (core.poison()->is_set()) return fail(Error::other("database poisoned by fsync error"));
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    auto checked = check_catalog_table(database, work);
    if (!checked) return fail(std::move(checked.error()));
    if (checked->already_published) {
        state.published = true;
        return {};
    }
    std::optional<TableHandle> handle = core.mounted_tables().find(checked->table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", work.spec.table)));

    auto cancelled = [&] { return job.cancel_requested && job.cancel_requested->load(); };
    bool stale = false;
    for (int round = 0;; ++round) {
        if (cancelled()) return fail(Error::cancelled());
        if (stale || !work.hidden_index || !state.content_watermark) {
            stale = false;
            if (auto step = build_index_step(database, work, state, job); !step) return step;
            if (!state.content_watermark) return fail(Error::other("index build has no content watermark"));
        }
        const std::uint64_t watermark = *state.content_watermark;
        const CatalogCommand command = index_build_command(work.spec, work.expected_schema_sequence);

        auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
        if (!frame) return fail(std::move(frame.error()));
        auto again = check_catalog_table(database, work);
        if (!again) return fail(std::move(again.error()));
        if (again->already_published) {
            state.published = true;
            return {};
        }
        auto schema = dry_run_schema(database, command, "index publish");
        if (!schema) return fail(std::move(schema.error()));
        // The built index is all the publication needs of the pinned
        // snapshot; holding it would share the table's state and make the
        // installation below copy the whole table (rows and every index).
        work.cursor.reset();
        TableLockGuard table = lock_table(*handle);
        if (table.table().counters().write_count != watermark) {
            if (round < kUnlockedCatchUpRounds) {
                // A write landed since the last catch-up: let everything go
                // so writers are not held for the length of a catch-up.
                stale = true;
                continue;
            }
            // Writes keep landing: catch up once more with the table held,
            // which no write can pass.
            if (auto caught_up = catch_up_from(database, work, state, job, table.table(),
                                               table.table().staging().epoch_state->visible_epoch());
                !caught_up) {
                return caught_up;
            }
        }
        if (cancelled()) return fail(Error::cancelled());
        if (auto reached = consult_fault_point("index.publish.before"); !reached) {
            return fail(Error::other(reached.error().message()));
        }
        std::optional<std::uint64_t> committed;
        auto published = publish_durably(database, *frame, table, again->table_id, work.spec.table, command,
                                         std::move(*schema), &work.hidden_index, committed, &work.beside);
        if (!published) {
            if (committed) return fail(durable(*committed, published.error()));
            return fail(std::move(published.error()));
        }
        if (epoch != nullptr) *epoch = *published;
        if (auto reached = consult_fault_point("index.publish.after"); !reached) {
            return fail(durable(*published, reached.error()));
        }
        state.published = true;
        return {};
    }
}

namespace {

// The drop twin, in the frame drop_index holds (and after its dry run):
// takes the table lock, then the sequencer and the epoch, logs, installs the schema without the
// index, saves, swaps and publishes. `committed_epoch` is set once durable.
struct IndexDropPublication {
    std::uint64_t table_id = 0;
    std::string table_name;
    CatalogCommand command;
    Schema new_schema;
    TableHandle handle;
    std::optional<std::uint64_t> committed_epoch;
};

// The epoch published.
Result<std::uint64_t> publish_index_drop(const Database& database, DdlFrame& frame,
                                         IndexDropPublication& publication) {
    TableLockGuard table = lock_table(publication.handle);
    auto published = publish_durably(database, frame, table, publication.table_id, publication.table_name,
                                     publication.command, publication.new_schema, nullptr,
                                     publication.committed_epoch);
    if (!published) {
        if (publication.committed_epoch) return fail(durable(*publication.committed_epoch, published.error()));
        return fail(std::move(published.error()));
    }
    return *published;
}

}  // namespace

Result<std::uint64_t> drop_index(const Database& database, const std::string& table, const std::string& index) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    DatabaseCore& core = database.core();
    if (core.poison()->is_set()) return fail(Error::other("database poisoned by fsync error"));
    // Held to the end: no other table-definition change runs between the
    // dry run and the publication, so the dry run's schema is the one
    // published.
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));

    auto named = named_table(core, table);
    if (!named) return fail(std::move(named.error()));

    CatalogCommand command = catalog_cmd::RemoveIndex{table, index};
    Result<Schema> schema = Schema{};
    core.catalog().read([&](const Catalog& catalog) {
        auto delta = apply_catalog_command(catalog, command, engine_record_checks());
        if (!delta) {
            schema = fail(std::move(delta.error()));
            return;
        }
        auto* replaced = std::get_if<delta::SchemaReplaced>(&*delta);
        if (replaced == nullptr) {
            schema = fail(Error::other(
                fmt::format("unexpected catalog delta for drop_index: variant {}", delta->index())));
            return;
        }
        schema = std::move(replaced->schema);
    });
    if (!schema) return fail(std::move(schema.error()));
    if (auto reached = consult_fault_point("index.publish.before"); !reached) {
        return fail(Error::other(reached.error().message()));
    }
    IndexDropPublication publication{named->table_id, table, std::move(command), std::move(*schema),
                                     std::move(named->handle), {}};
    auto published = publish_index_drop(database, *frame, publication);
    if (!published) return published;
    if (auto reached = consult_fault_point("index.publish.after"); !reached) {
        return fail(Error::durable_commit(*published, reached.error().message()));
    }
    return published;
}

}  // namespace rerazuder::core

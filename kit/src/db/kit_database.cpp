#include "kit/src/db/kit_database.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/include/security/authorization.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/database_assembly.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/database/table_handle.h"
#include "core/include/maintenance/checkpoint.h"
#include "core/include/maintenance/database_checkpoint.h"
#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/maintenance/storage_reclamation.h"
#include "core/include/files.h"
#include "core/include/conditions.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/run_range_indexes.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/ttl.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_schema_file.h"
#include "kit/src/db/migration_services.h"
#include "kit/src/txn/kit_transaction.h"
#include "platform/include/codec.h"

namespace rerazuder::kit {

namespace {

core::RootAccess engine_access(const KitRootAccess& access) {
    return core::RootAccess{access.passphrase, access.username, access.password};
}

int64_t unix_nanos_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the root looked like before a create touched it, so a failed create
// removes only what it made.
enum class RootBefore : uint8_t { Missing, Empty, Occupied };

RootBefore root_before(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ec ? RootBefore::Occupied : RootBefore::Missing;
    if (!std::filesystem::is_directory(path, ec)) return RootBefore::Occupied;
    return std::filesystem::is_empty(path, ec) && !ec ? RootBefore::Empty : RootBefore::Occupied;
}

// Closes the engine database and takes back what the create wrote: what is
// under the root through the root's handle, so a path swapped meanwhile is
// left alone, then a root the create made itself. Nothing here can make
// the reported failure worse, so its own errors are dropped.
void undo_create(std::shared_ptr<core::Database>& engine, const core::DurableDir& root, RootBefore before) {
    if (engine) {
        (void)core::close_database(engine);
        engine.reset();
    }
    if (before == RootBefore::Occupied) return;
    (void)core::delete_contents_at(root.handle.get());
    if (before != RootBefore::Missing) return;
    // The root itself goes by its path, only while that path still names it.
    auto now = core::open_durable_root(root.path);
    if (!now) return;
    auto made = root.identity();
    auto found = now->identity();
    if (made && found && *made == *found) (void)core::remove_durably(root.path);
}

// Whether the engine's create refused the root for a database or a holder
// that is not this create's: nothing of that root is this create's to take
// back. (Its refusals of the tables come before it touches the disk.)
bool refused_for_another(const core::Error& error) {
    return error.is(core::ErrorKind::InvalidArgument) || error.is(core::ErrorKind::DatabaseLocked) ||
           error.is(core::ErrorKind::DatabaseBusy);
}

// A kit creation killed after the engine made its database but before
// kit_schema.json was published leaves a root that open refuses (no kit
// schema) and create refuses (a database is there). Nothing can have
// written to it since, as the kit opens no root without its schema, so a
// root that opens with the caller's access, has no kit schema, no external
// table and no row in any table is that creation, and a retried create
// clears it. Anything else, or anything that cannot be looked at, is left
// for the engine's create to refuse.
bool unfinished_kit_creation(const std::string& path, const core::DurableDir& root, const KitRootAccess& access) {
    auto schema_there = core::durable_path_exists(root, kKitSchemaFileName);
    if (!schema_there || *schema_there) return false;
    auto opened = core::open_database_at(path, engine_access(access));
    if (!opened) return false;
    std::shared_ptr<core::Database> engine = std::move(*opened);
    std::vector<std::string> tables;
    bool externals = false;
    engine->core().catalog().read([&](const core::Catalog& catalog) {
        for (const core::CatalogEntry& entry : catalog.tables) tables.push_back(entry.name);
        externals = !catalog.external_tables.empty();
    });
    bool empty = !externals;
    for (const std::string& table : tables) {
        if (!empty) break;
        auto rows = with_engine_table(*engine, table, [](core::TableLockGuard& guard) -> KitResult<uint64_t> {
            return guard.table().counters().row_count;
        });
        empty = rows && *rows == 0;
    }
    const bool closed = core::close_database(engine).has_value();
    return empty && closed;
}

}  // namespace

KitDatabase::KitDatabase(Schema schema, std::string root, std::shared_ptr<core::Database> engine)
    : schema_(std::move(schema)), root_(std::move(root)), engine_(std::move(engine)) {}

KitDatabase::~KitDatabase() {
    // The session holds the engine too: it goes first. A close refused for
    // another holder leaves the engine to close when that one lets go;
    // every commit is in the log either way.
    {
        std::unique_lock lock(sql_session_lock_);
        sql_session_.reset();
    }
    if (engine_) (void)core::close_database(engine_);
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::open_at(const std::string& path, const KitRootAccess& access) {
    auto opened = core::open_database_at(path, engine_access(access));
    if (!opened) return kit_fail(kit_error_from_core_error(opened.error()));
    std::shared_ptr<core::Database> engine = std::move(*opened);
    // A failure below drops the only reference, which closes the database.
    auto schema = read_kit_schema(engine->core().root());
    if (!schema) return kit_fail(std::move(schema.error()));
    // The kit's own tables are neither made nor mounted here: each is made
    // by the first write that needs it.
    (void)core::reclaim_retired_storage(*engine);
    return std::shared_ptr<KitDatabase>(new KitDatabase(std::move(*schema), path, std::move(engine)));
}

KitResult<void> KitDatabase::set_schema(Schema schema) {
    auto mapped = schema_on_engine_column_ids(*engine_, schema);
    if (!mapped) return kit_fail(std::move(mapped.error()));
    replace_schema(std::move(*mapped));
    return {};
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::open(const std::string& path) { return open_at(path, {}); }

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::open_encrypted(const std::string& path,
                                                                    const std::string& passphrase) {
    return open_at(path, {passphrase, std::nullopt, std::nullopt});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::open_with_credentials(const std::string& path,
                                                                           const std::string& username,
                                                                           const std::string& password) {
    return open_at(path, {std::nullopt, username, password});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::open_encrypted_with_credentials(const std::string& path,
                                                                                     const std::string& passphrase,
                                                                                     const std::string& username,
                                                                                     const std::string& password) {
    return open_at(path, {passphrase, username, password});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::create_at(const std::string& path, Schema schema,
                                                               const KitRootAccess& access) {
    // Everything that can be refused without the disk is refused first.
    std::vector<core::Schema> engine_schemas;
    engine_schemas.reserve(schema.tables().size());
    for (const Table& table : schema.tables()) {
        auto converted = engine_table_schema(table);
        if (!converted) return kit_fail(std::move(converted.error()));
        engine_schemas.push_back(std::move(*converted));
    }
    auto schema_bytes = kit_schema_file_bytes(schema);
    if (!schema_bytes) return kit_fail(std::move(schema_bytes.error()));

    RootBefore before = root_before(path);
    // A root this create makes is nothing before the engine's log head: its
    // entry in the parent is flushed with the creation's own, as the head is
    // published. (A root already there may hold an unfinished creation that
    // is opened below, whose flushes are its own.)
    std::optional<core::DeferredFlushes> new_root_entry;
    if (before == RootBefore::Missing) new_root_entry.emplace();
    if (auto made = core::ensure_dir_all_durable(path); !made) return kit_fail(kit_error_from_io_error(made.error()));
    auto root = core::open_durable_root(path);
    if (!root) {
        if (before == RootBefore::Missing) (void)core::remove_durably(path);
        return kit_fail(kit_error_from_io_error(root.error()));
    }
    if (before == RootBefore::Occupied && unfinished_kit_creation(path, *root, access)) {
        if (auto cleared = core::delete_contents_at(root->handle.get()); !cleared) {
            return kit_fail(kit_error_from_io_error(cleared.error()));
        }
        // What this create makes from here on is its own to take back.
        before = RootBefore::Empty;
    }
    // The user's tables and kit_schema.json, made with the database itself:
    // the same ids as one by one, and no log commit or publication of their
    // own; the schema file is there whenever the tables are. The kit's own
    // tables wait for their first write.
    core::InitialContents contents;
    for (std::size_t i = 0; i < schema.tables().size(); ++i) {
        contents.tables.emplace_back(schema.tables()[i].name, std::move(engine_schemas[i]));
    }
    contents.files.emplace_back(std::string(kKitSchemaFileName), std::move(*schema_bytes));
    auto created = core::create_database_at(path, engine_access(access), std::move(contents));
    // Ended before anything else runs: on success the head took its flush
    // already; a failed creation's root is taken back.
    if (new_root_entry) {
        auto flushed = new_root_entry->flush();
        new_root_entry.reset();
        if (created && !flushed) {
            std::shared_ptr<core::Database> engine = std::move(*created);
            undo_create(engine, *root, before);
            return kit_fail(kit_error_from_io_error(flushed.error()));
        }
    }
    if (!created) {
        // The root that holds a database stays as it was; one this call made
        // is taken back, and so is what it wrote in an empty one, unless the
        // refusal was for a database another creator made there meanwhile.
        std::shared_ptr<core::Database> none;
        if (before == RootBefore::Missing || (before == RootBefore::Empty && !refused_for_another(created.error()))) {
            undo_create(none, *root, before);
        }
        return kit_fail(kit_error_from_core_error(created.error()));
    }
    return std::shared_ptr<KitDatabase>(new KitDatabase(std::move(schema), path, std::move(*created)));
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::create(const std::string& path, Schema schema) {
    return create_at(path, std::move(schema), {});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::create_encrypted(const std::string& path, Schema schema,
                                                                      const std::string& passphrase) {
    return create_at(path, std::move(schema), {passphrase, std::nullopt, std::nullopt});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::create_with_credentials(const std::string& path, Schema schema,
                                                                             const std::string& admin_username,
                                                                             const std::string& admin_password) {
    return create_at(path, std::move(schema), {std::nullopt, admin_username, admin_password});
}

KitResult<std::shared_ptr<KitDatabase>> KitDatabase::create_encrypted_with_credentials(
    const std::string& path, Schema schema, const std::string& passphrase, const std::string& admin_username,
    const std::string& admin_password) {
    return create_at(path, std::move(schema), {passphrase, admin_username, admin_password});
}

std::shared_ptr<KitSqlSession> KitDatabase::installed_sql_session() const {
    std::shared_lock lock(sql_session_lock_);
    return sql_session_;
}

std::shared_ptr<KitSqlSession> KitDatabase::install_sql_session(std::shared_ptr<KitSqlSession> session) {
    std::unique_lock lock(sql_session_lock_);
    if (!sql_session_ || !sql_session_->session()) sql_session_ = std::move(session);
    return sql_session_;
}

void KitDatabase::set_sql_session(std::shared_ptr<KitSqlSession> session) {
    std::unique_lock lock(sql_session_lock_);
    sql_session_ = std::move(session);
}

KitResult<void> KitDatabase::refresh_principal() {
    if (auto refreshed = core::refresh_session_principal(*engine_); !refreshed) {
        return kit_fail(kit_error_from_core_error(refreshed.error()));
    }
    std::shared_ptr<KitSqlSession> released;
    {
        std::unique_lock lock(sql_session_lock_);
        released = std::move(sql_session_);
    }
    return {};
}

bool KitDatabase::require_auth_enabled() const { return engine_->core().catalog().require_auth(); }

std::vector<std::string> KitDatabase::table_names() const {
    std::vector<std::string> names;
    for (const Table& table : schema_.tables()) {
        if (!is_internal_table_name(table.name)) names.push_back(table.name);
    }
    return names;
}

KitTransaction KitDatabase::begin() { return KitTransaction(shared_from_this()); }

KitResult<std::vector<core::Row>> KitDatabase::scan_rows(std::string_view table, const core::SnapshotStamp& at) const {
    if (internal_table_absent(*engine_, table)) return std::vector<core::Row>();
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<std::vector<core::Row>> {
        auto rows = core::collect_visible_rows(guard.table(), at, unix_nanos_now());
        if (!rows) return kit_fail(kit_error_from_core_error(rows.error()));
        read_counters_.add_examined(rows->size());
        return std::move(*rows);
    });
}

namespace {

// Loads the table's indexes where they are not ready: a conditioned read
// resolves its conditions through them.
KitResult<void> ready_indexes(const core::Database& engine, core::TableLockGuard& guard) {
    if (guard.table().changes().indexes_ready) return kit_ok();
    core::TableEngine& state = core::table_engine_make_mut(guard);
    if (auto loaded = core::ensure_indexes_loaded(state, engine_index_maintenance(engine.core())); !loaded) {
        return kit_fail(kit_error_from_core_error(loaded.error()));
    }
    return kit_ok();
}

const core::ConditionResolver& table_resolver() {
    static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    return *resolver;
}

}  // namespace

KitResult<std::vector<core::Row>> KitDatabase::scan_rows_where(std::string_view table,
                                                               const std::vector<core::QueryCondition>& conditions,
                                                               const core::SnapshotStamp& at) const {
    if (conditions.empty() || internal_table_absent(*engine_, table)) return scan_rows(table, at);
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<std::vector<core::Row>> {
        if (auto ready = ready_indexes(*engine_, guard); !ready) return kit_fail(std::move(ready.error()));
        const core::ConditionResolver& resolver = table_resolver();
        // A key the index cannot answer is looked for among the versions
        // in memory: those count as examined too.
        const core::PkLookupCounters& keys = *guard.table().services().pk_lookup_counters;
        const uint64_t scanned_before = keys.scan_unflushed_versions();
        auto rows = core::filtered_row_query(guard.table(), resolver, conditions, at, nullptr, std::nullopt, 0,
                                             std::nullopt, unix_nanos_now(), nullptr);
        if (!rows) return kit_fail(kit_error_from_core_error(rows.error()));
        read_counters_.add_examined(rows->size() + (keys.scan_unflushed_versions() - scanned_before));
        return std::move(*rows);
    });
}

KitResult<std::optional<KitDatabase::ColumnRead>> KitDatabase::scan_matching_columns(
    std::string_view table, const std::vector<uint16_t>& column_ids, const std::vector<core::QueryCondition>& conditions,
    const core::SnapshotStamp& at) const {
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<std::optional<ColumnRead>> {
        if (auto ready = ready_indexes(*engine_, guard); !ready) return kit_fail(std::move(ready.error()));
        auto columns = core::project_matching_columns(guard.table(), table_resolver(), conditions, at, column_ids);
        if (!columns) return kit_fail(kit_error_from_core_error(columns.error()));
        if (!*columns) return std::optional<ColumnRead>();
        return std::optional<ColumnRead>(ColumnRead{std::move(**columns)});
    });
}

KitResult<KitDatabase::ColumnRead> KitDatabase::scan_columns(std::string_view table,
                                                             const std::vector<uint16_t>& column_ids,
                                                             const core::SnapshotStamp& at,
                                                             std::span<const core::TextCellEquals> leave_out) const {
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<ColumnRead> {
        // Straight from the single run, else built from the rows where they
        // lie as the scan hands them over: no row is copied.
        auto columns = core::project_visible_columns(guard.table(), at, column_ids, nullptr, leave_out);
        if (!columns) return kit_fail(kit_error_from_core_error(columns.error()));
        ColumnRead read;
        read.native = std::move(*columns);
        return read;
    });
}

namespace {

// Whether an entry missing from the ready key index proves the key absent
// at `at`: no commit has drawn an epoch after it, so the index holds what
// the read point sees (entries leave only with a later commit's delete,
// re-key or truncate).
bool absence_provable(const core::TableEngine& table, const core::SnapshotStamp& at) {
    return table.changes().indexes_ready && table.schema().primary_key_column() != nullptr &&
           table.staging().epoch_state->reserved_epoch() <= at.epoch;
}

}  // namespace

KitResult<KitDatabase::KeyProof> KitDatabase::proven_row_by_pk(std::string_view table, const core::KeyBytes& key,
                                                               const core::SnapshotStamp& at) const {
    // An absent table of the kit's holds no key at any read point.
    if (internal_table_absent(*engine_, table)) return KeyProof{true, std::nullopt};
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<KeyProof> {
        if (!guard.table().changes().indexes_ready) {
            core::TableEngine& state = core::table_engine_make_mut(guard);
            if (auto loaded = core::ensure_indexes_loaded(state, engine_index_maintenance(engine_->core())); !loaded) {
                return kit_fail(kit_error_from_core_error(loaded.error()));
            }
        }
        const core::TableEngine& engine_table = guard.table();
        const core::ColumnDef* key_column = engine_table.schema().primary_key_column();
        if (!engine_table.changes().indexes_ready || key_column == nullptr) return KeyProof();
        const std::optional<uint64_t> owner = engine_table.keys().primary_key_index.lookup(key);
        if (!owner) return KeyProof{absence_provable(engine_table, at), std::nullopt};
        // The index keeps the entries of deleted and re-keyed rows: the
        // version at the read point decides. A store that cannot be read
        // leaves the entry unproven, and the conditioned read reports it.
        auto version = core::newest_visible_version(engine_table, *owner, at);
        if (!version || !*version) return KeyProof();
        core::Row& row = (*version)->row;
        if (row.deleted || core::is_expired(engine_table.counters().ttl, row, unix_nanos_now())) return KeyProof();
        const auto cell = row.columns.find(key_column->id);
        const bool carries_key =
            cell == row.columns.end() ? key.empty() : core::value_key_bytes(cell->second) == key;
        if (!carries_key) return KeyProof();
        engine_table.services().pk_lookup_counters->add_index_hit();
        read_counters_.add_examined(1);
        return KeyProof{true, std::move(row)};
    });
}

KitResult<std::optional<uint64_t>> KitDatabase::key_proven_rows(std::string_view table,
                                                                const core::SnapshotStamp& at) const {
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<std::optional<uint64_t>> {
        const core::TableEngine& state = guard.table();
        if (!absence_provable(state, at)) return std::optional<uint64_t>();
        return std::optional<uint64_t>(state.counters().row_count);
    });
}

KitResult<KitDatabase::CurrentKeyRow> KitDatabase::lookup_row_by_pk(std::string_view table, const core::KeyBytes& key,
                                                                    const core::SnapshotStamp& at) const {
    return with_engine_table(*engine_, table, [&](core::TableLockGuard& guard) -> KitResult<CurrentKeyRow> {
        if (!guard.table().changes().indexes_ready) {
            core::TableEngine& state = core::table_engine_make_mut(guard);
            if (auto loaded = core::ensure_indexes_loaded(state, engine_index_maintenance(engine_->core())); !loaded) {
                return kit_fail(kit_error_from_core_error(loaded.error()));
            }
        }
        const int64_t now = unix_nanos_now();
        const core::TableRowLookup found = core::lookup_table_row(guard.table(), key, now);
        CurrentKeyRow current;
        if (found.live) current.row_id = found.row_id;
        current.live_at_snapshot = core::lookup_table_row(guard.table(), key, at, now).live;
        return current;
    });
}

KitResult<void> KitDatabase::flush_table(std::string_view table,
                                         std::optional<core::IndexesReadyBeforeCommit> ready_before) const {
    auto checkpointed = core::checkpoint_table(*engine_, table, nullptr, ready_before);
    if (!checkpointed) return kit_fail(kit_error_from_core_error(checkpointed.error()));
    return {};
}

std::optional<core::IndexesReadyBeforeCommit> KitDatabase::indexes_ready_before_commit(std::string_view table) const {
    using Seen = std::optional<core::IndexesReadyBeforeCommit>;
    auto seen = with_engine_table(*engine_, table, [](core::TableLockGuard& guard) -> KitResult<Seen> {
        const core::TableEngine& state = guard.table();
        if (!state.indexes_ready()) return Seen();
        return Seen(core::IndexesReadyBeforeCommit{state.counters().write_count, state.schema().schema_id});
    });
    return seen ? *seen : Seen();
}

KitResult<void> KitDatabase::flush() const {
    // One pass: each table is refused as its checkpoint refuses it and has
    // every row written out whatever its flush threshold, so flush leaves no
    // write only in memory; then the log the files now cover is trimmed.
    if (auto written = core::flush_database(*engine_); !written) {
        return kit_fail(kit_error_from_core_error(written.error()));
    }
    return {};
}

std::optional<std::string> row_text(const core::Row& row, uint16_t column_id) {
    const auto cell = row.columns.find(column_id);
    if (cell == row.columns.end() || cell->second.kind() != core::ValueKind::Bytes) return std::nullopt;
    const std::vector<uint8_t>& bytes = cell->second.as_bytes();
    if (platform::describe_invalid_utf8(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace rerazuder::kit

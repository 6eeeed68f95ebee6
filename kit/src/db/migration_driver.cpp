#include "kit/src/db/migration_driver.h"

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <system_error>

#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/kit_schema_file.h"
#include "kit/src/db/migration_ops.h"
#include "kit/src/db/table_rebuild.h"
#include "platform/include/codec.h"

namespace rerazuder::kit {

namespace {

KitError integrity(std::string message) { return KitError::with_message(KitErrorKind::Integrity, std::move(message)); }

core::Value text_value(std::string_view text) {
    return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

KitResult<std::string> text_cell(const core::Row& row, uint16_t column) {
    const auto cell = row.columns.find(column);
    if (cell == row.columns.end() || cell->second.is_null()) return std::string();
    if (cell->second.kind() != core::ValueKind::Bytes) return kit_fail(integrity("expected bytes value"));
    const std::vector<uint8_t>& bytes = cell->second.as_bytes();
    if (auto invalid = platform::describe_invalid_utf8(bytes)) return kit_fail(integrity(*invalid));
    return std::string(bytes.begin(), bytes.end());
}

KitResult<void> record(const KitDatabase& db, const Migration& migration) {
    core::CoreTransaction txn = core::begin_default_transaction(db.engine());
    std::vector<core::Cell> cells = {{1, core::Value::int64(migration.version)},
                                     {2, text_value(migration.name)},
                                     {3, text_value(migration_checksum(migration))},
                                     {4, text_value(utc_timestamp_text())},
                                     {5, text_value(kKitVersionText)},
                                     {6, text_value("applied")}};
    if (auto put = core::stage_insert(txn, kSchemaMigrationsTable, std::move(cells)); !put) {
        return kit_fail(kit_error_from_core_error(put.error()));
    }
    if (auto committed = core::commit_transaction(txn); !committed) {
        return kit_fail(kit_error_from_core_error(committed.error()));
    }
    return {};
}

// A given migration the run would pass over must be the one recorded.
KitResult<void> check_passed_over(const std::vector<AppliedMigration>& applied, int64_t highest,
                                  const std::vector<Migration>& given) {
    for (const Migration& migration : given) {
        if (migration.version > highest) continue;
        const std::string checksum = migration_checksum(migration);
        bool recorded = false;
        bool same = false;
        for (const AppliedMigration& entry : applied) {
            if (entry.version != migration.version) continue;
            recorded = true;
            same = same || entry.checksum == checksum;
        }
        const std::string version = std::to_string(migration.version);
        if (!recorded) {
            return kit_fail(KitError::with_message(
                KitErrorKind::Migration, "migration " + version + " was never applied and is not above the applied version " +
                                             std::to_string(highest)));
        }
        if (!same) {
            return kit_fail(KitError::with_message(KitErrorKind::Migration,
                                                   "migration " + version + " differs from the applied migration " +
                                                       version + " (checksum " + checksum + ")"));
        }
    }
    return {};
}

// Whether the record table may be made beside the ops: they make no engine
// table of their own, so that it takes the id it would take made before
// them. A unique index
// makes the kit's unique-key table when that is missing. (An index that
// differs from the engine's of its name rebuilds its table, whose id may
// then come before the record table's.)
bool record_table_beside(const KitDatabase& db, const std::vector<MigrationOp>& ops) {
    return std::all_of(ops.begin(), ops.end(), [&](const MigrationOp& op) {
        switch (op.kind) {
            case MigrationOpKind::AddCheck:
            case MigrationOpKind::DropCheck:
            case MigrationOpKind::DropForeignKey: return true;
            case MigrationOpKind::AddIndex: {
                const Table* table = db.schema().table(op.table);
                if (table == nullptr) return true;
                return std::none_of(table->indexes.begin(), table->indexes.end(),
                                    [&](const Index& index) { return index.name == op.member && index.unique; });
            }
            default: return false;
        }
    });
}

// Below this many rows an index's build ends before the record table's own
// creation would (a build files a row in about 0.15 µs; a creation is a few
// waits on the device, a millisecond or more, holding the DDL frame the
// index's publication then waits for), so the index's commit makes the
// table. Over more rows the table is made on its own thread while the build
// runs, out of the build's way.
constexpr uint64_t kRecordTableWithIndexRows = 20000;

// Whether `op`, an added index, builds over fewer than that many rows.
bool quick_index_build(const KitDatabase& db, const MigrationOp& op) {
    auto handle = core::table_handle(db.engine()->core(), op.table);
    if (!handle) return false;
    const core::TableLockGuard guard = core::lock_table(*handle);
    return guard.table().counters().row_count < kRecordTableWithIndexRows;
}

// The record table, when the database still lacks it, made on a thread of
// its own (unless `on_thread` is false, when the first migration's index
// makes it), or in made() when no thread is to be had or nothing made it;
// made() waits for it, and so does leaving the scope: the thread never
// outlives the run.
class RecordTableMaking {
public:
    RecordTableMaking(std::shared_ptr<core::Database> engine, bool on_thread) : engine_(std::move(engine)) {
        if (!on_thread || !internal_table_absent(*engine_, kSchemaMigrationsTable)) return;
        try {
            making_ = std::async(std::launch::async,
                                 [engine = engine_] { return ensure_kit_internal_table(*engine, kSchemaMigrationsTable); });
        } catch (const std::system_error&) {
            // No thread: made() makes it.
        }
    }
    RecordTableMaking(const RecordTableMaking&) = delete;
    RecordTableMaking& operator=(const RecordTableMaking&) = delete;
    ~RecordTableMaking() {
        if (making_.valid()) making_.wait();
    }

    [[nodiscard]] KitResult<void> made() {
        if (making_.valid()) return making_.get();
        return ensure_kit_internal_table(*engine_, kSchemaMigrationsTable);
    }

private:
    std::shared_ptr<core::Database> engine_;
    std::future<KitResult<void>> making_;
};

}  // namespace

KitResult<AppliedMigration> decode_applied_migration(const core::Row& row) {
    const auto version = row.columns.find(1);
    if (version == row.columns.end() || version->second.kind() != core::ValueKind::Int64) {
        return kit_fail(integrity("migration version missing"));
    }
    AppliedMigration out;
    out.version = version->second.as_int64();
    auto name = text_cell(row, 2);
    if (!name) return kit_fail(std::move(name.error()));
    out.name = std::move(*name);
    auto checksum = text_cell(row, 3);
    out.checksum = checksum ? std::move(*checksum) : std::string();
    return out;
}

KitResult<std::vector<AppliedMigration>> read_applied_migrations(const KitDatabase& db) {
    auto rows = read_table_rows(db, kSchemaMigrationsTable);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<AppliedMigration> applied;
    for (const core::Row& row : *rows) {
        if (auto decoded = decode_applied_migration(row)) applied.push_back(std::move(*decoded));
    }
    std::stable_sort(applied.begin(), applied.end(),
                     [](const AppliedMigration& a, const AppliedMigration& b) { return a.version < b.version; });
    return applied;
}

KitResult<void> migrate_database(KitDatabase& db, const std::vector<Migration>& migrations,
                                 const MigrationServices& services) {
    // An absent record table reads as no migration applied.
    auto applied = read_applied_migrations(db);
    if (!applied) return kit_fail(std::move(applied.error()));
    const int64_t highest = applied->empty() ? std::numeric_limits<int64_t>::min() : applied->back().version;
    if (auto passed = check_passed_over(*applied, highest, migrations); !passed) return passed;

    std::vector<int64_t> versions;
    for (const AppliedMigration& entry : *applied) versions.push_back(entry.version);
    const std::vector<const Migration*> pending = pending_migrations(versions, migrations);
    if (pending.empty()) return {};
    // Only the table the run writes; the other kit tables come with the
    // first write that needs each. Made beside the first migration's ops
    // and schema file where they allow it: its making is mostly waits on
    // the device, which the ops' own work fills. Nothing reads it before the
    // first record, and a run cut short with it made and nothing recorded
    // reads as one cut short before it.
    const std::vector<MigrationOp>& first_ops = pending.front()->ops;
    if (!record_table_beside(db, first_ops)) {
        if (auto made = ensure_kit_internal_table(*db.engine(), kSchemaMigrationsTable); !made) return made;
    }
    // Where that migration ends with a quick build of an index in place, the
    // index's own commit makes the table too: one catalog change and one log
    // commit for both.
    const bool record_table_with_index = !first_ops.empty() && first_ops.back().kind == MigrationOpKind::AddIndex &&
                                         internal_table_absent(*db.engine(), kSchemaMigrationsTable) &&
                                         quick_index_build(db, first_ops.back());
    RecordTableMaking record_table(db.engine(), !record_table_with_index);
    // The schema file is published before each record: a run cut short
    // after a record leaves the file holding that migration's change (the
    // next run skips it), and one cut short before leaves the migration
    // pending, whose ops a rerun applies again. Where the last op is an
    // index built in place the file goes in that index's publication round,
    // renamed after the index's files once the index is durable: the same
    // order on disk, one round of waits fewer.
    for (const Migration* migration : pending) {
        KitSchemaBeside schema_file(db.engine()->core().root(), db.schema());
        core::PublishedWithIndex beside;
        beside.files = schema_file.hook();
        if (record_table_with_index && migration == pending.front()) {
            beside.new_tables = kit_internal_table_schema(kSchemaMigrationsTable);
        }
        if (auto ran = apply_migration_ops(db, migration->ops, services, beside); !ran) return ran;
        if (!schema_file.staged()) {
            if (auto written = write_kit_schema(db.engine()->core().root(), db.schema()); !written) return written;
        }
        auto reread = read_kit_schema(db.engine()->core().root());
        if (!reread) return kit_fail(std::move(reread.error()));
        db.replace_schema(std::move(*reread));
        if (auto made = record_table.made(); !made) return made;
        if (auto recorded = record(db, *migration); !recorded) return recorded;
    }
    return {};
}

KitResult<void> KitDatabase::migrate(const std::vector<Migration>& migrations) {
    return migrate_database(*this, migrations, kit_migration_services());
}

}  // namespace rerazuder::kit

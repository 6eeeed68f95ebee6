#include "core/src/recovery/table_recovery_planning.h"

#include <limits>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/manifest/manifest.h"
#include "core/src/recovery/recovered_record_checks.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/durable_file/table_fan_out.h"
#include "core/src/saturating.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_run_lookup.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/wal/committed_transactions.h"
#include "platform/include/memory.h"

namespace rerazuder::core {

namespace {

bool is_missing(const Error& error) {
    return error.is(ErrorKind::Io) && error.io_error() != nullptr &&
           error.io_error()->kind() == platform::IoErrorKind::NotFound;
}

// The table's directory under `tables` (the root's, none when missing),
// none when it is missing.
Result<std::optional<DurableDir>> open_table_dir(const std::optional<DurableDir>& tables, uint64_t table_id) {
    if (!tables) return std::optional<DurableDir>();
    return open_durable_dir_if_present(*tables, std::to_string(table_id));
}

// The manifest in the table's directory, none when it has none.
Result<std::optional<Manifest>> load_manifest(const DurableDir& table_dir, std::optional<KeyView> metadata_key) {
    auto file = open_durable_file_for_read(table_dir, kManifestFileName);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return std::optional<Manifest>();
        return fail(Error::io(std::move(file.error())));
    }
    auto manifest = Manifest::decode(std::move(*file), metadata_key);
    if (!manifest) {
        if (is_missing(manifest.error())) return std::optional<Manifest>();
        return fail(std::move(manifest.error()));
    }
    return std::optional<Manifest>(std::move(*manifest));
}

// A large table's run-lookup shards, held for the mount to load through the
// `_runs` handle opened here; nothing when `_runs` cannot be opened (the
// mount reports it).
void prefetch_run_lookup(const DurableDir& table_dir, const Manifest& manifest, const Schema& schema,
                         MountPrefetch& prefetch) {
    uint64_t rows = 0;
    std::vector<RunId> runs;
    runs.reserve(manifest.runs.size());
    for (const RunRef& ref : manifest.runs) {
        rows = saturating_add_u64(rows, ref.row_count);
        runs.push_back(ref.run_id);
    }
    if (rows < kMountReadThreadRows) return;
    auto runs_dir = open_durable_dir(table_dir, kRunsDirName);
    if (!runs_dir) return;
    prefetch.start_shards(manifest.table_id, *runs_dir,
                          run_set_fingerprint(runs, schema.schema_id, manifest.global_index_epoch));
}

// The table's directory `name` as the open's sweep left it, when it handed
// it on.
std::optional<SweptDir> take_swept(SweptDirs* swept, const DurableDir& table_dir, std::string_view name) {
    if (swept == nullptr) return std::nullopt;
    return swept->take(table_dir, name);
}

// A table's plan, with the manifest it was drawn from (none for a new table
// that has none yet) and the table's directory (none when it has none).
struct PlannedTable {
    RecoveryPlan plan;
    std::optional<Manifest> manifest;
    std::optional<DurableDir> dir;
};

Result<PlannedTable> plan_live_table(const std::optional<DurableDir>& tables, const CatalogEntry& entry,
                                     const std::unordered_set<uint64_t>& new_tables,
                                     const std::unordered_set<uint64_t>& changed_schemas,
                                     std::optional<KeyView> metadata_key, std::optional<KeyView> database_key,
                                     const TableRecoveryServices& services, std::optional<Manifest> checked,
                                     std::optional<DurableDir> held) {
    // The directory is opened once, for the manifest and the checks.
    auto table_dir = held ? Result<std::optional<DurableDir>>(std::move(held)) : open_table_dir(tables, entry.table_id);
    if (!table_dir) return fail(std::move(table_dir.error()));
    auto manifest = !*table_dir ? Result<std::optional<Manifest>>(std::optional<Manifest>())
                    : checked   ? Result<std::optional<Manifest>>(std::move(checked))
                                : load_manifest(**table_dir, metadata_key);
    if (!manifest) return fail(std::move(manifest.error()));
    if (!*manifest) {
        if (new_tables.contains(entry.table_id)) {
            return PlannedTable{RecoveryPlan{entry.schema, 0, {}}, std::nullopt, std::move(*table_dir)};
        }
        return fail(Error::not_found(fmt::format("live table {} manifest is missing", entry.table_id)));
    }
    const Manifest& stored = **manifest;
    if (stored.table_id != entry.table_id) {
        return fail(Error::conflict(fmt::format("catalog table {} storage identity mismatch", entry.table_id)));
    }
    // Started before the checks, to run beside them; a refused table's load
    // is never taken.
    if (services.prefetch) prefetch_run_lookup(**table_dir, stored, entry.schema, *services.prefetch);
    // The runs opened for the checks are kept for the mount, which would
    // open each again, when it is known what caches it reads them through.
    std::optional<RunsKeptOpen> kept;
    if (services.prefetch) {
        if (std::optional<RunPageCaches> caches = services.prefetch->run_caches(entry.table_id)) {
            kept.emplace(RunsKeptOpen{std::move(*caches), {}, {}, {}});
            if (std::optional<SweptDir> swept = take_swept(services.swept, **table_dir, kRunsDirName)) {
                kept->runs_dir = std::move(swept->dir);
                kept->runs_dir_listing = std::move(swept->entries);
            }
        }
    }
    // The global index file is read beneath the swept `_idx`, which then
    // goes back for the mount.
    std::optional<SweptDir> index_dir = take_swept(services.swept, **table_dir, kGlobalIndexDirName);
    auto valid = validate_table_storage(**table_dir, stored, entry.schema, changed_schemas.contains(entry.table_id),
                                        database_key, *services.global_index, services.validated_runs.get(),
                                        kept ? &*kept : nullptr, index_dir ? &index_dir->dir : nullptr);
    if (index_dir) services.swept->keep(std::move(*index_dir));
    if (!valid) return fail(std::move(valid.error()));
    if (kept && !kept->runs.empty()) services.prefetch->keep_runs(entry.table_id, std::move(*kept));
    RecoveryPlan plan{entry.schema, stored.flushed_epoch, {}};
    for (const RetiredRun& retired : stored.retired_runs) plan.retired_runs.insert(retired.run_id);
    return PlannedTable{std::move(plan), std::move(*manifest), std::move(*table_dir)};
}

// A decoded row takes about four times its logged bytes: each cell is a
// slot of a few tens of bytes against the handful its value is logged in.
constexpr std::size_t kDecodedBytesPerLoggedByte = 4;

// A committed Put's rows decoded ahead of the walk, and the first of them
// that fails its table's checks, if one does.
struct DecodedPut {
    std::vector<Row> rows;
    std::optional<std::pair<std::size_t, Error>> invalid;
};

// The committed Puts the walk below decodes, decoded and checked ahead on the
// open's few threads: a crash with a million rows in the log spends most of
// its planning here. A record whose table does not resolve is left to the
// walk, which reports it where it finds it; so are refusals, which the walk
// reports in log order. By record index; empty where nothing was decoded.
std::vector<std::optional<DecodedPut>> decode_puts_ahead(std::span<const WalRecord> records,
                                                         const CommitEpochs& committed,
                                                         std::span<const CatalogEntry> entries,
                                                         const RecoveryPlans& plans) {
    struct Job {
        std::size_t index;
        const RecoveryPlan* plan;
    };
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto* put = records[i].op.get_if<Op::Put>();
        if (put == nullptr) continue;
        auto epoch = committed.find(records[i].txn_id);
        if (epoch == committed.end()) continue;
        auto plan = resolve_plan_table(entries, plans, put->table_id, epoch->second, records[i].sequence);
        if (!plan) continue;
        if (*plan != nullptr && epoch->second <= (*plan)->checkpoint_epoch) continue;
        jobs.push_back(Job{i, *plan});
    }
    std::vector<std::optional<DecodedPut>> decoded(records.size());
    // One batch gains nothing from a thread.
    if (jobs.size() < 2) return decoded;
    auto results = fan_out_steps(jobs.size(), kDecodeFanOutThreads, [&](std::size_t j) -> Result<void> {
        const WalRecord& record = records[jobs[j].index];
        // The threads' heaps would otherwise grow under the rows a page at a
        // time, all waiting on one another for the process's memory map.
        platform::claim_heap_room(record.op.get_if<Op::Put>()->rows.size() * kDecodedBytesPerLoggedByte);
        auto rows = decode_put_rows(record, *record.op.get_if<Op::Put>());
        if (!rows) return fail(std::move(rows.error()));
        DecodedPut& out = decoded[jobs[j].index].emplace(DecodedPut{std::move(*rows), std::nullopt});
        if (jobs[j].plan == nullptr) return {};
        for (std::size_t r = 0; r < out.rows.size(); ++r) {
            if (auto valid = validate_recovered_row(jobs[j].plan->schema, out.rows[r]); !valid) {
                out.invalid.emplace(r, std::move(valid.error()));
                break;
            }
        }
        return {};
    });
    // A batch that did not decode is decoded again by the walk, which
    // reports it in its place.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (!results[j] || !*results[j]) decoded[jobs[j].index].reset();
    }
    return decoded;
}

// The walk over the committed records, with what it has seen so far.
class CommittedRecordChecks {
public:
    CommittedRecordChecks(const DurableDir& root, std::span<const CatalogEntry> entries, const RecoveryPlans& plans,
                          std::optional<KeyView> database_key, const TableRecoveryServices& services,
                          std::vector<std::optional<DecodedPut>> decoded)
        : root_(root), entries_(entries), plans_(plans), database_key_(database_key), services_(services),
          decoded_(std::move(decoded)) {}

    // `index`: the record's place in the log, by which the replay finds the
    // rows kept for it.
    Result<void> check(const WalRecord& record, std::size_t index, uint64_t epoch) {
        if (const auto* put = record.op.get_if<Op::Put>()) return check_put(record, index, *put, epoch);
        if (const auto* deletion = record.op.get_if<Op::Delete>()) return resolve(deletion->table_id, epoch, record);
        if (const auto* truncate = record.op.get_if<Op::Truncate>()) return resolve(truncate->table_id, epoch, record);
        if (const auto* state = record.op.get_if<Op::ExternalTableState>()) {
            return services_.external_tables->check_recovered_name(state->name);
        }
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) return check_added_runs(record, *commit, epoch);
        if (const auto* ddl = record.op.get_if<Op::Ddl>()) {
            if (const auto* reset = std::get_if<DdlOp::ResetExternalTableState>(&ddl->op.value)) {
                if (auto matches = check_external_state_reset(record, *reset, epoch); !matches) return matches;
                return services_.external_tables->check_recovered_name(reset->name);
            }
        }
        return {};
    }

private:
    Result<void> resolve(uint64_t table_id, uint64_t epoch, const WalRecord& record) const {
        auto plan = resolve_plan_table(entries_, plans_, table_id, epoch, record.sequence);
        if (!plan) return fail(std::move(plan.error()));
        return {};
    }

    Result<void> check_put(const WalRecord& record, std::size_t index, const Op::Put& put, uint64_t epoch) {
        auto plan = resolve_plan_table(entries_, plans_, put.table_id, epoch, record.sequence);
        if (!plan) return fail(std::move(plan.error()));
        // Rows the table's runs already hold are never replayed: their frame's
        // checksum stands for them, and the open does not decode them.
        if (*plan != nullptr && epoch <= (*plan)->checkpoint_epoch) return {};
        // A dropped table's rows are decoded too: a garbled committed batch is
        // a damaged log whatever table it names.
        DecodedPut ahead;
        if (index < decoded_.size() && decoded_[index]) {
            ahead = std::move(*decoded_[index]);
            decoded_[index].reset();
        } else {
            auto rows = decode_put_rows(record, put);
            if (!rows) return fail(std::move(rows.error()));
            ahead.rows = std::move(*rows);
            if (*plan != nullptr) {
                for (std::size_t r = 0; r < ahead.rows.size(); ++r) {
                    if (auto valid = validate_recovered_row((*plan)->schema, ahead.rows[r]); !valid) {
                        ahead.invalid.emplace(r, std::move(valid.error()));
                        break;
                    }
                }
            }
        }
        if (*plan == nullptr) return {};
        std::vector<Row>& rows = ahead.rows;
        RowIdBitmap& seen = row_ids_seen_[put.table_id];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const uint64_t row_id = rows[r].row_id.value;
            if (seen.contains(row_id)) {
                return fail(Error::corrupt_wal(record.sequence,
                                               fmt::format("committed WAL repeats recovered row id {} for table {}",
                                                           rows[r].row_id.value, put.table_id)));
            }
            seen.add(row_id);
            if (ahead.invalid && ahead.invalid->first == r) return fail(std::move(ahead.invalid->second));
        }
        if (services_.recovered_puts) services_.recovered_puts->keep(index, std::move(rows));
        return {};
    }

    Result<void> check_added_runs(const WalRecord& record, const Op::TxnCommit& commit, uint64_t epoch) {
        for (const AddedRun& run : commit.added_runs) {
            auto plan = resolve_plan_table(entries_, plans_, run.table_id, epoch, record.sequence);
            if (!plan) return fail(std::move(plan.error()));
            if (*plan == nullptr) continue;
            const RunId run_id = added_run_id(run);
            if (run_id >= RunId{std::numeric_limits<uint64_t>::max()} ||
                !runs_seen_.emplace(run.table_id, run_id).second) {
                return fail(Error::corrupt_wal(record.sequence,
                                               fmt::format("duplicate or invalid recovered run {} for table {}",
                                                           u128_decimal(run_id), run.table_id)));
            }
            if (epoch <= (*plan)->checkpoint_epoch || (*plan)->retired_runs.contains(run_id)) continue;
            if (auto spilled = check_spilled_run(root_, record.txn_id, epoch, run, (*plan)->schema, database_key_);
                !spilled) {
                return spilled;
            }
        }
        return {};
    }

    const DurableDir& root_;
    std::span<const CatalogEntry> entries_;
    const RecoveryPlans& plans_;
    std::optional<KeyView> database_key_;
    const TableRecoveryServices& services_;
    std::vector<std::optional<DecodedPut>> decoded_;
    std::unordered_map<uint64_t, RowIdBitmap> row_ids_seen_;
    std::set<std::pair<uint64_t, RunId>> runs_seen_;
};

}  // namespace

Result<void> plan_table_recovery(const DurableDir& root, std::span<const CatalogEntry> entries,
                                 const std::unordered_set<uint64_t>& new_tables,
                                 const std::unordered_set<uint64_t>& changed_schemas,
                                 std::optional<KeyView> metadata_key, std::optional<KeyView> database_key,
                                 std::span<const WalRecord> records, const TableRecoveryServices& services,
                                 TableManifests* manifests, OpenTableDirs* table_dirs) {
    std::vector<const CatalogEntry*> live;
    for (const CatalogEntry& entry : entries) {
        if (entry.is_live()) live.push_back(&entry);
    }
    // `tables` is opened once for every table's directory beneath it.
    Result<std::optional<DurableDir>> tables = std::optional<DurableDir>();
    if (!live.empty()) tables = open_durable_dir_if_present(root, kTablesDirName);
    if (!tables) return fail(std::move(tables.error()));
    // Each table's entries of `manifests` and `table_dirs` are its own:
    // taken on its thread.
    auto planned = fan_out_tables(live.size(), [&](std::size_t i) {
        std::optional<Manifest> checked;
        if (manifests != nullptr) {
            if (auto found = manifests->find(live[i]->table_id); found != manifests->end()) {
                checked = std::move(found->second);
            }
        }
        std::optional<DurableDir> held;
        if (table_dirs != nullptr) {
            if (auto found = table_dirs->find(live[i]->table_id); found != table_dirs->end()) {
                held = std::move(found->second);
            }
        }
        return plan_live_table(*tables, *live[i], new_tables, changed_schemas, metadata_key, database_key, services,
                               std::move(checked), std::move(held));
    });
    if (manifests != nullptr) manifests->clear();
    if (table_dirs != nullptr) table_dirs->clear();
    // The first table in catalog order that was refused is the one reported.
    RecoveryPlans plans;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (!*planned[i]) return fail(std::move(planned[i]->error()));
        plans.insert_or_assign(live[i]->table_id, std::move((*planned[i])->plan));
        if (manifests != nullptr && (*planned[i])->manifest) {
            manifests->insert_or_assign(live[i]->table_id, std::move(*(*planned[i])->manifest));
        }
        if (table_dirs != nullptr && (*planned[i])->dir) {
            table_dirs->insert_or_assign(live[i]->table_id, std::move(*(*planned[i])->dir));
        }
    }
    const CommitEpochs committed = committed_epochs(records);
    CommittedRecordChecks checks(root, entries, plans, database_key, services,
                                 decode_puts_ahead(records, committed, entries, plans));
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto epoch = committed.find(records[i].txn_id);
        if (epoch == committed.end()) continue;
        if (auto checked = checks.check(records[i], i, epoch->second); !checked) return checked;
    }
    return {};
}

}  // namespace rerazuder::core

#include "core/src/table/table_recovery.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/table_fan_out.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/saturating.h"
#include "core/src/schema/row_validation.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/table/global_index_file.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/wal/committed_transactions.h"
#include "core/src/wal/recovery_plan.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// The row id no row may hold: it marks an exhausted id space.
constexpr uint64_t kExhaustedRowId = kMaxU64;
// The largest run id a table hands out; one more could not be followed.
constexpr RunId kMaxRunId = RunId{kMaxU64 - 1};
constexpr uint64_t kMaxAutoIncrement = 9223372036854775806ULL;

// A file that cannot be trusted is no failure: the mount rebuilds the
// indexes. Only an I/O failure or a refused object at its place fails, so
// the file is read but not decoded: the mount decodes it once.
class GlobalIndexFileCheck final : public GlobalIndexCheck {
public:
    Result<void> check_readable(const DurableDir& table_dir, uint64_t, const Schema&, std::optional<KeyView>,
                                const DurableDir* index_dir) const override {
        auto read = read_global_index_file_checked(table_dir, false, index_dir);
        if (!read) return fail(std::move(read.error()));
        return {};
    }
};

Error counters_invalid(uint64_t table_id) {
    return Error::invalid_argument(
        fmt::format("table {} manifest counters or schema identity are invalid", table_id));
}

Result<void> check_counters(const Manifest& manifest, const Schema& schema, bool schema_changed) {
    const bool has_auto_increment = auto_increment_for(schema).state != AutoIncState::Absent;
    // A schema change logged after the last checkpoint leaves the manifest's
    // schema id behind the catalog's, never ahead of it.
    const bool schema_matches =
        schema_changed ? manifest.schema_id <= schema.schema_id : manifest.schema_id == schema.schema_id;
    if (!schema_matches || manifest.flushed_epoch > manifest.current_epoch ||
        manifest.global_index_epoch > manifest.current_epoch || manifest.next_row_id == kMaxU64 ||
        manifest.next_auto_increment > kMaxAutoIncrement ||
        (!has_auto_increment && manifest.next_auto_increment != 0)) {
        return fail(counters_invalid(manifest.table_id));
    }
    return {};
}

bool header_matches(const RunHeader& header, const RunRef& ref, const Schema& schema) {
    const bool deferred = (header.flags & kRunFlagDeferredEpoch) != 0;
    return header.run_id == ref.run_id && header.level == ref.level && header.row_count == ref.row_count &&
           header.epoch_created == (deferred ? 0 : ref.epoch_created) && header.schema_id <= schema.schema_id;
}

Error run_differs(uint64_t table_id, const RunRef& ref, const RunHeader& header, const Schema& schema) {
    return Error::invalid_argument(fmt::format(
        "table {} run {} differs from its manifest: header=(id {}, level {}, rows {}, epoch {}, schema {}), "
        "manifest=(id {}, level {}, rows {}, epoch {}, schema <= {})",
        table_id, u128_decimal(ref.run_id), u128_decimal(header.run_id), header.level, header.row_count,
        header.epoch_created, header.schema_id, u128_decimal(ref.run_id), ref.level, ref.row_count, ref.epoch_created,
        schema.schema_id));
}

// The table's `_runs`, opened once for the runs the manifest names. A
// missing directory is reported as the missing file of the run looked for.
Result<DurableDir> open_runs_dir(const DurableDir& table_dir, RunId run_id) {
    auto runs = open_durable_dir(table_dir, kRunsDirName);
    if (runs) return std::move(*runs);
    if (runs.error().kind() != platform::IoErrorKind::NotFound) return fail(Error::io(std::move(runs.error())));
    const std::string path = join_path(join_path(table_dir.path, std::string(kRunsDirName)), run_file_name(run_id));
    return fail(Error::io(std::move(runs.error()).missing_file({path, std::nullopt})));
}

// Whether opening the run in `file` reads all of it for its digests: no
// open of this process verified it. Judged by the manifest's run id, which
// the run's header must match; a wrong guess only moves the open to
// another thread.
bool read_in_full_at_open(const CheckedFile& file, uint64_t table_id, RunId run_id, const ValidatedRuns* validated) {
    if (validated == nullptr) return true;
    if (validated->contains(ValidatedRunKey{table_id, run_id, file.status.identity})) return false;
    return !verified_in_process(VerifiedRunFile{table_id, run_id, platform::fs::stamp_of(file.status)});
}

// The largest row id any live run holds, none when they hold no rows.
Result<std::optional<uint64_t>> check_live_runs(const DurableDir& table_dir, const Manifest& manifest,
                                                const Schema& schema, std::optional<KeyView> key,
                                                std::set<RunId>& seen, ValidatedRuns* validated,
                                                RunsKeptOpen* kept) {
    std::optional<uint64_t> max_row_id;
    // The references are checked before any run is opened; the first that
    // fails is reported after the opens before it, as a walk in order would.
    std::size_t checked = 0;
    for (; checked < manifest.runs.size(); ++checked) {
        const RunRef& ref = manifest.runs[checked];
        if (ref.run_id > kMaxRunId || !seen.insert(ref.run_id).second || ref.epoch_created > manifest.current_epoch) {
            break;
        }
    }
    // A handle the caller holds on `_runs` already is the one the runs are
    // opened beneath.
    std::optional<DurableDir> runs_dir = kept != nullptr ? std::move(kept->runs_dir) : std::nullopt;
    if (!runs_dir && checked != 0) {
        auto opened = open_runs_dir(table_dir, manifest.runs.front().run_id);
        if (!opened) return fail(std::move(opened.error()));
        runs_dir = std::move(*opened);
    }
    RunOpenOptions options = table_run_open_options(key, manifest.table_id);
    options.validated = validated;
    if (kept != nullptr) options.caches = kept->caches;
    // The files are opened here; the runs among them this process has not
    // verified yet, each read in full for its digests, are what the threads
    // are for.
    std::vector<Result<CheckedFile>> files;
    files.reserve(checked);
    std::size_t to_digest = 0;
    uint64_t bytes_to_digest = 0;
    for (std::size_t i = 0; i < checked; ++i) {
        files.push_back(open_checked_regular_file(*runs_dir, run_file_name(manifest.runs[i].run_id)));
        if (files.back() && read_in_full_at_open(*files.back(), manifest.table_id, manifest.runs[i].run_id, validated)) {
            ++to_digest;
            bytes_to_digest = saturating_add_u64(bytes_to_digest, files.back()->status.size);
        }
    }
    const bool spread = to_digest >= 2 && bytes_to_digest >= kRunFanOutBytes;
    // Each open reads only its own file.
    auto runs = fan_out_steps(checked, spread ? kTableFanOutThreads : 1, [&](std::size_t i) -> Result<SortedRun> {
        if (!files[i]) return fail(std::move(files[i].error()));
        return SortedRun::open(std::move(files[i]->fd), files[i]->status, run_schema_of(schema), options)
            .map_error([&](Error e) {
                return std::move(e).in_file({join_path(runs_dir->path, run_file_name(manifest.runs[i].run_id)),
                                             std::nullopt});
            });
    });
    for (std::size_t i = 0; i < checked; ++i) {
        const RunRef& ref = manifest.runs[i];
        Result<SortedRun>& run = *runs[i];
        if (!run) return fail(std::move(run.error()));
        if (!header_matches(run->header(), ref, schema)) {
            return fail(run_differs(manifest.table_id, ref, run->header(), schema));
        }
        // The open verified the file's digests; decoding every page to prove
        // its statistics is the integrity check's work, not an open's.
        if (ref.row_count != 0) max_row_id = std::max(max_row_id.value_or(0), run->header().max_row_id);
        if (kept != nullptr) {
            // As the table's own open of a run stamps one whose epoch was
            // deferred to its reference.
            if ((run->header().flags & kRunFlagDeferredEpoch) != 0) run->assign_epoch(ref.epoch_created);
            kept->runs.insert_or_assign(ref.run_id, std::make_shared<const SortedRun>(std::move(*run)));
        }
    }
    if (checked != manifest.runs.size()) {
        return fail(Error::invalid_argument(
            fmt::format("table {} manifest contains an invalid or duplicate run id", manifest.table_id)));
    }
    if (kept != nullptr) kept->runs_dir = std::move(runs_dir);
    return max_row_id;
}

Result<void> check_retired_runs(const Manifest& manifest, std::set<RunId>& seen) {
    for (const RetiredRun& retired : manifest.retired_runs) {
        if (retired.run_id > kMaxRunId || retired.retire_epoch > manifest.current_epoch ||
            !seen.insert(retired.run_id).second) {
            return fail(Error::invalid_argument(
                fmt::format("table {} manifest contains an invalid or aliased retired run", manifest.table_id)));
        }
    }
    return {};
}

Result<void> check_table_id(const WalRecord& record, uint64_t record_table_id, uint64_t table_id) {
    if (record_table_id == table_id) return {};
    return fail(Error::corrupt_wal(record.sequence, fmt::format("private WAL record references table {}, expected {}",
                                                                record_table_id, table_id)));
}

Result<void> check_committed_put(const WalRecord& record, const Op::Put& put, const Manifest& manifest,
                                 const Schema& schema) {
    if (auto same = check_table_id(record, put.table_id, manifest.table_id); !same) return same;
    auto rows = decode_put_rows(record, put);
    if (!rows) return fail(std::move(rows.error()));
    for (const Row& row : *rows) {
        if (auto valid = validate_recovered_row(schema, row); !valid) return valid;
    }
    return {};
}

Result<void> check_committed_records(std::span<const WalRecord> log, const Manifest& manifest, const Schema& schema) {
    const CommitEpochs committed = committed_epochs(log);
    for (const WalRecord& record : log) {
        if (!committed.contains(record.txn_id)) continue;
        if (const auto* put = record.op.get_if<Op::Put>()) {
            if (auto ok = check_committed_put(record, *put, manifest, schema); !ok) return ok;
        } else if (const auto* deletion = record.op.get_if<Op::Delete>()) {
            if (auto ok = check_table_id(record, deletion->table_id, manifest.table_id); !ok) return ok;
        } else if (const auto* truncate = record.op.get_if<Op::Truncate>()) {
            if (auto ok = check_table_id(record, truncate->table_id, manifest.table_id); !ok) return ok;
        } else if (const auto* commit = record.op.get_if<Op::TxnCommit>(); commit && !commit->added_runs.empty()) {
            return fail(Error::corrupt_wal(record.sequence, "private WAL contains shared spilled-run metadata"));
        }
    }
    return {};
}

// Pieces of this size are handed to the digest as they are read.
constexpr std::size_t kFollowedReadPiece = std::size_t{1} << 20;

// Takes the digest of all but the stored one beside the read, piece by
// piece, of a file of kGlobalIndexDigestThreadBytes or more; a smaller one
// is read in one piece and digested later.
class DigestWhileReading final : public platform::fs::BoundedReadProgress {
public:
    void sized(std::span<const uint8_t> buffer) override {
        if (buffer.size() < kGlobalIndexDigestThreadBytes) return;
        const std::size_t covered = buffer.size() > kGlobalIndexDigestBytes ? buffer.size() - kGlobalIndexDigestBytes : 0;
        follower_ = std::make_unique<platform::Sha256Follower>(buffer.data(), covered);
    }
    void arrived(std::size_t count) override {
        if (follower_) follower_->arrived(count);
    }
    // Its thread is joined before the buffer it reads is freed.
    void abandoned() override { follower_.reset(); }
    std::size_t piece_bytes() const override { return kFollowedReadPiece; }

    std::unique_ptr<platform::Sha256Follower> take() { return std::move(follower_); }

private:
    std::unique_ptr<platform::Sha256Follower> follower_;
};

}  // namespace

Result<std::optional<CheckedGlobalIndexFile>> read_global_index_file_checked(const DurableDir& table_dir,
                                                                             bool digest_while_reading,
                                                                             const DurableDir* index_dir) {
    auto file = index_dir != nullptr
                    ? open_checked_regular_file(*index_dir, kGlobalIndexFileName)
                    : open_checked_regular_file(table_dir, fmt::format("{}/{}", kGlobalIndexDirName, kGlobalIndexFileName));
    if (!file) {
        if (file.error().io_error() != nullptr && file.error().io_error()->kind() == platform::IoErrorKind::NotFound) {
            return std::optional<CheckedGlobalIndexFile>();
        }
        return fail(std::move(file.error()));
    }
    std::optional<platform::Sha256Digest> recorded;
    std::shared_ptr<const KeptGlobalIndex> kept;
    if (digest_while_reading) {
        if (auto entry = global_index_digest_recorded(file->status)) {
            recorded = entry->digest;
            kept = std::move(entry->kept);
        }
    }
    if (kept && file->status.size >= kGlobalIndexDigestBytes) {
        // The same stamp, and the same digest at its end as the recorded
        // road compares: the bytes it would restore are those it kept.
        platform::Sha256Digest ending{};
        // A read that fails or comes up short leaves the file to the full
        // read below, which judges it as an open always has.
        auto read = platform::fs::read_exact_at(file->fd.get(), file->status.size - kGlobalIndexDigestBytes, ending);
        if (read && ending == *recorded) {
            return std::optional<CheckedGlobalIndexFile>(
                CheckedGlobalIndexFile{file->status, {}, nullptr, recorded, std::nullopt, std::move(kept)});
        }
    }
    std::optional<DigestWhileReading> digest;
    if (digest_while_reading && !recorded) digest.emplace();
    // The status the read is sized by is the one its open checked the kind
    // by: a descriptor's file keeps its identity, and the read refuses one
    // whose length moved.
    const platform::fs::FileStatus status = file->status;
    auto bytes = platform::fs::read_whole_file_bounded(file->fd.get(), status, std::numeric_limits<uint64_t>::max(),
                                                       digest ? &*digest : nullptr);
    if (!bytes) {
        if (bytes.error().kind == platform::fs::BoundedReadError::Kind::Io && bytes.error().io) {
            return fail(Error::io(*bytes.error().io));
        }
        return std::optional<CheckedGlobalIndexFile>();
    }
    // Declared after the bytes it reads, so it stops before they are freed.
    std::unique_ptr<platform::Sha256Follower> prefix_digest = digest ? digest->take() : nullptr;
    std::optional<platform::fs::FileIdentity> dir;
    if (digest_while_reading && !recorded) {
        // Without the directory's identity the digest is not recorded: the
        // next open digests the file again.
        auto dir_stamp = platform::fs::stamp_of(index_dir != nullptr ? index_dir->handle.get() : table_dir.handle.get());
        if (dir_stamp) dir = dir_stamp->identity;
    }
    return std::optional<CheckedGlobalIndexFile>(
        CheckedGlobalIndexFile{status, std::move(*bytes), std::move(prefix_digest), recorded, dir, nullptr});
}

std::shared_ptr<const GlobalIndexCheck> global_index_file_check() {
    static const auto check = std::make_shared<const GlobalIndexFileCheck>();
    return check;
}

Result<Schema> read_schema_file(const platform::fs::UniqueFd& file, const SchemaFileWording& wording) {
    auto text = read_schema_file_bytes(file, wording);
    if (!text) return fail(std::move(text.error()));
    return decode_schema_file_text(*text, wording);
}

namespace {

Result<std::string> schema_file_text(tl::expected<std::vector<uint8_t>, platform::fs::BoundedReadError> bytes,
                                     const SchemaFileWording& wording) {
    if (!bytes) {
        switch (bytes.error().kind) {
            case platform::fs::BoundedReadError::Kind::OverLimit:
                return fail(
                    Error::resource_limit_exceeded(wording.size_resource, bytes.error().file_size, kMaxSchemaFileBytes));
            case platform::fs::BoundedReadError::Kind::LengthChanged:
                return fail(Error::schema("schema length changed while reading"));
            case platform::fs::BoundedReadError::Kind::Io:
                return fail(Error::io(*bytes.error().io));
        }
    }
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

Result<std::string> read_schema_file_bytes(const platform::fs::UniqueFd& file, const SchemaFileWording& wording) {
    return schema_file_text(platform::fs::read_whole_file_bounded(file.get(), kMaxSchemaFileBytes), wording);
}

Result<std::string> read_schema_file_bytes(const platform::fs::UniqueFd& file, const platform::fs::FileStatus& status,
                                           const SchemaFileWording& wording) {
    return schema_file_text(platform::fs::read_whole_file_bounded(file.get(), status, kMaxSchemaFileBytes), wording);
}

Result<Schema> decode_schema_file_text(std::string_view text, const SchemaFileWording& wording) {
    auto schema = read_schema_text(text);
    if (!schema) return fail(Error::schema(wording.decode_prefix + schema.error().message));
    return std::move(*schema);
}

Result<void> validate_table_storage(const DurableDir& table_dir, const Manifest& manifest, const Schema& schema,
                                    bool schema_changed, std::optional<KeyView> key,
                                    const GlobalIndexCheck& global_index, ValidatedRuns* validated,
                                    RunsKeptOpen* kept, const DurableDir* index_dir) {
    if (auto counters = check_counters(manifest, schema, schema_changed); !counters) return counters;
    std::optional<SecretKey> subkey;
    if (key) subkey.emplace(hkdf_expand(*key, kGlobalIndexKeyLabel));
    const std::optional<KeyView> subkey_view = subkey ? std::optional<KeyView>(subkey->view()) : std::nullopt;
    if (auto readable = global_index.check_readable(table_dir, manifest.table_id, schema, subkey_view, index_dir);
        !readable) {
        return readable;
    }
    std::set<RunId> seen;
    auto max_row_id = check_live_runs(table_dir, manifest, schema, key, seen, validated, kept);
    if (!max_row_id) return fail(std::move(max_row_id.error()));
    if (*max_row_id && manifest.next_row_id <= **max_row_id) {
        return fail(Error::invalid_argument(
            fmt::format("table {} next_row_id does not advance beyond persisted rows", manifest.table_id)));
    }
    return check_retired_runs(manifest, seen);
}

Result<void> validate_table_recovery(const DurableDir& table_dir, const Manifest& manifest, const Schema& schema,
                                     std::span<const WalRecord> private_log, std::optional<KeyView> key,
                                     const GlobalIndexCheck& global_index) {
    if (auto rules = validate_wal_transactions(private_log); !rules) return rules;
    if (auto storage = validate_table_storage(table_dir, manifest, schema, true, key, global_index); !storage) {
        return storage;
    }
    return check_committed_records(private_log, manifest, schema);
}

Result<uint64_t> recover_next_run_id(std::span<const std::string> run_dir_names, std::span<const RunRef> runs,
                                     std::span<const RetiredRun> retired) {
    uint64_t largest = 0;
    auto keep = [&](RunId id) -> Result<void> {
        if (id > RunId{kMaxU64}) return fail(Error::full("run-id namespace exhausted"));
        largest = std::max(largest, static_cast<uint64_t>(id));
        return {};
    };
    for (const RunRef& ref : runs) {
        if (auto kept = keep(ref.run_id); !kept) return fail(std::move(kept.error()));
    }
    for (const RetiredRun& run : retired) {
        if (auto kept = keep(run.run_id); !kept) return fail(std::move(kept.error()));
    }
    for (const std::string& name : run_dir_names) {
        // Only the engine's own names count, and only ids it could hand out.
        if (auto id = canonical_run_file_id(name); id && *id <= kMaxU64) {
            largest = std::max(largest, static_cast<uint64_t>(*id));
        }
    }
    if (largest == kMaxU64) return fail(Error::full("run-id namespace exhausted"));
    return largest + 1;
}

namespace {

Error put_payload_decode_error(uint64_t offset, uint64_t txn_id, const platform::CodecError& error) {
    return Error::corrupt_wal(offset, fmt::format("committed Put payload for transaction {} could not be decoded: {}",
                                                  txn_id, error.message));
}

Error put_record_decode_error(const WalRecord& record, const platform::CodecError& error) {
    return put_payload_decode_error(record.sequence, record.txn_id, error);
}

}  // namespace

Result<std::vector<Row>> decode_put_rows(const WalRecord& record, const Op::Put& put) {
    platform::BinaryReader reader(put.rows);
    auto rows = Row::decode_list(reader);
    if (!rows) return fail(put_record_decode_error(record, rows.error()));
    return std::move(*rows);
}

Result<void> validate_recovered_row(const Schema& schema, const Row& row) {
    const uint64_t row_id = row.row_id.value;
    if (row.deleted || row_id == kExhaustedRowId) {
        return fail(Error::corrupt_wal(row_id, "committed Put payload contains a tombstone or exhausted row id"));
    }
    if (auto valid = validate_row_with_defaults(schema, row.columns.cells()); !valid) {
        return fail(Error::corrupt_wal(row_id, "recovered row violates table schema: " + valid.error().message()));
    }
    const AutoIncrement auto_increment = auto_increment_for(schema);
    if (auto_increment.state != AutoIncState::Absent) {
        auto cell = row.columns.find(auto_increment.column_id);
        if (cell != row.columns.end() && cell->second.kind() == ValueKind::Int64 &&
            cell->second.as_int64() == std::numeric_limits<int64_t>::max()) {
            return fail(Error::corrupt_wal(row_id, "recovered AUTO_INCREMENT value exhausts i64"));
        }
    }
    return {};
}

}  // namespace rerazuder::core

#pragma once

// The checks a table's durable state passes before the database mounts it:
// its schema file, its manifest against its runs, its global index file and
// the committed records of its private log. They accept or refuse; nothing
// here repairs or builds.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/sorted_run/sorted_run.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/durable_file/durable_dir.h"
#include "platform/include/files.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxSchemaFileBytes = 16777216;

// The runs a table's storage check opened and found to match its manifest,
// by run id, each opened through `caches` (the table's page caches), and
// the table's `_runs` as the check opened it (none when no run is live).
struct RunsKeptOpen {
    RunPageCaches caches;
    std::map<RunId, std::shared_ptr<const SortedRun>> runs;
    std::optional<DurableDir> runs_dir;
    // What `runs_dir` held when the open's sweep listed it through that very
    // handle, so that a listing through it now would find nothing; none when
    // it was opened for the runs alone.
    std::optional<std::vector<platform::fs::DirectoryEntry>> runs_dir_listing;
};

// Whether the table's global index file can be read; its format belongs to
// the secondary indexes. A missing or unusable file is no failure: only an
// I/O failure, or an object at the file's place that is no regular file, is.
class GlobalIndexCheck {
public:
    virtual ~GlobalIndexCheck() = default;
    // `subkey`: the global-index subkey of an encrypted database.
    // `index_dir`: the table's `_idx` when the caller holds it open, else it
    // is reached beneath `table_dir`.
    virtual Result<void> check_readable(const DurableDir& table_dir, uint64_t table_id, const Schema& schema,
                                        std::optional<KeyView> subkey,
                                        const DurableDir* index_dir = nullptr) const = 0;
};

// Reads the file with the table's own id and subkey (global_index_file.h).
std::shared_ptr<const GlobalIndexCheck> global_index_file_check();

// The table's global index file as that check reads it, with the status of
// the descriptor it was read through: none when there is no file or its
// bytes could not be read whole for a reason other than I/O (a length that
// changed); Io for an I/O failure, the refusal of an object at its place that
// is no regular file. With `digest_while_reading`, a plain file of
// kGlobalIndexDigestThreadBytes or more has the digest of its bytes before
// the trailing one taken while they are read (`prefix_digest`); it is
// declared after `bytes`, whose storage it reads, so it stops first. A file
// this process published and nothing changed since is read without one:
// `recorded_digest` is the digest it was published with. A plain file
// digested in full instead names the directory it was read from (`dir`), by
// which the digest, once it holds, is recorded for the process. A file
// whose entry keeps what a read of it restored (`kept`) and that still ends
// with the recorded digest is not read further: `bytes` are then empty.
struct CheckedGlobalIndexFile {
    platform::fs::FileStatus status;
    std::vector<uint8_t> bytes;
    std::unique_ptr<platform::Sha256Follower> prefix_digest;
    std::optional<platform::Sha256Digest> recorded_digest;
    std::optional<platform::fs::FileIdentity> dir;
    std::shared_ptr<const KeptGlobalIndex> kept;
};
// `index_dir`: as check_readable's.
Result<std::optional<CheckedGlobalIndexFile>> read_global_index_file_checked(const DurableDir& table_dir,
                                                                             bool digest_while_reading = false,
                                                                             const DurableDir* index_dir = nullptr);

// How a reader of `schema.json` names its refusals.
struct SchemaFileWording {
    const char* size_resource = "schema bytes";
    const char* decode_prefix = "decode schema: ";
};
inline constexpr SchemaFileWording kRecoveredSchemaFileWording{"recovered schema bytes", "decode recovered schema: "};

// `schema.json`: at most 16 MiB (ResourceLimitExceeded "schema bytes"), the
// JSON form of a Schema (Schema "decode schema: ...").
Result<Schema> read_schema_file(const platform::fs::UniqueFd& file, const SchemaFileWording& wording = {});
// The two steps of read_schema_file, with its refusals: the bytes, then
// their decoding.
Result<std::string> read_schema_file_bytes(const platform::fs::UniqueFd& file, const SchemaFileWording& wording = {});
// The bytes sized by `status`, the one the file's open checked its kind by.
Result<std::string> read_schema_file_bytes(const platform::fs::UniqueFd& file, const platform::fs::FileStatus& status,
                                           const SchemaFileWording& wording = {});
Result<Schema> decode_schema_file_text(std::string_view text, const SchemaFileWording& wording = {});

// The table's stored state against its catalog schema, refused at the first
// inconsistency, every text naming the table: the manifest's counters and
// schema id (equal to the schema's, or behind it when `schema_changed`), the
// global index file, the live runs against their files, each opened beneath
// `table_dir`'s handle (InvalidArgument, or the file's or the run's own
// error; a `_runs` that is a link is refused, a missing one names the run),
// the next row id beyond every stored row, the retired runs. `key`: the
// database's key material. `validated`: the runs already verified in full
// (by this open), whose digests are not read again; each run verified here
// joins it. `kept`, when given: the live runs opened here are kept in it,
// opened through its caches and with their deferred epochs assigned, with
// the `_runs` handle they were opened beneath, for the mount of the same
// open to go on with; a `_runs` handle it holds already is the one they are
// opened beneath. `index_dir`: the table's `_idx` when the caller holds it.
Result<void> validate_table_storage(const DurableDir& table_dir, const Manifest& manifest, const Schema& schema,
                                    bool schema_changed, std::optional<KeyView> key,
                                    const GlobalIndexCheck& global_index, ValidatedRuns* validated = nullptr,
                                    RunsKeptOpen* kept = nullptr, const DurableDir* index_dir = nullptr);

// Refuses the table at the first inconsistency: the private log's transaction
// rules (CorruptWal), validate_table_storage with a schema that may have
// moved on, and every committed record of the private log (CorruptWal: its
// table at the record's sequence, its rows as the shared log's are judged).
// `key`: the database's key material.
Result<void> validate_table_recovery(const DurableDir& table_dir, const Manifest& manifest, const Schema& schema,
                                     std::span<const WalRecord> private_log, std::optional<KeyView> key,
                                     const GlobalIndexCheck& global_index);

// One past the largest run id named by the manifest or by a canonical run
// file among `run_dir_names` (the listing of `_runs`); Full "run-id
// namespace exhausted" when none is left.
Result<uint64_t> recover_next_run_id(std::span<const std::string> run_dir_names, std::span<const RunRef> runs,
                                     std::span<const RetiredRun> retired);

// The rows of a committed Put: a u64 count, then that many rows; CorruptWal
// at the record's offset when they do not decode.
Result<std::vector<Row>> decode_put_rows(const WalRecord& record, const Op::Put& put);

// A row recovered from a committed Put: live, not at the exhausted row id,
// valid for the schema once NOT NULL defaults are filled in, and not holding
// the last AUTO_INCREMENT value (auto_increment_for). Errors carry the row id
// as their offset.
Result<void> validate_recovered_row(const Schema& schema, const Row& row);

}  // namespace rerazuder::core

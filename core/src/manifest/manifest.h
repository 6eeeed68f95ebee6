#pragma once

// A table's run manifest `_mf`: its live and retired runs and its persisted
// counters (layout in docs/formats.md, "Run manifest"), sealed whole in an
// encrypted database, always rewritten whole and published crash-safely.
// Versions 0 to 3 are still read; only version 4 is written.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/files.h"

namespace rerazuder::core {

inline constexpr std::array<uint8_t, 8> kManifestMagic{'T', 'E', 'R', 'V', 'A', 'M', 'F', 'T'};
inline constexpr uint16_t kManifestVersion = 4;
inline constexpr uint64_t kMaxManifestBytes = 67108864;
inline constexpr const char* kManifestFileName = "_mf";

struct RunRef {
    RunId run_id = 0;
    uint8_t level = 0;
    uint64_t epoch_created = 0;
    uint64_t row_count = 0;

    bool operator==(const RunRef&) const = default;
};

struct RetiredRun {
    RunId run_id = 0;
    uint64_t retire_epoch = 0;

    bool operator==(const RetiredRun&) const = default;
};

struct TtlPolicy {
    uint16_t column_id = 0;
    uint64_t duration_nanos = 0;

    bool operator==(const TtlPolicy&) const = default;
};

struct Manifest {
    std::array<uint8_t, 8> magic = kManifestMagic;
    uint16_t format_version = kManifestVersion;
    uint64_t table_id = 0;
    uint64_t current_epoch = 0;
    uint64_t next_row_id = 0;
    uint64_t schema_id = 0;
    std::vector<RunRef> runs;
    uint64_t global_index_epoch = 0;
    uint64_t row_count = 0;
    uint64_t flushed_epoch = 0;
    std::vector<RetiredRun> retired_runs;
    uint64_t next_auto_increment = 0;
    std::optional<TtlPolicy> ttl;
    std::array<uint8_t, 32> checksum{};

    bool operator==(const Manifest&) const = default;

    // Zeroes the checksum, encodes, and stores the SHA-256 of that encoding.
    void stamp_checksum();
    // The version-4 encoding of the record as it stands.
    std::vector<uint8_t> encode() const;
    // The file's bytes: checksum set, sealed with the metadata subkey when
    // given. Refuses a file its reader would refuse for its size.
    Result<std::vector<uint8_t>> file_bytes(std::optional<KeyView> key);

    // Reads a whole manifest file (closing it) and converts older layouts.
    static Result<Manifest> decode(platform::fs::UniqueFd file, std::optional<KeyView> key);
    // Parses the bytes of a manifest file.
    static Result<Manifest> decode_bytes(std::span<const uint8_t> bytes, std::optional<KeyView> key);
    // `_mf` beneath the table directory's handle. Io when it cannot be
    // opened (a missing file named as such), the refusal of a link or of a
    // non-regular file, then decode's errors, each naming the file.
    static Result<Manifest> load_in(const DurableDir& table_dir, std::optional<KeyView> key);
    // Publishes `_mf` beneath the table directory's handle. `published` is
    // set once the new file has replaced the old: an error that comes back
    // with it set followed a rename whose directory flush failed.
    static Result<void> write(const DurableDir& table_dir, Manifest record, std::optional<KeyView> key);
    static Result<void> write(const DurableDir& table_dir, Manifest record, std::optional<KeyView> key,
                              bool& published);
};

// A committed run joins the live list at the commit epoch (once) and its rows
// join the live row count, saturating.
void apply_added_run(Manifest& manifest, const AddedRun& added, uint64_t commit_epoch);

}  // namespace rerazuder::core

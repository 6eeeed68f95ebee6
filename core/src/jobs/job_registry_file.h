#pragma once

// The job registry's file, `JOBS` in the database root, rewritten whole by
// atomic publication after every change. Its body is compact JSON:
// {"format_version":1,"registry":{"next_job_id":N,"jobs":[records]}}. The
// plain form is "TERVAJOB", the SHA-256 of the body and the body; an
// encrypted database seals the whole body with its metadata key instead
// (nonce, ciphertext, tag), with no magic or digest of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/jobs/job_error.h"
#include "core/src/jobs/job_registry.h"
#include "platform/include/json.h"

namespace rerazuder::core {

inline constexpr std::string_view kJobRegistryFile = "JOBS";
// The load refuses a larger file, and a save that would write one.
inline constexpr uint64_t kJobRegistryMaxBytes = 67108864;

std::string encode_jobs_body(const JobsSnapshot& snapshot);

struct JobsEnvelope {
    uint16_t format_version = 0;
    JobsSnapshot registry;
};

// Writes the file. Storage "job registry of {} bytes exceeds the {}-byte
// limit" when the content is above `limit_bytes`: the old file stays, as it
// does when the publication fails (Io).
// The same refusal as the write's, without writing.
JobResult<void> check_jobs_file_fits(const JobsSnapshot& snapshot, std::optional<KeyView> key,
                                     uint64_t limit_bytes = kJobRegistryMaxBytes);
JobResult<void> write_jobs_file(const DurableDir& root, const JobsSnapshot& snapshot, std::optional<KeyView> key,
                                uint64_t limit_bytes = kJobRegistryMaxBytes);

// What the load found: the snapshot, already repaired, and whether the
// repair changed anything (the file then still holds the old records).
struct LoadedJobs {
    JobsSnapshot snapshot;
    bool repaired = false;
};

// Reads and verifies the file and repairs the records the previous process
// left mid-work (Running to Paused; Cancelling and RollingBack to Failed),
// stamped with `now_micros`. No file: an empty registry starting at id 1.
JobResult<LoadedJobs> read_jobs_file(const DurableDir& root, std::optional<KeyView> key, uint64_t now_micros);

}  // namespace rerazuder::core

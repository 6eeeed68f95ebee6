#pragma once

// The index-build job: the seven checkpointed phases around the steps of
// index_build_steps.h. Each phase stands between the fault points
// "job.{phase}.before" and "job.{phase}.after"; after each, the job's
// checkpoint records the phases completed and the build's scalar state, so
// a drive that stopped (a fault, a pause, a restart) is driven again from
// the first phase it had not recorded. A cancelled or failed phase winds the
// job down (RollingBack, then Failed); a build cancelled after its index
// was published still ends Failed "job cancelled" while the index stays
// live, and the caller is handed the job id.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/jobs/index_build_steps.h"
#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// "record_pending", "pin_snapshot", "build_hidden", "catch_up", "validate",
// "publish", "release_old".
std::string_view index_build_phase_name(IndexBuildPhase phase);
// "job.{phase}.before" or "job.{phase}.after".
std::string index_build_fault_point(IndexBuildPhase phase, bool after);

// The checkpoint of an index-build job: {"completed_phases":N,"state":[...]}.
struct BuildPublishCheckpoint {
    uint8_t completed_phases = 0;
    std::vector<uint8_t> state;
    friend bool operator==(const BuildPublishCheckpoint&, const BuildPublishCheckpoint&) = default;
};

std::string encode_build_checkpoint(const BuildPublishCheckpoint& checkpoint);
// The two keys in any order, or a two-element array; nothing but white
// space after the value.
platform::json::ReadResult<BuildPublishCheckpoint> read_build_checkpoint(std::string_view text);

// 33 bytes, little-endian: pinned_epoch, indexed_rows, built_at_epoch,
// content_watermark (0 for none), published.
std::vector<uint8_t> encode_index_build_state(const IndexBuildState& state);
// Fewer than 17 bytes: PhaseFailed "index-build checkpoint is truncated".
// 17 to 24 bytes hold the epoch, the rows and `published`; 25 to 32 add the
// built epoch; 33 or more all five. A zero epoch reads as none; the
// watermark is present whenever its bytes are.
JobResult<IndexBuildState> decode_index_build_state(std::span<const uint8_t> bytes);

// Drives the job and maps the outcome: the job id when it succeeded (or its
// index was published, whatever happened after); Other "index build job {}
// parked mid-run; resume and redrive" when paused; the job error converted
// otherwise. The steps' holdings are released on every way out; a drive
// that ends in an error with the job still Running parks it (Paused).
//
// A drive InCall is one whose caller waits for it and learns the job's id
// only at its end: a crash before publication leaves nothing on disk anyone
// could resume, and one after it leaves the index published, so the job's
// record reaches the file with the registry's next save, whenever that
// comes: the build itself waits on no save.
enum class IndexBuildDrive { Resumable, InCall };
Result<uint64_t> run_index_build_job(JobRegistry& registry, uint64_t job_id, IndexBuildSteps& steps,
                                     IndexBuildDrive drive = IndexBuildDrive::Resumable);

// Starts the drive on a thread of `threads`; the thread keeps `registry`
// and `steps` (and what they hold) alive and discards the outcome, which
// the job record tells.
Result<void> spawn_index_build_job(std::shared_ptr<JobRegistry> registry, JobThreads& threads, uint64_t job_id,
                                   std::shared_ptr<IndexBuildSteps> steps);

// Builds the steps of a recorded job from its record (its definition
// decoded: Other "decode index-build spec: {}", "unsupported index-build
// spec version {}").
using IndexBuildStepsFactory = std::function<Result<std::shared_ptr<IndexBuildSteps>>(const JobRecord& job)>;

// Drives a Pending or Paused index-build job again on a new thread. NotFound
// "job {}"; InvalidArgument "job {} is not an index build"; Other "index
// build job {} has no reconstructible definition"; the factory's error;
// Conflict "index build job {} cannot resume from {}"; the registry's
// refusal of resume_job.
Result<void> resume_index_build(std::shared_ptr<JobRegistry> registry, JobThreads& threads, uint64_t job_id,
                                const IndexBuildStepsFactory& make_steps);

}  // namespace rerazuder::core

#pragma once

// The job registry's record of one background job: what it works on, where
// it stands, how far it got, and what it saved or failed with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/jobs/job_kind.h"
#include "core/src/jobs/job_state.h"

namespace rerazuder::core {

struct JobTarget {
    std::string table;
    std::optional<std::string> index;
    friend bool operator==(const JobTarget&, const JobTarget&) = default;
};

struct JobProgress {
    // The finished share, 0 to 1.
    double fraction = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

struct JobRecord {
    uint64_t job_id = 0;
    JobKind kind = JobKind::IndexBuild;
    JobState state = JobState::Pending;
    JobTarget target;
    // The job's definition as the registry stores it.
    std::optional<std::vector<uint8_t>> definition;
    JobProgress progress;
    uint64_t created_at_micros = 0;
    uint64_t updated_at_micros = 0;
    // The failure text of a failed job.
    std::optional<std::string> error;
    std::optional<std::vector<uint8_t>> checkpoint;
    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

}  // namespace rerazuder::core

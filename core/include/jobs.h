#pragma once

// Background jobs: the job registry, its threads, index build jobs, job
// records and their errors. What a job does is the caller's; how it
// survives a reopen is core's.

#include "core/src/jobs/index_build_job.h"
#include "core/src/jobs/job_error.h"
#include "core/src/jobs/job_record.h"
#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"

#pragma once

// The JSON text an index build's job record is returned as: compact, keys
// in a fixed order, absent optional fields left out.

#include <string>

#include "core/include/jobs.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

void write_job_target(const core::JobTarget& target, platform::json::JsonWriter& out);
void write_job_progress(const core::JobProgress& progress, platform::json::JsonWriter& out);
void write_job_record(const core::JobRecord& record, platform::json::JsonWriter& out);

std::string job_record_json(const core::JobRecord& record);

}  // namespace rerazuder::kit

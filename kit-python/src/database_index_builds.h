#pragma once

// The Database's online index builds and number reservations: starting the
// build of a new or replacing index, reading, awaiting, cancelling and
// resuming a build job, values of a named sequence and a table's next
// auto-increment value. None needs the kit database to itself, so all run
// beside open transactions. Only wait_index_build lets the interpreter lock
// go, for its wait.

#include <cstdint>

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

// An omitted timeout_ms: a day.
inline constexpr std::uint64_t kDefaultIndexBuildWaitMs = 86'400'000;

KITPY_METHOD(database, start_create_index, Shared, ("table", "index_json"), "");
KITPY_METHOD(database, start_replace_index, Shared, ("table", "expected_old_name", "index_json"), "");
KITPY_METHOD(database, resume_index_build, Shared, ("job_id"), "");
KITPY_METHOD(database, cancel_index_build, Shared, ("job_id"), "");
KITPY_METHOD(database, index_build, Shared, ("job_id"), "");
KITPY_METHOD(database, wait_index_build, Shared, ("job_id", "timeout_ms=86400000"), "");
KITPY_METHOD(database, allocate_sequence, Shared, ("name", "count=1"),
             R"(Allocate `count` values from a named sequence, returning the first value.
Retries internally on write-write conflicts.)");
KITPY_METHOD(database, reserve_auto_inc, Shared, ("table"),
             R"(Reserve (without inserting) the next engine-native AUTO_INCREMENT value
for `table`. Returns `None` when the table has no auto-increment column.)");

}  // namespace rerazuder::kitpy

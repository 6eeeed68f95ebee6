#pragma once

// The Database's online index builds and number reservations: starting the
// build of a new or replacing index, reading, awaiting, cancelling and
// resuming a build job, values of a named sequence and a table's next
// auto-increment value. None needs the kit database to itself, so all run
// beside open transactions. Only wait_index_build lets the interpreter lock
// go, for its wait.

#include <cstdint>

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* start_create_index[] = {"table", "index_json"};
inline constexpr const char* start_replace_index[] = {"table", "expected_old_name", "index_json"};
inline constexpr const char* index_job[] = {"job_id"};
inline constexpr const char* wait_index_build[] = {"job_id", "timeout_ms"};
inline constexpr const char* allocate_sequence[] = {"name", "count"};
inline constexpr const char* reserve_auto_inc[] = {"table"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseStartCreateIndex{"Database", "start_create_index",
                                                               parameters::start_create_index, 2};
inline constexpr FunctionDescription kDatabaseStartReplaceIndex{"Database", "start_replace_index",
                                                                parameters::start_replace_index, 3};
inline constexpr FunctionDescription kDatabaseResumeIndexBuild{"Database", "resume_index_build",
                                                               parameters::index_job, 1};
inline constexpr FunctionDescription kDatabaseCancelIndexBuild{"Database", "cancel_index_build",
                                                               parameters::index_job, 1};
inline constexpr FunctionDescription kDatabaseIndexBuild{"Database", "index_build", parameters::index_job, 1};
inline constexpr FunctionDescription kDatabaseWaitIndexBuild{"Database", "wait_index_build",
                                                             parameters::wait_index_build, 1};
inline constexpr FunctionDescription kDatabaseAllocateSequence{"Database", "allocate_sequence",
                                                               parameters::allocate_sequence, 1};
inline constexpr FunctionDescription kDatabaseReserveAutoInc{"Database", "reserve_auto_inc",
                                                             parameters::reserve_auto_inc, 1};

// An omitted timeout_ms: a day.
inline constexpr std::uint64_t kDefaultIndexBuildWaitMs = 86'400'000;

Outcome database_start_create_index(DatabaseObject& self, const Arguments& args);
Outcome database_start_replace_index(DatabaseObject& self, const Arguments& args);
Outcome database_resume_index_build(DatabaseObject& self, const Arguments& args);
Outcome database_cancel_index_build(DatabaseObject& self, const Arguments& args);
Outcome database_index_build(DatabaseObject& self, const Arguments& args);
Outcome database_wait_index_build(DatabaseObject& self, const Arguments& args);
Outcome database_allocate_sequence(DatabaseObject& self, const Arguments& args);
Outcome database_reserve_auto_inc(DatabaseObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy

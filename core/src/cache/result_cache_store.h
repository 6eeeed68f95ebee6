#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// "00000000000000ff.bin": the id as exactly 16 lower-case hex digits.
std::string result_cache_entry_file_name(std::uint64_t id);
// The same name with ".tmp" appended, used only while the entry is written.
std::string result_cache_entry_temp_name(std::uint64_t id);

// The persistent result cache's entry files: one file per entry id in one
// directory. Entries appear under their final name only when complete.
class ResultCacheStore {
public:
    explicit ResultCacheStore(DurableDir root) : root_(std::move(root)) {}

    // Makes the entry file hold exactly `bytes`, replacing an earlier entry
    // of the same id, and makes that durable (when the root's sync flag is
    // on). A failure is an Other error whose message names the step ("create
    // {}: {}", "write tmp: {}", ...); it leaves an earlier entry untouched,
    // except a failed directory flush ("fsync dir {}: {}"), which comes after
    // the new entry is in place. Callers must not put the same id
    // concurrently.
    Result<void> put(std::uint64_t id, std::span<const std::uint8_t> bytes) const;

    const DurableDir& root() const { return root_; }

private:
    DurableDir root_;
};

}  // namespace rerazuder::core

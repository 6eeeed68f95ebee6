#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// "00000000000000ff.bin": the id as exactly 16 lower-case hex digits.
std::string result_cache_entry_file_name(std::uint64_t id);
// The same name with ".tmp" appended, used only while the entry is written.
std::string result_cache_entry_temp_name(std::uint64_t id);

// What a name found in the cache directory is. An entry's stem is read as
// a hexadecimal u64 (an optional "+", digits and letters a to f in either
// case, no overflow), so "+FF.bin" names the entry of key 255, whose file is
// read under its canonical name. A stem that does not parse, and a name
// with another extension, is Other.
struct ResultCacheItem {
    enum class Kind : uint8_t { Entry, Temporary, Other };
    Kind kind = Kind::Other;
    std::uint64_t key = 0;  // for an Entry
};
ResultCacheItem classify_result_cache_name(std::string_view name);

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

    // The entry's bytes; none when it has no file. A file over
    // kResultCacheRecordMaxBytes is refused: "read {}: {}".
    Result<std::optional<std::vector<std::uint8_t>>> read(std::uint64_t id) const;
    // Whether the entry has a file whose status can be read; any failure,
    // a link at its place included, answers false.
    bool exists(std::uint64_t id) const;
    // Removes the entry's file; a missing one is no error ("remove {}: {}").
    Result<void> remove(std::uint64_t id) const;
    // Removes a file of the directory by its name, as remove does.
    Result<void> remove_named(std::string_view name) const;
    // Removes every file whose extension is "bin", with one flush of the
    // directory ("read_dir {}: {}", "remove {}: {}").
    Result<void> remove_all() const;
    // Every name in the directory, of any kind, sorted by bytes.
    Result<std::vector<std::string>> names() const;
    // The same of `root`, listed through a handle of its own: the listing
    // leaves `root`'s handle where it was.
    static Result<std::vector<std::string>> names_in(const DurableDir& root);

    const DurableDir& root() const { return root_; }

private:
    DurableDir root_;
};

}  // namespace rerazuder::core

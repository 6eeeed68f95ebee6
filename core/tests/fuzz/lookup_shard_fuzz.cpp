// libFuzzer target: arbitrary bytes as the one (open) shard of a table's
// run-lookup directory, loaded as the open loads the directory. A directory
// that loads is checkpointed as the table checkpoints it, loaded back and
// checkpointed again, and both shard sets must be the same files:
// encode(decode(encode(x))) == encode(x). The shards are compared rather
// than the rows, since a few bytes of spans may declare billions of rows,
// and the input is not compared with them, since a row id given twice
// collapses to one entry and so the layout is not canonical.
//
// The first byte chooses: bit 0 recompute the trailing CRC-32C so that the
// entries behind it are reached. The rest is the file; the fingerprint
// expected is the one it carries, so that a mismatch is not all it meets.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/files.h"
#include "platform/include/expected.h"

using namespace rerazuder;

namespace {

// Each file `dir_name` holds under the scratch root, by name.
std::map<std::string, std::vector<uint8_t>> files_in(const fuzz::ScratchRoot& root, const std::string& dir_name) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / dir_name)) {
        auto fd = platform::fs::open_file(entry.path().string(), platform::fs::FileOpen::Read);
        if (!fd) fuzz::round_trip_failed("cannot open a checkpointed shard");
        files[entry.path().filename().string()] = fuzz::file_contents(fd->get());
    }
    return files;
}

// `directory` checkpointed into the fresh directory `dir_name`, with the
// smallest shard budget so that a few entries already make several shards.
std::map<std::string, std::vector<uint8_t>> checkpointed(const fuzz::ScratchRoot& root,
                                                         const core::RunLookupDirectory& directory,
                                                         const std::string& dir_name) {
    std::filesystem::remove_all(root.path() / dir_name);
    root.make_dir(dir_name);
    auto dir = core::open_durable_root((root.path() / dir_name).string());
    if (!dir) fuzz::round_trip_failed("cannot open a scratch directory");
    fuzz::require_round_trip(directory.checkpoint(*dir, 0).has_value(), "loaded directory refused to checkpoint");
    return files_in(root, dir_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if (selector & 1) fuzz::repair_trailing_crc32c(file);
    const uint64_t fingerprint = file.size() >= 12 ? platform::load_le<uint64_t>(file, 4) : 0;

    const auto& root = fuzz::ScratchRoot::get();
    root.make_dir("runs");
    const std::string shard = core::shard_name(0);
    root.put("runs/" + shard, file);
    auto runs_dir = core::open_durable_root((root.path() / "runs").string());
    if (!runs_dir) return 0;
    try {
        auto read = core::RunLookupDirectory::load_shards(*runs_dir, fingerprint);
        if (!read) return 0;
        const auto first = checkpointed(root, *read, "once");
        auto once_dir = core::open_durable_root((root.path() / "once").string());
        if (!once_dir) fuzz::round_trip_failed("cannot open a scratch directory");
        auto again = core::RunLookupDirectory::load_shards(*once_dir, fingerprint);
        fuzz::require_round_trip(again.has_value(), "checkpointed shards refused");
        fuzz::require_round_trip(checkpointed(root, *again, "twice") == first, "shards checkpointed differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}

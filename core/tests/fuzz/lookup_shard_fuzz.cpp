// libFuzzer target: arbitrary bytes as the one (open) shard of a table's
// run-lookup directory, loaded as the open loads the directory. Entries that
// load are written again by the shard writer and load back equal:
// decode(encode(x)) == x, since a row id given twice collapses to one entry
// and so the layout is not canonical.
//
// The first byte chooses: bit 0 recompute the trailing CRC-32C so that the
// entries behind it are reached. The rest is the file; the fingerprint
// expected is the one it carries, so that a mismatch is not all it meets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/src/invariant.h"

using namespace rerazuder;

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
        const core::LookupEntries listed = read->entries();
        std::vector<core::LookupEntryView> entries;
        for (const auto& [row_id, locators] : listed) entries.push_back({row_id, locators});
        fuzz::require_round_trip(core::write_lookup_shard(*runs_dir, shard, entries, fingerprint).has_value(),
                                 "shard writer refused entries its reader took");
        auto again = core::RunLookupDirectory::load_shards(*runs_dir, fingerprint);
        fuzz::require_round_trip(again.has_value(), "rewritten shard refused");
        fuzz::require_round_trip(again->entries() == listed, "shard rewritten differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}

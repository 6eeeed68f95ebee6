#pragma once

// The run-lookup directory a fresh build gives from every run of a table read
// back: what a checkpoint's grown directory must equal.

#include <gtest/gtest.h>

#include <vector>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core::testing {

inline LookupEntries entries_read_back(const TableEngine& table) {
    std::vector<RunId> runs;
    for (const RunRef& ref : table.files().run_refs) runs.push_back(ref.run_id);
    auto built = RunLookupDirectory::build_from_runs(runs, [&](RunId run_id) -> Result<RowVersionEnvelopes> {
        auto run = open_table_run(table, run_id);
        if (!run) return fail(std::move(run.error()));
        auto summaries = row_id_summary(*run);
        if (!summaries) return fail(std::move(summaries.error()));
        RowVersionEnvelopes envelopes;
        for (const auto& [row_id, s] : *summaries) {
            envelopes.emplace(row_id, VersionEnvelope{s.min_epoch, s.max_epoch, s.min_hlc, s.max_hlc, s.any_without_hlc});
        }
        return envelopes;
    });
    EXPECT_TRUE(built.has_value()) << built.error().message();
    return built ? built->entries() : LookupEntries{};
}

}  // namespace rerazuder::core::testing

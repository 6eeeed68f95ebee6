/*
 * Splits the clean-up in two: construction walks the tree and records what it finds, and
 * `finish()` reports the walk's error or does the removal.
 */
#include "core/src/open/open_sweep.h"

#include <string>
#include <utility>
#include <vector>

#include "core/src/open/storage_housekeeping.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

// Members are initialised in declaration order, and the walk fills `found_` and `swept_` from
// `root_`, so `walked_` must stay declared last.
OpenSweep::OpenSweep(std::shared_ptr<const DurableDir> root)
    : root_(std::move(root)),
      swept_(std::make_unique<SweptDirs>(root_->path, std::vector<std::string>{std::string(kGlobalIndexDirName),
                                                                              std::string(kResultCacheDirName),
                                                                              std::string(kRunsDirName),
                                                                              std::string(kTxnDirName),
                                                                              std::string(kTablesDirName)})),
      found_(std::make_unique<SurveyedTemporaries>()),
      walked_(survey_stale_publish_temporaries_in_tree(*root_, *found_, swept_.get())) {}

Result<void> OpenSweep::finish() {
    // A failed walk returns before anything is removed. Its error is moved out here, so `finish()`
    // is good for one call.
    if (!walked_) return fail(Error::io(std::move(walked_.error())));
    auto removed = found_->remove();
    if (!removed) return fail(Error::io(std::move(removed.error())));
    return {};
}

}  // namespace rerazuder::core

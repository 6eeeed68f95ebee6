#include "core/src/open/open_sweep.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/src/open/storage_housekeeping.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

OpenSweep::OpenSweep(std::shared_ptr<const DurableDir> root)
    : root_(std::move(root)),
      swept_(std::make_unique<SweptDirs>(root_->path, std::vector<std::string>{std::string(kGlobalIndexDirName),
                                                                              std::string(kResultCacheDirName),
                                                                              std::string(kRunsDirName),
                                                                              std::string(kTxnDirName),
                                                                              std::string(kTablesDirName)})),
      found_(std::make_unique<SurveyedTemporaries>()) {
    const DurableDir* root_dir = root_.get();
    SweptDirs* swept = swept_.get();
    SurveyedTemporaries* found = found_.get();
    const std::atomic<bool>* stop = &stop_;
    try {
        walk_ = std::async(std::launch::async, [root_dir, swept, found, stop] {
            return survey_stale_publish_temporaries_in_tree(*root_dir, *found, swept, stop);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the walk runs here instead.
        walked_ = survey_stale_publish_temporaries_in_tree(*root_dir, *found, swept);
    }
}

OpenSweep::~OpenSweep() {
    stop_.store(true, std::memory_order_relaxed);
    wait();
}

void OpenSweep::wait() {
    if (!walked_) walked_ = walk_.get();
}

Result<void> OpenSweep::finish() {
    wait();
    if (!*walked_) return fail(Error::io(std::move(walked_->error())));
    auto removed = found_->remove();
    if (!removed) return fail(Error::io(std::move(removed.error())));
    return {};
}

}  // namespace rerazuder::core

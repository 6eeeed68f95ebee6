#pragma once

// The publications of one change that replaces several files, made in one
// round instead of one after another. While a PublicationRound is open on a
// thread, publish_atomic only writes its temporary and hands it to the
// round (reporting success, and `published` set, once it is in the round),
// and remove_durable_file only notes its removal. publish() then flushes
// every temporary side by side, renames each onto its target and makes the
// noted removals in the order they were handed in, and flushes every
// directory involved once, side by side: three waits on the device for any
// number of files, where one after another costs two each.
//
// Only for a change a durable record (a log commit) already names, whose
// readers after a crash take any prefix of the renames, in order: a
// journaling file system commits the renames in the order they were made,
// so a later one is never kept without an earlier one. Nothing in this
// process may read the files from disk between the staging and publish().

#include <functional>
#include <optional>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/staged_file.h"

namespace rerazuder::core {

class PublicationRound {
public:
    PublicationRound();
    // Ends the round; temporaries never published are removed and noted
    // removals are not made (the change failed, and whatever the durable
    // record names is recovered from it).
    ~PublicationRound();
    PublicationRound(const PublicationRound&) = delete;
    PublicationRound& operator=(const PublicationRound&) = delete;

    // Ends the round and makes its publications, as above. The first
    // failure is returned: a failed flush of a temporary before anything is
    // renamed (every temporary removed), a failed rename or removal with
    // the earlier ones made, a failed directory flush once every flush ran.
    [[nodiscard]] DurableResult<void> publish();

    // For the durable-file layer: the round open on this thread, if any.
    static PublicationRound* open_on_this_thread();
    void stage(StagedFile file);
    void remove_later(std::function<DurableResult<void>()> removal);

private:
    struct Step {
        std::optional<StagedFile> file;
        std::function<DurableResult<void>()> removal;
    };
    void end();

    PublicationRound* outer_;
    bool open_ = true;
    std::vector<Step> steps_;
};

}  // namespace rerazuder::core

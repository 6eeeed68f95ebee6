#pragma once

// What the database does with its tables' publications: every commit a
// table publishes is recorded, per table only its newest epoch, and whoever
// waits for news is woken. The receiving end is the database's background
// worker, which looks at each table named again; it takes the record whole,
// so however many commits arrive before it looks, the record stays one
// entry per table. Closed when the database goes, which ends the wait.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/src/table/commit_sink.h"

namespace rerazuder::core {

class CommitNotifications final : public CommitNotifier {
public:
    // Called by a table after its epoch is published; never blocks on the
    // receiver. After close it records nothing.
    void epoch_published(uint64_t table_id, uint64_t epoch) override;

    // Blocks until a publication no earlier call collected is recorded, then
    // takes every one: table id to the newest epoch it published. Empty only
    // once the record is closed and holds nothing more.
    std::map<uint64_t, uint64_t> next_published();

    // Wakes every waiter for good; what was recorded can still be taken.
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint64_t, uint64_t> pending_;
    bool closed_ = false;
};

}  // namespace rerazuder::core

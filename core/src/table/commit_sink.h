#pragma once

// Where a table's own staged writes are committed: through the database's
// shared log and commit machinery, through the table's own log writer, or
// nowhere (a copy of a table that owned its log cannot write).

#include <memory>
#include <mutex>
#include <variant>

#include "core/src/wal/commit_services.h"
#include "core/src/wal/segment_writer.h"

namespace rerazuder::core {

class TableIndexMaintenance;

// Told once a commit's epoch is published, so the database's background
// worker can look at the table again. The database provides it.
class CommitNotifier {
public:
    virtual ~CommitNotifier() = default;
    virtual void epoch_published(uint64_t table_id, uint64_t epoch) = 0;
};

// What a table committing through the database's log holds: the
// database's one set of commit services, shared by every table, with what
// the database tells a table's commit: whom to notify and how its indexes
// are maintained.
struct TableCommitServices {
    std::shared_ptr<CommitServices> commit;
    std::shared_ptr<CommitNotifier> notifier;
    std::shared_ptr<const TableIndexMaintenance> indexes;
};

class CommitSink {
public:
    // Detached.
    CommitSink() = default;
    static CommitSink shared(std::shared_ptr<const TableCommitServices> services);
    // The table's own log, one segment written through `writer`.
    static CommitSink private_log(SegmentWriter writer);

    // A copy shares a shared sink's handles; the copy of a private sink is
    // detached, since one log file has one writer.
    CommitSink(const CommitSink& other);
    CommitSink& operator=(const CommitSink& other);
    CommitSink(CommitSink&&) noexcept = default;
    CommitSink& operator=(CommitSink&&) noexcept = default;
    ~CommitSink() = default;

    bool is_detached() const { return std::holds_alternative<std::monostate>(sink_); }
    // Null unless the sink is of that kind.
    const TableCommitServices* shared_services() const;
    SegmentWriter* private_writer() const;

private:
    std::variant<std::monostate, std::shared_ptr<const TableCommitServices>, std::unique_ptr<SegmentWriter>> sink_;
};

}  // namespace rerazuder::core

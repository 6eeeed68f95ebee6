/*
 * Builds and copies the handle a table commits through, a variant whose empty alternative means
 * detached.
 */
#include "core/src/table/commit_sink.h"

#include <utility>

namespace rerazuder::core {

CommitSink CommitSink::shared(std::shared_ptr<const TableCommitServices> services) {
    CommitSink sink;
    sink.sink_ = std::move(services);
    return sink;
}

CommitSink CommitSink::private_log(SegmentWriter writer) {
    CommitSink sink;
    sink.sink_ = std::make_unique<SegmentWriter>(std::move(writer));
    return sink;
}

// A private source matches nothing here, so the new sink keeps the default empty alternative.
CommitSink::CommitSink(const CommitSink& other) {
    if (const auto* services = std::get_if<std::shared_ptr<const TableCommitServices>>(&other.sink_)) {
        sink_ = *services;
    }
}

CommitSink& CommitSink::operator=(const CommitSink& other) {
    // Going through a temporary gives assignment the copy constructor's rule: a private source
    // leaves the target detached. The self-test keeps a private sink from losing its own writer.
    if (this != &other) *this = CommitSink(other);
    return *this;
}

const TableCommitServices* CommitSink::shared_services() const {
    const auto* services = std::get_if<std::shared_ptr<const TableCommitServices>>(&sink_);
    return services != nullptr ? services->get() : nullptr;
}

SegmentWriter* CommitSink::private_writer() const {
    const auto* writer = std::get_if<std::unique_ptr<SegmentWriter>>(&sink_);
    return writer != nullptr ? writer->get() : nullptr;
}

}  // namespace rerazuder::core

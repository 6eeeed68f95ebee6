#pragma once

// The view a table publishes for readers that take no lock: a frozen copy of
// its state and its visible epoch when the view was built. A publisher
// replaces the view whole; a reader that loaded one keeps it for as long as
// it holds it, whatever is published later.

#include <atomic>
#include <cstdint>
#include <memory>

namespace rerazuder::core {

class TableEngine;

struct TableReadView {
    // Frozen when the view was built; its own view slot is empty.
    std::shared_ptr<const TableEngine> state;
    std::uint64_t visible_epoch = 0;
};

// Where a table keeps its current view. Copies of a table's state share
// their table's slot; a snapshot has a slot of its own.
class ReadViewSlot {
public:
    ReadViewSlot() = default;
    explicit ReadViewSlot(std::shared_ptr<const TableReadView> view) : view_(std::move(view)) {}

    // None before the first publication.
    std::shared_ptr<const TableReadView> load() const { return view_.load(); }
    // Under the table's lock: a new view also lets go of the reader state
    // built on the one before.
    void publish(std::shared_ptr<const TableReadView> view) {
        view_.store(std::move(view));
        reader_.reset();
    }

    // The read-only state readers of the current view share, kept under the
    // table's lock so that readers of an unchanged table build it once; none
    // until one is kept, and again after each publication. It never holds
    // this slot, so keeping it makes no cycle.
    const std::shared_ptr<const TableEngine>& reader() const { return reader_; }
    void keep_reader(std::shared_ptr<const TableEngine> reader) { reader_ = std::move(reader); }

private:
    std::atomic<std::shared_ptr<const TableReadView>> view_;
    std::shared_ptr<const TableEngine> reader_;
};

}  // namespace rerazuder::core

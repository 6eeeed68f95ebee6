#include "core/src/guards/lifecycle_cell.h"

#include <limits>

#include <fmt/format.h>

namespace rerazuder::core {

InflightGuard& InflightGuard::operator=(InflightGuard&& other) noexcept {
    if (this != &other) {
        release();
        cell_ = std::move(other.cell_);
    }
    return *this;
}

void InflightGuard::release() {
    if (!cell_) {
        return;
    }
    std::uint64_t before;
    {
        std::lock_guard lock(cell_->mu);
        before = cell_->in_flight;
        cell_->in_flight = before == 0 ? 0 : before - 1;
    }
    // Woken after unlocking; a count already at 0 still wakes, so a closer
    // never waits on a count that cannot fall further.
    if (before <= 1) {
        cell_->idle.notify_all();
    }
    cell_.reset();
}

Result<InflightGuard> begin_operation(const std::shared_ptr<LifecycleCell>& cell) {
    std::lock_guard lock(cell->mu);
    if (cell->state != LifecycleState::Open) {
        return fail(Error::conflict(fmt::format("database core is not open (lifecycle state: {})",
                                                display(cell->state))));
    }
    if (cell->in_flight == std::numeric_limits<std::uint64_t>::max()) {
        return fail(Error::full("operation counter exhausted"));
    }
    ++cell->in_flight;
    return InflightGuard(cell);
}

void mark_open(LifecycleCell& cell) {
    std::lock_guard lock(cell.mu);
    if (cell.state == LifecycleState::Opening) {
        cell.state = LifecycleState::Open;
    }
}

void poison_lifecycle(LifecycleCell& cell) {
    {
        std::lock_guard lock(cell.mu);
        cell.state = LifecycleState::Poisoned;
    }
    cell.idle.notify_all();
}

LifecycleState lifecycle_state(LifecycleCell& cell) {
    std::lock_guard lock(cell.mu);
    return cell.state;
}

}  // namespace rerazuder::core

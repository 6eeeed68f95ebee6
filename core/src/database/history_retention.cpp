#include "core/src/database/history_retention.h"

#include <span>

#include <fmt/format.h>

#include "core/src/durable_file/publish.h"

namespace rerazuder::core {

std::string history_retention_text(std::uint64_t retention, std::uint64_t floor) {
    return fmt::format("{} {}\n", retention, floor);
}

std::uint64_t history_retention_epochs(const DatabaseCore& core) { return core.epoch_pins()->retention(); }

std::uint64_t earliest_retained_epoch(const DatabaseCore& core) {
    return core.epoch_pins()->earliest_retained(core.data_version());
}

Result<void> set_history_retention(const DatabaseCore& core, std::uint64_t retention) {
    std::lock_guard metadata(core.metadata_mutex());
    EpochPins& pins = *core.epoch_pins();
    const std::uint64_t visible = core.data_version();
    const std::uint64_t old_retention = pins.retention();
    const std::uint64_t floor = old_retention != 0 && retention != 0
                                    ? earliest_retained_epoch(visible, old_retention, pins.floor())
                                    : visible;
    const std::string text = history_retention_text(retention, floor);
    bool published = false;
    auto outcome = publish_atomic(core.root(), kHistoryRetentionPath,
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  published);
    if (published) pins.set_window(retention, floor);
    if (outcome) return {};
    if (!published) return fail(Error::io(std::move(outcome.error())));
    return fail(Error::commit_outcome_unknown(
        visible, fmt::format("history-retention publication was not durable: {}", Error::io(outcome.error()).message())));
}

}  // namespace rerazuder::core

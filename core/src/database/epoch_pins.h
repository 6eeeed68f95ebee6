#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/src/table/table_indexes.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

// The epochs readers still need: live snapshot pins and the history-retention
// window (retention in epochs, and the floor no epoch below which is
// readable). Shared by the core and every table engine of it. One lock, a
// leaf, guards all of it: cleanup must never see a new retention with an old
// floor, nor miss a pin taken at the epoch it judged.
class EpochPins {
public:
    EpochPins(std::uint64_t retention, std::uint64_t floor) : retention_(retention), floor_(floor) {}

    void pin(std::uint64_t epoch);
    // Removes one pin; an epoch that is not pinned is left alone.
    void unpin(std::uint64_t epoch);
    // Pins the visible epoch read under the pin lock and returns it. Cleanup
    // reads the visible epoch under the same lock (history_horizon), so it
    // either sees this pin or judged at an epoch no later than the pinned one.
    std::uint64_t pin_visible(const CommitVisibility& visibility);

    std::optional<std::uint64_t> oldest_pinned() const;
    // Live pins of `epoch`.
    std::uint64_t pins_of(std::uint64_t epoch) const;
    // Every pinned epoch, ascending.
    std::vector<std::uint64_t> pinned_epochs() const;

    std::uint64_t retention() const;
    std::uint64_t floor() const;
    // The first epoch readable at `visible` under the current window.
    std::uint64_t earliest_retained(std::uint64_t visible) const;
    // Written only by the history-retention change, under the core's
    // metadata mutex.
    void set_window(std::uint64_t retention, std::uint64_t floor);

    // The oldest epoch whose row versions history cleanup must keep: the
    // older of the oldest pin and the earliest retained epoch at the visible
    // epoch read now.
    std::uint64_t history_horizon(const CommitVisibility& visibility) const;

private:
    struct Pinned {
        std::uint64_t epoch = 0;
        std::uint64_t count = 0;  // never 0
    };
    // The pinned epochs ascending, each with its count. Readers pin the
    // newest epoch, so a pin mostly lands at the end and no entry is made
    // or freed once the room is there.
    std::vector<Pinned>::iterator find_pinned(std::uint64_t epoch);
    std::vector<Pinned>::const_iterator find_pinned(std::uint64_t epoch) const;
    void add_pin(std::uint64_t epoch);

    mutable std::mutex mu_;
    std::vector<Pinned> pins_;
    std::uint64_t retention_;
    std::uint64_t floor_;
};

// With visible epoch V, retention R and floor F: V when R is 0, otherwise the
// larger of F and V - R (saturating at 0).
std::uint64_t earliest_retained_epoch(std::uint64_t visible, std::uint64_t retention, std::uint64_t floor);

// The database's epoch pins and history-retention window as the index
// rebuild asks for them.

std::shared_ptr<const HeldEpochs> held_epochs_of(std::shared_ptr<const EpochPins> pins);

}  // namespace rerazuder::core

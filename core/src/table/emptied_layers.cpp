#include "core/src/table/emptied_layers.h"

#include <memory>
#include <system_error>
#include <utility>

#include "core/src/saturating.h"

namespace rerazuder::core {

EmptiedLayers::~EmptiedLayers() { wait(); }

void EmptiedLayers::release(Memtable memtable, MutableRun run) {
    if (saturating_add_u64(memtable_len(memtable), mutable_run_len(run)) < kVersionsFreedApart) return;
    wait();
    struct Layers {
        Memtable memtable;
        MutableRun run;
    };
    auto layers = std::make_unique<Layers>(Layers{std::move(memtable), std::move(run)});
    try {
        freeing_ = std::thread([held = std::move(layers)]() mutable { held.reset(); });
    } catch (const std::system_error&) {
        // No thread to be had: the layers go here, with the call.
    }
}

void EmptiedLayers::wait() {
    if (freeing_.joinable()) freeing_.join();
}

}  // namespace rerazuder::core

#pragma once

// The in-memory layers a flush has written out, freed on a thread of their
// own. A large load's versions cost a free or two each (their cells and
// their bytes), and handed over here that teardown overlaps the rest of the
// checkpoint instead of lengthening it. What is handed over is the flushing
// state's own: copies of the state share only frozen layers, which stay
// alive while any copy holds them, so nothing reads the versions freed.

#include <cstdint>
#include <thread>

#include "core/src/memtable/memtable.h"
#include "core/src/table/mutable_run.h"

namespace rerazuder::core {

// Below this many versions the layers are freed at once: a thread would cost
// more than the frees it takes off the caller's path.
inline constexpr uint64_t kVersionsFreedApart = 16'384;

class EmptiedLayers {
public:
    EmptiedLayers() = default;
    EmptiedLayers(const EmptiedLayers&) = delete;
    EmptiedLayers& operator=(const EmptiedLayers&) = delete;
    // Waits until everything handed over is freed.
    ~EmptiedLayers();

    // Takes the layers to free them; layers of fewer than kVersionsFreedApart
    // versions, or any when no thread can be started, are freed before the
    // call returns.
    void release(Memtable memtable, MutableRun run);

    // Returns once everything handed over is freed.
    void wait();

private:
    std::thread freeing_;
};

}  // namespace rerazuder::core

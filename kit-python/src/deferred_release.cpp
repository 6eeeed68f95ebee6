#include "kit-python/src/deferred_release.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace rerazuder::kitpy {
namespace {

struct ReleasePool {
    std::mutex mutex;
    std::vector<PyObject*> queued;
    // Lets the common case, an empty pool, skip the mutex on every call.
    std::atomic<bool> pending{false};
};

// Never destroyed: worker threads may still queue while the process exits.
ReleasePool& pool() {
    static auto* instance = new ReleasePool;
    return *instance;
}

}  // namespace

void release_when_gil_held(PyObject* object) {
    ReleasePool& p = pool();
    std::lock_guard lock(p.mutex);
    p.queued.push_back(object);
    p.pending.store(true, std::memory_order_release);
}

void release_deferred() {
    ReleasePool& p = pool();
    if (!p.pending.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<PyObject*> taken;
    {
        std::lock_guard lock(p.mutex);
        taken.swap(p.queued);
        p.pending.store(false, std::memory_order_release);
    }
    // Outside the mutex: a release may run Python code that queues more.
    for (PyObject* object : taken) {
        Py_DECREF(object);
    }
}

}  // namespace rerazuder::kitpy

/*
 * Keeps one process-wide observer in an atomic pointer, null at first; a step reported while it is
 * null does nothing.
 */
#include "core/src/durable_file/publish_steps.h"

#include <atomic>

namespace rerazuder::core {
namespace {

std::atomic<PublishStepObserver> g_observer{nullptr};

}  // namespace

void set_publish_step_observer(PublishStepObserver observer) {
    g_observer.store(observer, std::memory_order_release);
}

void observe_publish_step(PublishStep step) {
    if (PublishStepObserver observer = g_observer.load(std::memory_order_acquire)) observer(step);
}

}  // namespace rerazuder::core

#pragma once

// Observation points inside a publication, for crash tests: a test process
// installs an observer that ends the process at one step and checks what a
// later open finds on disk. Nothing in the engine installs one.

namespace rerazuder::core {

enum class PublishStep {
    TemporaryWritten,   // content written, not yet flushed
    TemporaryFlushed,   // content flushed, not yet renamed
    Renamed,            // renamed over the target, directory not yet flushed
    DirectoryFlushed,   // the rename is durable
};

using PublishStepObserver = void (*)(PublishStep);

// Installs `observer` for every later publication in the process; nullptr
// removes it.
void set_publish_step_observer(PublishStepObserver observer);

// Called by the publication at each step; runs the installed observer, if any.
void observe_publish_step(PublishStep step);

}  // namespace rerazuder::core

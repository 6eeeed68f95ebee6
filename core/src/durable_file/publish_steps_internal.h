#pragma once

#include "core/src/durable_file/publish_steps.h"

namespace rerazuder::core {

// Called by the publication at each step; runs the installed observer, if any.
void observe_publish_step(PublishStep step);

}  // namespace rerazuder::core

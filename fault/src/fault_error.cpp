#include "fault/src/fault_error.h"

#include <fmt/format.h>

namespace rerazuder::fault {

std::string FaultError::display() const { return fmt::format("injected fault at `{}`", point); }

}  // namespace rerazuder::fault

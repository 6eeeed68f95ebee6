#include "fault/src/fault_registry.h"

namespace rerazuder::fault {

FaultRegistry& FaultRegistry::instance() {
    // Never destroyed: points may be reached from threads still running at exit.
    static FaultRegistry* registry = new FaultRegistry();
    return *registry;
}

std::shared_ptr<FaultBarrier> FaultRegistry::barrier(const std::string& name) {
    std::lock_guard lock(barriers_mu);
    auto& slot = barriers[name];
    if (!slot) {
        slot = std::make_shared<FaultBarrier>();
    }
    return slot;
}

}  // namespace rerazuder::fault

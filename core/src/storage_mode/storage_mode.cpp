#include "core/src/storage_mode/storage_mode.h"

#include <fmt/format.h>

namespace rerazuder::core {

std::string_view storage_mode_name(const StorageMode& mode) {
    switch (mode.index()) {
        case 0: return "standalone";
        case 1: return "server-owned standalone";
        default: return "cluster replica";
    }
}

std::string storage_mode_debug(const StorageMode& mode) {
    if (const auto* replica = std::get_if<ClusterReplicaMode>(&mode)) {
        return fmt::format("ClusterReplica {{ cluster_id: {}, node_id: {}, database_id: {} }}",
                           replica->cluster_id.debug(), replica->node_id.debug(),
                           replica->database_id.debug());
    }
    return mode.index() == 0 ? "Standalone" : "ServerOwnedStandalone";
}

}  // namespace rerazuder::core

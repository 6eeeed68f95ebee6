#pragma once

// How a database directory is owned; recorded once in _meta/storage-mode and
// never converted in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "types/src/hlc/cluster_ids.h"

namespace rerazuder::core {

struct StandaloneMode {
    friend bool operator==(const StandaloneMode&, const StandaloneMode&) = default;
};
struct ServerOwnedStandaloneMode {
    friend bool operator==(const ServerOwnedStandaloneMode&, const ServerOwnedStandaloneMode&) = default;
};
struct ClusterReplicaMode {
    types::ClusterId cluster_id;
    types::NodeId node_id;
    types::DatabaseId database_id;
    friend bool operator==(const ClusterReplicaMode&, const ClusterReplicaMode&) = default;
};

// The alternative's index is the tag byte of the marker file.
using StorageMode = std::variant<StandaloneMode, ServerOwnedStandaloneMode, ClusterReplicaMode>;

// "standalone", "server-owned standalone", "cluster replica".
std::string_view storage_mode_name(const StorageMode& mode);
// "Standalone", "ServerOwnedStandalone", or "ClusterReplica { cluster_id:
// ClusterId(..), node_id: NodeId(..), database_id: DatabaseId(..) }".
std::string storage_mode_debug(const StorageMode& mode);

}  // namespace rerazuder::core

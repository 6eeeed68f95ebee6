#include "core/src/durable_file/entry_listing.h"

namespace rerazuder::core {

DurableResult<std::vector<platform::fs::DirectoryEntry>> list_durable_dir_entries(const DurableDir& dir) {
    return platform::fs::read_directory_entries(dir.handle.get());
}

}  // namespace rerazuder::core

#include "core/src/wal/durable_file_exists.h"

#include "core/src/durable_file/reading.h"

namespace rerazuder::core {

DurableResult<bool> durable_file_exists(const DurableDir& root, std::string_view rel) {
    auto exists = durable_path_exists(root, rel);
    if (!exists && exists.error().kind() == platform::IoErrorKind::NotFound) return false;
    return exists;
}

}  // namespace rerazuder::core

#include "core/src/open/attached_open.h"

#include "core/src/open/open_front_ends.h"

namespace rerazuder::core {

Result<std::shared_ptr<Database>> open_attached_database(const std::string& path) {
    return open_database_at(path, RootAccess{});
}

}  // namespace rerazuder::core

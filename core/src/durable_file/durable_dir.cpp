#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

DurableResult<DurableDir> DurableDir::duplicate() const {
    auto fd = handle.duplicate();
    if (!fd) return tl::unexpected(fd.error());
    return DurableDir{path, std::move(*fd), sync};
}

DurableResult<platform::fs::FileIdentity> DurableDir::identity() const {
    auto status = platform::fs::status_of(handle.get());
    if (!status) return tl::unexpected(status.error());
    return status->identity;
}

}  // namespace rerazuder::core

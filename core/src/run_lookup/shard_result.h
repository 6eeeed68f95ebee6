#pragma once

// Shard reading and writing report I/O errors (kinds InvalidData,
// UnexpectedEof, NotFound and the system's own); the caller decides what an
// engine error they become.

#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

template <class T>
using ShardResult = tl::expected<T, platform::IoError>;

inline tl::unexpected<platform::IoError> shard_error(platform::IoErrorKind kind, const char* text) {
    return tl::unexpected(platform::IoError::with_kind(kind, text));
}

}  // namespace rerazuder::core

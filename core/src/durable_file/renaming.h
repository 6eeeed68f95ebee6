#pragma once

// Renames that never replace, and the replacing rename, made durable by
// flushing the directories involved.

#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Both paths under one root, all ancestors held across the call. Fails with
// AlreadyExists when `to` exists.
DurableResult<void> rename_durable(const DurableDir& root, std::string_view from,
                                   std::string_view to);
// From a path under root `a` to a path under root `b`; `published` is set once
// the rename has succeeded.
DurableResult<void> rename_between_roots(const DurableDir& a, std::string_view from,
                                         const DurableDir& b, std::string_view to,
                                         bool& published);

// At absolute paths.
DurableResult<void> rename_no_replace(const std::string& from, const std::string& to);
DurableResult<void> rename_replace(const std::string& from, const std::string& to);

}  // namespace rerazuder::core

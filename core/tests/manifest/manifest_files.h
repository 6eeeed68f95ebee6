#pragma once

// The manifest of a table directory a test names by path: the directory is
// opened as a root and the manifest read beneath its handle, as the engine's
// readers read it.

#include <optional>
#include <string>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/manifest/manifest.h"

namespace rerazuder::core::testing {

inline Result<Manifest> load_manifest_at(const std::string& table_dir, std::optional<KeyView> key) {
    auto dir = open_durable_root(table_dir);
    if (!dir) return fail(Error::io(std::move(dir.error())));
    return Manifest::load_in(*dir, key);
}

}  // namespace rerazuder::core::testing

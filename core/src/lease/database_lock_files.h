#pragma once

// The two lock files that keep other processes away from an open root: the
// sibling lock file beside the root, taken before the root is touched (so
// two processes cannot both create or open it), and `_meta/.lock` inside it
// (lock_meta_file, open_lease.h). Both hold an exclusive lock over the whole
// file for as long as the lease lives; the system drops the locks when the
// handles close or the process ends, so a crash leaves nothing to clean up.
// The files carry no content and stay on disk.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/lease/canonical_root.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// ".rerazuder-{16 lowercase hex digits}.lock": SipHash-1-3 with zero keys
// over the canonical root path's names (separators and "." components left
// out), each as its byte length (8 bytes, little-endian) and its bytes, then
// the names' total byte count (8 bytes, little-endian). It
// depends on the canonical path alone, so every process computes the same
// file for one root and different files for different roots.
std::string sibling_lock_file_name(std::string_view canonical_root_path);

// Opens (creating it when missing) and locks the sibling lock file in the
// root's lock directory. Io when it cannot be opened; DatabaseLocked naming
// `root_as_given` with the lock error's text when it is held.
Result<platform::fs::UniqueFd> take_sibling_lock(const CanonicalRoot& root,
                                                 const std::string& root_as_given,
                                                 std::uint32_t timeout_ms);

}  // namespace rerazuder::core

#pragma once

#include <cstddef>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// True for a name of the form ".{target}.tmp-{pid}-{16 lower-case hex}".
bool is_publish_temporary_name(std::string_view name);

// Removes the temporary files that publications interrupted by a crash left
// in the directory `rel_dir` under the root (the root itself when empty); run
// at open, while no publication of this database is in flight. Returns how
// many were removed. A missing directory has none.
DurableResult<std::size_t> remove_stale_publish_temporaries(const DurableDir& root,
                                                            std::string_view rel_dir);
// The same in `rel_dir` and every real directory beneath it (links are not
// followed): the sweep an open runs over the whole root once it holds the
// root's lock, before it publishes anything.
DurableResult<std::size_t> remove_stale_publish_temporaries_in_tree(const DurableDir& root,
                                                                    std::string_view rel_dir);

}  // namespace rerazuder::core

#pragma once

// The components table recovery consults that are built elsewhere: the
// reader of a table's global index file (by default the file's own reader)
// and the external tables (by default their "not available" stand-in); and
// the runs whose digests this open has verified, which the mount shares so
// that each run file is read in full once per open; and the logged rows the
// planning checked, which the replay takes instead of decoding them again.

#include <memory>

#include "core/src/durable_file/swept_dirs.h"
#include "core/src/recovery/recovered_puts.h"
#include "core/src/recovery/external_table_recovery.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/mount_prefetch.h"
#include "core/src/table/table_recovery.h"

namespace rerazuder::core {

struct TableRecoveryServices {
    std::shared_ptr<const GlobalIndexCheck> global_index = global_index_file_check();
    std::shared_ptr<const ExternalTableRecovery> external_tables = unavailable_external_table_recovery();
    std::shared_ptr<ValidatedRuns> validated_runs = std::make_shared<ValidatedRuns>();
    // None: the planning reads nothing ahead for the mount.
    std::shared_ptr<MountPrefetch> prefetch;
    // The tables' `_runs` as the open's sweep opened and listed them, taken
    // by the planning (with a prefetch) in place of opening them, and handed
    // on with the listing to the mount, which need not list them again.
    SweptDirs* swept = nullptr;
    // Shared by the planning, which keeps the rows it checked, and the
    // replay, which takes them; none: each decodes for itself.
    std::shared_ptr<RecoveredPuts> recovered_puts;
};

}  // namespace rerazuder::core

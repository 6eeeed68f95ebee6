#pragma once

// The reader side of an encrypted run: the descriptor, the metadata MAC, the
// run's page cipher, and the page statistics put back from their envelope.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/encryption/run_encryption.h"
#include "core/src/error.h"
#include "core/src/sorted_run/run_records.h"

namespace rerazuder::core {

// All encrypted-run steps of the open, in order; nothing for an unencrypted
// run opened without a KEK.
Result<std::optional<OpenedRunEncryption>> open_run_encryption_for(int fd, const RunHeader& header,
                                                                    ColumnDirectory& directory,
                                                                    std::optional<KeyView> kek);

}  // namespace rerazuder::core

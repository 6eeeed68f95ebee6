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

Result<std::vector<uint8_t>> read_encryption_descriptor(int fd, uint64_t descriptor_offset);
Result<void> verify_run_metadata_mac(int fd, const RunHeader& header, const ColumnDirectory& directory, KeyView kek,
                                     std::span<const uint8_t> descriptor);
Result<OpenedRunEncryption> open_encryption_descriptor(KeyView kek, std::span<const uint8_t> descriptor);
Result<void> read_page_stats_envelope(int fd, const RunHeader& header, const OpenedRunEncryption& encryption,
                                      ColumnDirectory& directory);

// All encrypted-run steps of the open, in order; nothing for an unencrypted
// run opened without a KEK.
Result<std::optional<OpenedRunEncryption>> open_run_encryption_for(int fd, const RunHeader& header,
                                                                    ColumnDirectory& directory,
                                                                    std::optional<KeyView> kek);

}  // namespace rerazuder::core

#pragma once

// The records of a sorted run file in the binary record encoding: the
// 160-byte header, the column directory of page headers and page statistics,
// and the plaintext of the encrypted page-stats envelope.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/sorted_run/run_format.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

struct RunHeader {
    std::array<uint8_t, 8> magic = kRunMagic;
    uint16_t version = kRunVersion;
    uint16_t revision = kRunRevision;
    RunId run_id = 0;
    std::array<uint8_t, 32> content_hash{};
    uint64_t schema_id = 0;
    uint64_t epoch_created = 0;
    uint8_t level = 0;
    uint8_t flags = 0;
    uint16_t row_id_column = kRowIdColumn;
    uint64_t row_count = 0;
    uint64_t min_row_id = 0;
    uint64_t max_row_id = 0;
    uint64_t column_count = 0;
    uint64_t directory_offset = 0;
    uint64_t row_id_index_offset = 0;
    uint64_t descriptor_offset = 0;
    uint64_t footer_offset = 0;
    uint64_t stats_envelope_offset = 0;
    uint64_t stats_envelope_len = 0;

    bool operator==(const RunHeader&) const = default;
};

struct ColumnPageHeader {
    uint16_t column_id = 0;
    uint16_t type_code = 0;
    uint8_t encoding = 0;
    uint8_t encrypted = 0;
    uint32_t page_count = 0;
    uint64_t region_offset = 0;
    uint64_t region_len = 0;
    std::vector<PageStat> pages;

    bool operator==(const ColumnPageHeader&) const = default;
};

using ColumnDirectory = std::vector<ColumnPageHeader>;

// One column's per-page (min, max) pairs in an encrypted run.
struct StatsEnvelopeEntry {
    uint16_t column_id = 0;
    std::vector<std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::vector<uint8_t>>>> pages;

    bool operator==(const StatsEnvelopeEntry&) const = default;
};

// Always exactly 160 bytes.
std::vector<uint8_t> encode_run_header(const RunHeader& header);
// Reads the first 160 bytes; what follows is left to the canonical-form check.
platform::CodecResult<RunHeader> decode_run_header(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_column_directory(const ColumnDirectory& directory);
// Bytes after the last entry are not examined.
platform::CodecResult<ColumnDirectory> decode_column_directory(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_stats_envelope(const std::vector<StatsEnvelopeEntry>& entries);
platform::CodecResult<std::vector<StatsEnvelopeEntry>> decode_stats_envelope(std::span<const uint8_t> bytes);

}  // namespace rerazuder::core

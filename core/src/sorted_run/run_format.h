#pragma once

// Fixed numbers of the sorted run file format (its layout is in
// docs/formats.md, "Sorted run"): magic, versions, region sizes, limits,
// flags, system columns, storage type codes; the run file's name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/type_id.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

using RunId = platform::uint128;

inline constexpr std::array<uint8_t, 8> kRunMagic{'T', 'E', 'R', 'V', 'A', 'R', 'U', 'N'};
inline constexpr uint16_t kRunVersion = 1;
inline constexpr uint16_t kRunRevision = 2;

inline constexpr uint64_t kRunHeaderRegion = 256;
inline constexpr uint64_t kRunHeaderEncodedLen = 160;
inline constexpr uint64_t kRunFooterLen = 48;
inline constexpr uint64_t kRunMacLen = 32;

inline constexpr uint64_t kMaxRowsPerPage = 65536;
inline constexpr uint64_t kMaxStoredPageLen = 67108896;
inline constexpr uint64_t kMaxColumnDirectoryLen = 67108864;
inline constexpr uint64_t kMaxRunColumns = 65535;
inline constexpr uint64_t kMaxDescriptorLen = 65536;
inline constexpr uint64_t kMaxStatsEnvelopeLen = 67108864;
// An encrypted column's page sequence is part of its nonce; 0xFFFF is the envelope's.
inline constexpr uint64_t kMaxEncryptedPagesPerColumn = 65535;
inline constexpr uint8_t kMaxColumnEncoding = 6;

inline constexpr uint8_t kRunFlagEncrypted = 0x01;
inline constexpr uint8_t kRunFlagUniqueRowIds = 0x04;
inline constexpr uint8_t kRunFlagDeferredEpoch = 0x08;
inline constexpr uint8_t kRunFlagsLimit = 16;

inline constexpr uint16_t kRowIdColumn = 0xFFFE;
inline constexpr uint16_t kEpochColumn = 0xFFFD;
inline constexpr uint16_t kDeletedColumn = 0xFFFC;
inline constexpr uint16_t kCommitHlcColumn = 0xFFFB;

inline bool is_system_column(uint16_t id) { return id >= kCommitHlcColumn && id <= kRowIdColumn; }

// Bool 1, Int64 8, Float64 9, Bytes 12, Embedding 13, every other type 0.
uint16_t storage_type_code(const TypeId& type);

// "r-{run id in decimal}.sr": the one writer of a run's file name.
std::string run_file_name(RunId run_id);
// The one reader: the run id a name claims, "r-", an optional "+", decimal
// digits (leading zeros allowed), ".sr"; nothing for any other name or a
// number beyond 128 bits. Such a name is the engine's own file only when
// run_file_name writes it back (canonical_run_file_id).
std::optional<RunId> parse_run_file_name(std::string_view name);
// The id of a name exactly as run_file_name writes it; nothing otherwise.
std::optional<RunId> canonical_run_file_id(std::string_view name);
std::string u128_decimal(RunId value);

}  // namespace rerazuder::core

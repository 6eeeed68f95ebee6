#pragma once

// One row a writable virtual-table module keeps in its connector state: its
// cells in the order the row holds them, each a 16-bit column id and a
// value. The state text is a JSON array of rows. A row is written as
// {"cells":[[id,value],...]} and read from that object or from the
// one-element array of its cells; a cell is always a two-element array.
// Neither reading nor writing checks that a column id occurs once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/values.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"
#include "platform/include/json.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

using ExternalRowCell = std::pair<std::uint16_t, core::Value>;

struct ExternalRowState {
    std::vector<ExternalRowCell> cells;

    friend bool operator==(const ExternalRowState&, const ExternalRowState&) = default;
};

// One row at the reader's position.
platform::json::ReadResult<ExternalRowState> json_read_external_row_state(platform::json::JsonTextReader& in);

// A whole text holding one row, followed only by white space.
tl::expected<ExternalRowState, std::string> read_external_row_state(std::string_view text);

// The state text: an array of rows, followed only by white space; strings
// must be valid UTF-8. Errors end with " at line L column C"; no row
// survives a failure.
tl::expected<std::vector<ExternalRowState>, std::string> parse_json_external_rows_bytes(
    std::span<const std::uint8_t> bytes);

// The state text of `rows` as one compact array, written into `sink`; the
// sink's first refusal ends the writing and is returned as it is.
[[nodiscard]] tl::expected<void, platform::IoError> write_external_row_states_json(
    std::span<const ExternalRowState> rows, platform::json::StateByteBuffer& sink);

// The encoded state of `rows`: written through a fresh StateByteBuffer, so a
// runaway state stops at its cap while it is written. A value its reader
// would refuse (a non-finite float, a decimal beyond the JSON range) fails
// before anything is written; a state past the cap fails with the "external
// table encoded state bytes" resource limit, requested being every byte
// offered; any other write failure is the schema error "encode external
// state: " and the writer's text. Either way nothing is returned but the
// error.
QueryResult<std::string> encode_external_row_states(std::span<const ExternalRowState> rows);

}  // namespace rerazuder::query

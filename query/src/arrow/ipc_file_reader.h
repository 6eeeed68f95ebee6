#pragma once

// The Arrow IPC file format reader (the layout: ipc_format.h), for the files
// the writer beside it writes: the footer's schema and every record batch
// its footer lists, in order. The bytes come from a file anyone could have
// changed, so nothing in them is trusted: every length, offset and count is
// checked against the bytes that hold it before it is used, every
// flatbuffer is verified before a field is read, and a file that does not
// hold exactly what its metadata claims is refused with an Arrow error.
//
// Types: those with an IPC form in the writer; dictionary encoding, body
// compression, big-endian files and other types are refused. Batches are
// copied out of the bytes into buffers of their own.

#include <cstdint>
#include <span>
#include <vector>

#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::arrow {

// Rows of one batch at most: the format's 32-bit offsets bound every
// variable-length column to this, and a column of the Null type, which has
// no buffers to bound it, is held to it too.
inline constexpr std::int64_t kIpcMaxBatchRows = 0x7FFF'FFFF;

struct IpcFile {
    SchemaRef schema;
    std::vector<RecordBatch> batches;
};

[[nodiscard]] QueryResult<IpcFile> read_ipc_file(std::span<const std::uint8_t> bytes);

}  // namespace rerazuder::query::arrow

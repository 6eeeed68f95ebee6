#pragma once

// The Arrow IPC file format writer (the layout: ipc_format.h): magic, the schema message, one record
// batch message per batch written, the end-of-stream marker, the footer and
// the closing magic. Metadata version 5, 64-byte alignment of metadata and
// body buffers, no body compression. Every byte goes through the caller's
// sink, so a sink that refuses a write stops the file there; the writer then
// reports the sink's text as an Arrow error and writes nothing more.
//
// A batch whose arrays start at an offset (a slice) is written as if it
// started at row 0: validity and boolean bitmaps are re-packed bit by bit,
// variable-length offsets are rebased, fixed-width values and list children
// are cut to the slice. The format has no array offset to carry it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::arrow {

// Where the file's bytes go. A refusal's text becomes the writer's error.
class IpcByteSink {
public:
    virtual ~IpcByteSink() = default;
    [[nodiscard]] virtual tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
};

class IpcFileWriter {
public:
    // Writes the magic and the schema message. Arrow errors: a field whose
    // type has no IPC form here, or the sink's refusal.
    [[nodiscard]] static QueryResult<IpcFileWriter> open(IpcByteSink& sink, SchemaRef schema);

    IpcFileWriter(IpcFileWriter&&) noexcept = default;
    IpcFileWriter& operator=(IpcFileWriter&&) noexcept = default;

    // One record batch message. The batch's schema must be the file's.
    [[nodiscard]] QueryResult<void> write(const RecordBatch& batch);
    // The end-of-stream marker, the footer, its length and the magic.
    [[nodiscard]] QueryResult<void> finish();

private:
    struct Block {
        std::int64_t offset = 0;
        std::int32_t metadata_length = 0;
        std::int64_t body_length = 0;
    };

    IpcFileWriter(IpcByteSink& sink, SchemaRef schema) : sink_(&sink), schema_(std::move(schema)) {}

    QueryResult<void> put(std::span<const std::uint8_t> bytes);
    QueryResult<void> put_zeros(std::size_t count);
    // Continuation marker, length, metadata and padding; returns the bytes
    // written.
    QueryResult<std::int32_t> put_message(std::span<const std::uint8_t> metadata);

    IpcByteSink* sink_;
    SchemaRef schema_;
    std::int64_t position_ = 0;
    std::vector<Block> blocks_;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace rerazuder::query::arrow

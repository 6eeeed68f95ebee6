#pragma once

// Creation of a new log segment file: created exclusively for reading and
// writing, handed to the log's segment writer (which writes and flushes the
// header), then the directory is flushed so that the new entry is durable
// before any record is appended.

#include <string>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/error.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {

// `make_writer(UniqueFd, const std::string& path)` returns Result<Writer>;
// it owns the descriptor from then on.
template <class MakeWriter>
auto create_segment_file(const std::string& path, MakeWriter&& make_writer)
    -> decltype(make_writer(platform::fs::UniqueFd{}, path)) {
    auto fd = platform::fs::open_file(path, platform::fs::FileOpen::CreateNewReadWrite);
    if (!fd) return fail(Error::io(fd.error()));
    auto writer = std::forward<MakeWriter>(make_writer)(std::move(*fd), path);
    if (!writer) return writer;
    auto flushed = sync_directory(parent_or_dot(path));
    if (!flushed) return fail(Error::io(flushed.error()));
    return writer;
}

}  // namespace rerazuder::core

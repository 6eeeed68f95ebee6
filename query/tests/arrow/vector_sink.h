#pragma once

// An IPC byte sink that keeps what it is given in memory: the reader's tests,
// its fuzz target and the seed writer make files with it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/arrow/ipc_file_writer.h"

namespace rerazuder::query::arrow {

class VectorSink final : public IpcByteSink {
public:
    tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::uint8_t> out;
};

}  // namespace rerazuder::query::arrow

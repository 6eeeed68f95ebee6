#pragma once

// Whole-file memory maps of run files: read-only for opened runs, writable
// for the mapped assembler. Unmapped when dropped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

class FileMap {
public:
    FileMap() = default;
    ~FileMap();
    FileMap(FileMap&& other) noexcept;
    FileMap& operator=(FileMap&& other) noexcept;
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;

    // The fault points "sorted_run.map.read" and "sorted_run.map.write" make
    // these fail as a system that cannot map would.
    static tl::expected<FileMap, platform::IoError> map_read(int fd, std::size_t len);
    static tl::expected<FileMap, platform::IoError> map_write(int fd, std::size_t len);

    bool mapped() const { return data_ != nullptr; }
    std::span<const uint8_t> bytes() const { return {data_, len_}; }
    std::span<uint8_t> writable() { return {data_, len_}; }

private:
    FileMap(uint8_t* data, std::size_t len) : data_(data), len_(len) {}

    uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
};

}  // namespace rerazuder::core

#pragma once

// Whole-file memory maps of run files: read-only for opened runs, writable
// for the mapped assembler. Unmapped when dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

// An opened run's read-only map, made at most once, by whichever thread
// first asks for it, or handed over already made. Mapping costs a system
// call, page faults and an unmap at close: a run no page read touches is
// never mapped. A map that could not be made is not tried again, so
// the run stays on positioned reads.
class OnceFileMap {
public:
    OnceFileMap();
    explicit OnceFileMap(FileMap made);

    // The map, made now if it was not yet; nullptr when it cannot be.
    const FileMap* get(int fd, std::size_t len) const;
    // The map if made, without making it.
    const FileMap* made() const { return cell_ ? cell_->ready.load(std::memory_order_acquire) : nullptr; }

private:
    struct Cell {
        std::once_flag once;
        FileMap map;
        std::atomic<const FileMap*> ready{nullptr};
    };
    std::unique_ptr<Cell> cell_;
};

}  // namespace rerazuder::core

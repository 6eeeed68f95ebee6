#include "core/src/sorted_run/file_map.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>

#include "core/src/fault_point_error.h"

namespace rerazuder::core {

FileMap::~FileMap() {
    if (data_) munmap(data_, len_);
}

FileMap::FileMap(FileMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, len_);
        data_ = std::exchange(other.data_, nullptr);
        len_ = std::exchange(other.len_, 0);
    }
    return *this;
}

tl::expected<FileMap, platform::IoError> FileMap::map_read(int fd, std::size_t len) {
    if (auto reached = consult_fault_point_io("sorted_run.map.read"); !reached) return tl::unexpected(reached.error());
    if (len == 0) return tl::make_unexpected(platform::IoError::with_kind(platform::IoErrorKind::InvalidInput, "empty file"));
    void* p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return tl::make_unexpected(platform::IoError::from_errno(errno));
    return FileMap(static_cast<uint8_t*>(p), len);
}

tl::expected<FileMap, platform::IoError> FileMap::map_write(int fd, std::size_t len) {
    if (auto reached = consult_fault_point_io("sorted_run.map.write"); !reached) return tl::unexpected(reached.error());
    if (len == 0) return tl::make_unexpected(platform::IoError::with_kind(platform::IoErrorKind::InvalidInput, "empty file"));
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return tl::make_unexpected(platform::IoError::from_errno(errno));
    return FileMap(static_cast<uint8_t*>(p), len);
}

OnceFileMap::OnceFileMap() : cell_(std::make_unique<Cell>()) {}

OnceFileMap::OnceFileMap(FileMap made) : OnceFileMap() {
    std::call_once(cell_->once, [&] {
        cell_->map = std::move(made);
        if (cell_->map.mapped()) cell_->ready.store(&cell_->map, std::memory_order_release);
    });
}

const FileMap* OnceFileMap::get(int fd, std::size_t len) const {
    if (!cell_) return nullptr;
    if (const FileMap* ready = made()) return ready;
    std::call_once(cell_->once, [&] {
        if (len == 0) return;
        if (auto mapped = FileMap::map_read(fd, len)) {
            cell_->map = std::move(*mapped);
            cell_->ready.store(&cell_->map, std::memory_order_release);
        }
    });
    return made();
}

}  // namespace rerazuder::core

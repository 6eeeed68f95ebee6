#pragma once

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// Owns one file descriptor and closes it when dropped. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, ignoring a failed close.
    void reset();
    // Closes now and reports a failed close: after a flush, a close error can
    // be the only sign that written data did not reach the disk.
    tl::expected<void, IoError> close();
    // A second descriptor of the same open file, close-on-exec.
    tl::expected<UniqueFd, IoError> duplicate() const;

private:
    int fd_ = -1;
};

}  // namespace rerazuder::platform::fs

#pragma once

// A SHA-256 over bytes that keep arriving, whose digest of everything so far
// can be taken at any time without ending it. The writer feeds it every byte
// it puts into the active segment, so a sync hashes only the bytes added
// since the previous one instead of the whole segment.
//
// A large piece already written to the segment's file is hashed on a thread
// of the digest's own, read back from the file (from the page cache, as it
// was just written): the writer goes on to its next frame and to its sync
// meanwhile, and the piece's memory is free at once, never held beside the
// next one. Bytes given while a piece is being hashed are taken after it, in
// order; the digest waits for all of them.

#include <cstdint>
#include <memory>
#include <span>

#include "core/src/error.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

class RunningDigest {
public:
    RunningDigest();
    // Waits for a piece still being hashed.
    ~RunningDigest();
    RunningDigest(RunningDigest&&) noexcept;
    // The piece this digest was hashing is waited for first.
    RunningDigest& operator=(RunningDigest&&) noexcept;

    // Bytes after every byte given so far. Used by one thread at a time.
    void update(std::span<const uint8_t> data);
    // The same for `data` that has just been written at `offset` of `fd`:
    // it may be freed once this returns, and is read back from the file.
    // The file must stay open, and those bytes as they are, until settle()
    // returns or this digest is gone. Without a thread to be had, `data` is
    // hashed here.
    void update_written(std::span<const uint8_t> data, int fd, uint64_t offset);
    // SHA-256 of every byte given so far, once all are hashed; updates may
    // continue. An error when a piece could not be read back from its file:
    // the digest is lost for good.
    Result<platform::Sha256Digest> current() const;
    uint64_t length() const { return length_; }
    // Waits until no piece is being read from a file.
    void settle() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t length_ = 0;
};

}  // namespace rerazuder::core

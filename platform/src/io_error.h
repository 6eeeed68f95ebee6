#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/src/file_damage.h"

namespace rerazuder::platform {

// The kinds of I/O failure callers tell apart; everything else is Other.
enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    UnexpectedEof,
    WriteZero,
    Interrupted,
    // A non-blocking request that would have had to wait (a lock held elsewhere).
    WouldBlock,
    InvalidData,
    InvalidInput,
    Other,
};

// An operating-system I/O error (kind, errno, the system's text), or an error
// of a given kind wrapping another error's text (injected faults, short reads).
class IoError {
public:
    static IoError from_errno(int os_code);
    static IoError from_errno(int os_code, std::string_view context);
    // The end-of-file error of an exact read: "failed to fill whole buffer".
    static IoError unexpected_eof();
    static IoError with_kind(IoErrorKind kind, std::string text);

    // This error, naming the file whose bytes it refuses. Only a refusal of
    // the content (InvalidData, or UnexpectedEof: a file shorter than its own
    // structure says) takes the file; a failure of the system says nothing
    // about the bytes and comes back unchanged, as does an error that names a
    // file already. Text and kind never change.
    IoError in_file(FileDamage where) &&;
    // This error, naming a file its caller expected to find: a file that the
    // database's own records name and that is not there is damage of the
    // database, not a failure of the system. Only NotFound takes the file;
    // the rest is as for in_file.
    IoError missing_file(FileDamage where) &&;

    IoErrorKind kind() const { return kind_; }
    // 0 when the error did not come from the operating system.
    int os_code() const { return os_code_; }
    const std::string& text() const { return text_; }
    // The damaged file, when in_file named one.
    const std::optional<FileDamage>& damage() const { return damage_; }

private:
    IoError(IoErrorKind kind, int os_code, std::string text)
        : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

    IoErrorKind kind_;
    int os_code_;
    std::string text_;
    std::optional<FileDamage> damage_;
};

IoErrorKind io_error_kind_for_errno(int os_code);

// The kind's name as debug texts show it ("NotFound", "WriteZero", ...).
std::string_view io_error_kind_name(IoErrorKind kind);

}  // namespace rerazuder::platform

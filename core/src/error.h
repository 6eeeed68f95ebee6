#pragma once

// The storage engine's one error type. Every fallible engine operation returns
// Result<T>; the display text of each kind is fixed because the layers above
// show it to users verbatim.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::platform {
struct CodecError;
}

namespace rerazuder::core {

class Permission;
class JobError;

// Declared order matters: it is the order of the kinds in diagnostics.
enum class ErrorKind : uint8_t {
    Io,
    DatabaseLocked,
    DatabaseBusy,
    ForkedProcess,
    Serialization,
    CorruptWal,
    TornWrite,
    ChecksumMismatch,
    MagicMismatch,
    UnsupportedStorageVersion,
    Schema,
    ColumnNotFound,
    EncryptionDisabled,
    Encryption,
    Decryption,
    EntropyUnavailable,
    NotFound,
    InvalidArgument,
    Full,
    Conflict,
    Deadlock,
    SerializationFailure,
    TriggerValidation,
    ReadOnlyReplica,
    ReadOnlyHandle,
    AuthRequired,
    AuthNotRequired,
    InvalidCredentials,
    PermissionDenied,
    DeadlineExceeded,
    WorkBudgetExceeded,
    ResourceLimitExceeded,
    Cancelled,
    DurableCommit,
    CommitOutcomeUnknown,
    CursorStale,
    CursorExpired,
    Other,
};

inline constexpr std::size_t kErrorKindCount = 38;

// The kind's name as written in code ("CorruptWal").
std::string_view error_kind_name(ErrorKind kind);

// An immutable error value. Kinds without fields carry nothing; the others keep
// their fields behind one pointer so that Result<T> stays small on the happy path.
class Error {
public:
    using Magic = std::array<uint8_t, 8>;

    static Error io(platform::IoError error);
    static Error database_locked(std::string path, std::string message);
    static Error database_busy(uint64_t strong_handles);
    static Error forked_process(uint32_t owner_pid, uint32_t current_pid);
    static Error serialization(platform::CodecError error);
    static Error corrupt_wal(uint64_t offset, std::string reason);
    static Error torn_write(uint64_t offset);
    static Error checksum_mismatch(uint64_t expected, uint64_t actual, std::string context);
    // A stored digest that differs from the one computed over the bytes. The
    // numbers are each digest's first eight bytes big-endian; the context
    // gains both digests whole in hex, because two digests can share their
    // first eight bytes and the numbers alone then read as equal.
    static Error digest_mismatch(std::string_view what, std::span<const uint8_t> stored,
                                 std::span<const uint8_t> computed);
    // `what` names the file kind; it must be a string literal (not owned).
    static Error magic_mismatch(const char* what, Magic expected, Magic got);
    // `component` must be a string literal (not owned).
    static Error unsupported_storage_version(const char* component, uint16_t found,
                                             uint16_t supported);
    static Error schema(std::string text);
    static Error column_not_found(std::string column);
    static Error encryption_disabled();
    static Error encryption(std::string text);
    static Error decryption(std::string text);
    static Error entropy_unavailable(std::string text);
    static Error not_found(std::string what);
    static Error invalid_argument(std::string text);
    static Error full(std::string text);
    static Error conflict(std::string text);
    static Error deadlock(uint64_t victim, std::string cycle);
    static Error serialization_failure(std::string message);
    static Error trigger_validation(std::string text);
    static Error read_only_replica();
    // `operation` must be a string literal (not owned).
    static Error read_only_handle(const char* operation);
    static Error auth_required();
    static Error auth_not_required();
    static Error invalid_credentials(std::string username);
    static Error permission_denied(Permission required, std::string principal);
    static Error deadline_exceeded();
    static Error work_budget_exceeded();
    // `resource` must be a string literal (not owned).
    static Error resource_limit_exceeded(const char* resource, uint64_t requested, uint64_t limit);
    static Error cancelled();
    static Error durable_commit(uint64_t epoch, std::string message);
    static Error commit_outcome_unknown(uint64_t epoch, std::string message);
    static Error cursor_stale(std::string text);
    static Error cursor_expired();
    static Error other(std::string text);

    // Background-job failures keep their meaning where the engine has a kind
    // for it; everything else becomes Other with the job error's own text.
    static Error from_job_error(JobError error);

    Error(const Error& other);
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept;
    ~Error();

    ErrorKind kind() const { return kind_; }
    bool is(ErrorKind kind) const { return kind_ == kind; }

    // The display text, e.g. "torn wal write detected at offset 4096".
    std::string message() const;
    // Diagnostics only: "TornWrite { offset: 4096 }", "NotFound(\"t\")"; an
    // error that names a damaged file ends in ` in "/db/_mf"` and, where the
    // offset is known, ` at byte 4096`.
    std::string debug() const;

    // This error, naming the file whose bytes it refuses (see
    // platform::FileDamage). Every kind that can describe a file's content
    // takes it (Io only as platform::IoError::in_file does); the kinds that
    // cannot (cancellation, deadlines, locks, ...) come back unchanged, and
    // so does an error that names a file already (the reader closest to the
    // bytes knows best). The message never changes: the file travels as a
    // field.
    Error in_file(platform::FileDamage where) &&;
    // The damaged file, or nullptr when the error names none. For Io it is the
    // platform error's own.
    const platform::FileDamage* damage() const;

    // Field accessors. Each is meaningful only for the kinds named beside it
    // and returns an empty/zero value (or nullptr) for every other kind.

    // Io.
    const platform::IoError* io_error() const;
    // Serialization.
    const platform::CodecError* codec_error() const;
    // PermissionDenied: the permission that was needed.
    const Permission* required_permission() const;
    // The kind's text: the single text of Schema, ColumnNotFound, Encryption,
    // Decryption, EntropyUnavailable, NotFound, InvalidArgument, Full, Conflict,
    // TriggerValidation, CursorStale, Other; `message` of DatabaseLocked,
    // SerializationFailure, DurableCommit, CommitOutcomeUnknown; `reason` of
    // CorruptWal; `context` of ChecksumMismatch; `cycle` of Deadlock;
    // `username` of InvalidCredentials; `principal` of PermissionDenied.
    const std::string& text() const;
    // DatabaseLocked: the database root.
    const std::string& path() const;
    // `what` of MagicMismatch, `component` of UnsupportedStorageVersion,
    // `operation` of ReadOnlyHandle, `resource` of ResourceLimitExceeded.
    const char* static_text() const;
    // CorruptWal, TornWrite.
    uint64_t offset() const;
    // DatabaseBusy.
    uint64_t strong_handles() const;
    // ForkedProcess.
    uint32_t owner_pid() const;
    uint32_t current_pid() const;
    // ChecksumMismatch: expected/actual; UnsupportedStorageVersion: found/supported.
    uint64_t expected() const;
    uint64_t actual() const;
    uint16_t found() const;
    uint16_t supported() const;
    // MagicMismatch.
    Magic expected_magic() const;
    Magic got_magic() const;
    // Deadlock.
    uint64_t victim() const;
    // ResourceLimitExceeded.
    uint64_t requested() const;
    uint64_t limit() const;
    // DurableCommit, CommitOutcomeUnknown.
    uint64_t epoch() const;

    struct Payload;

private:
    Error(ErrorKind kind, std::unique_ptr<Payload> payload);
    std::string debug_without_damage() const;

    ErrorKind kind_;
    std::unique_ptr<Payload> payload_;
};

template <class T>
using Result = tl::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace rerazuder::core

#pragma once

// The kit's one error: 28 kinds in a fixed order, each with a fixed text
// template. The kind number and the text reach applications unchanged.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/include/errors.h"
#include "kit-core/src/schema/row_validation.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

enum class KitErrorKind : uint8_t {
    Validation,
    Duplicate,
    ForeignKey,
    Restrict,
    Migration,
    Conflict,
    TriggerValidation,
    Storage,
    DatabaseLocked,
    Integrity,
    AuthRequired,
    AuthNotRequired,
    InvalidCredentials,
    PermissionDenied,
    QueryCancelled,
    DeadlineExceeded,
    QueryIdConflict,
    QueryRegistryFull,
    CommitOutcome,
    QueryFailed,
    RemoteProtocol,
    ResultLimitExceeded,
    Serialization,
    OutcomeUnknown,
    TransactionAborted,
    Unsupported,
    CapabilityUnsupported,
    Transport,
};

inline constexpr std::size_t kKitErrorKindCount = 28;

// What a failed SQL statement had committed before it failed.
struct SqlCommitProgress {
    bool committed = false;
    std::optional<uint64_t> committed_statements;
    std::optional<uint64_t> last_commit_epoch;
    std::optional<uint64_t> first_commit_statement_index;
    std::optional<uint64_t> last_commit_statement_index;
    uint64_t completed_statements = 0;
    uint64_t statement_index = 0;
    friend bool operator==(const SqlCommitProgress&, const SqlCommitProgress&) = default;
};

struct SqlErrorDetail {
    std::optional<std::string> cancel_outcome;
    std::optional<std::string> cancellation_reason;
    std::optional<std::string> server_state;
    bool retryable = false;
    friend bool operator==(const SqlErrorDetail&, const SqlErrorDetail&) = default;
};

// One record for the 28 kinds; each kind uses the fields its text names
// (see text()), the SQL kinds also progress and detail.
struct KitError {
    KitErrorKind kind = KitErrorKind::Validation;
    std::string message;
    std::optional<std::string> query_id;
    std::string reason;
    std::string code;
    std::optional<uint64_t> timeout_ms;
    uint16_t http_status = 0;
    std::optional<uint64_t> max_rows;
    std::optional<uint64_t> max_bytes;
    SqlCommitProgress progress;
    SqlErrorDetail detail;

    static KitError with_message(KitErrorKind kind, std::string message) {
        KitError error;
        error.kind = kind;
        error.message = std::move(message);
        return error;
    }
    static KitError validation(std::string message) {
        return with_message(KitErrorKind::Validation, std::move(message));
    }

    // The kind's template with the fields put in: "validation error: ...".
    std::string text() const;

    friend bool operator==(const KitError&, const KitError&) = default;
};

template <typename T>
using KitResult = tl::expected<T, KitError>;

inline tl::unexpected<KitError> kit_fail(KitError error) {
    return tl::unexpected<KitError>(std::move(error));
}

// Success of a step called once a row or cell. `return {}` value-initializes
// the result, which clears all of KitError's storage first; a result
// default-initialized only marks the value held.
inline KitResult<void> kit_ok() {
    KitResult<void> ok;
    return ok;
}

// By the engine error's kind, keeping either its whole text or the text
// its variant carries.
KitError kit_error_from_core_error(const core::Error& error);

// Validation, with the row check's whole display text as its message.
KitError kit_error_from_schema_error(const ColumnValidationError& error);

// Storage, with the reader's message (its position already in it).
KitError kit_error_from_json_error(const platform::json::ReadError& error);

// Storage, with the operating system's text.
KitError kit_error_from_io_error(const platform::IoError& error);

}  // namespace rerazuder::kit

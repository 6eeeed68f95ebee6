#include "kit-core/src/kit_error.h"

#include <string_view>

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/codec.h"

namespace rerazuder::kit {

namespace {

using K = KitErrorKind;

// The engine's display without the words the kit's own display puts first.
std::string after_prefix(std::string text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

}  // namespace

std::string KitError::text() const {
    const std::string id = query_id.value_or("unknown");
    switch (kind) {
        case K::Validation: return "validation error: " + message;
        case K::Duplicate: return "duplicate key: " + message;
        case K::ForeignKey: return "foreign key violation: " + message;
        case K::Restrict: return "restrict violation: " + message;
        case K::Migration: return "migration error: " + message;
        case K::Conflict: return "conflict: " + message;
        case K::TriggerValidation: return "trigger validation error: " + message;
        case K::Storage: return "storage error: " + message;
        case K::DatabaseLocked: return "database locked: " + message;
        case K::Integrity: return "integrity error: " + message;
        case K::AuthRequired: return "authentication required: " + message;
        case K::AuthNotRequired: return "authentication not required: " + message;
        case K::InvalidCredentials: return "invalid credentials: " + message;
        case K::PermissionDenied: return "permission denied: " + message;
        case K::QueryCancelled: return fmt::format("query {} cancelled: {}", id, reason);
        case K::DeadlineExceeded: return fmt::format("query {} deadline exceeded", id);
        case K::QueryIdConflict: return fmt::format("query id conflict: {}", id);
        case K::QueryRegistryFull: return "SQL query registry full: " + message;
        case K::CommitOutcome:
            return fmt::format("query {} commit outcome {}: {}", id, code, message);
        case K::QueryFailed: return fmt::format("query {} failed ({}): {}", id, code, message);
        case K::RemoteProtocol:
            return fmt::format("remote protocol error {} (HTTP {}): {}", code, http_status, message);
        case K::ResultLimitExceeded:
            return fmt::format("query {} result limit exceeded: {}", id, message);
        case K::Serialization:
            return fmt::format("query {} serialization failed: {}", id, message);
        case K::OutcomeUnknown: return fmt::format("query {} outcome unknown: {}", id, message);
        case K::TransactionAborted: return "transaction aborted: " + message;
        case K::Unsupported: return "unsupported feature: " + message;
        case K::CapabilityUnsupported: return "capability unsupported: " + message;
        case K::Transport: return fmt::format("transport error for query {}: {}", id, message);
    }
    return message;
}

KitError kit_error_from_core_error(const core::Error& error) {
    using E = core::ErrorKind;
    switch (error.kind()) {
        case E::Io:
            return KitError::with_message(K::Storage, error.io_error() ? error.io_error()->text()
                                                                       : error.message());
        case E::DatabaseLocked: return KitError::with_message(K::DatabaseLocked, error.message());
        case E::Serialization:
            return KitError::with_message(
                K::Storage, error.codec_error() ? error.codec_error()->message : error.message());
        case E::CorruptWal:
        case E::TornWrite:
        case E::ChecksumMismatch:
        case E::MagicMismatch:
        case E::EncryptionDisabled:
        case E::Encryption:
        case E::Decryption: return KitError::with_message(K::Integrity, error.message());
        case E::Schema:
        case E::InvalidArgument: return KitError::with_message(K::Validation, error.text());
        case E::ColumnNotFound: {
            // The engine names a column by its id alone: said as such.
            const std::string& column = error.text();
            const bool id = !column.empty() && column.find_first_not_of("0123456789") == std::string::npos;
            return KitError::with_message(K::Integrity, id ? "column id " + column + " not found" : column);
        }
        case E::NotFound: return KitError::with_message(K::Integrity, error.text());
        case E::Full:
        case E::Other: return KitError::with_message(K::Storage, error.text());
        case E::Conflict: return KitError::with_message(K::Conflict, error.text());
        case E::TriggerValidation: return KitError::with_message(K::TriggerValidation, error.text());
        case E::AuthRequired:
            return KitError::with_message(K::AuthRequired, after_prefix(error.message(), "authentication required: "));
        case E::AuthNotRequired:
            return KitError::with_message(K::AuthNotRequired,
                                          after_prefix(error.message(), "authentication not required: "));
        case E::InvalidCredentials:
            return KitError::with_message(K::InvalidCredentials, error.text());
        case E::PermissionDenied: {
            const core::Permission* required = error.required_permission();
            return KitError::with_message(
                K::PermissionDenied,
                fmt::format("{} lacks {}", error.text(), required ? required->display() : ""));
        }
        case E::DurableCommit: {
            KitError kit = KitError::with_message(K::CommitOutcome, error.text());
            kit.query_id = "unknown";
            kit.code = "COMMIT_OUTCOME";
            kit.progress.committed = true;
            kit.progress.last_commit_epoch = error.epoch();
            return kit;
        }
        case E::CommitOutcomeUnknown: {
            KitError kit = KitError::with_message(K::OutcomeUnknown, error.text());
            kit.query_id = "unknown";
            return kit;
        }
        default: return KitError::with_message(K::Storage, error.message());
    }
}

KitError kit_error_from_schema_error(const ColumnValidationError& error) {
    return KitError::validation(error.text());
}

KitError kit_error_from_json_error(const platform::json::ReadError& error) {
    return KitError::with_message(K::Storage, error.message);
}

KitError kit_error_from_io_error(const platform::IoError& error) {
    return KitError::with_message(K::Storage, error.text());
}

}  // namespace rerazuder::kit

#include "kit-python/src/kit_errors.h"

#include <array>

#include "kit-python/src/conversions.h"

namespace rerazuder::kitpy {
namespace {

using kit::KitErrorKind;

// The class of each kind, in kind order.
constexpr std::array<ModuleException, kit::kKitErrorKindCount> kClassOfKind = {
    ModuleException::ValidationError,          ModuleException::DuplicateError,
    ModuleException::ForeignKeyError,          ModuleException::RestrictError,
    ModuleException::MigrationError,           ModuleException::ConflictError,
    ModuleException::TriggerValidationError,   ModuleException::StorageError,
    ModuleException::DatabaseLockedError,      ModuleException::IntegrityError,
    ModuleException::AuthRequiredError,        ModuleException::AuthNotRequiredError,
    ModuleException::InvalidCredentialsError,  ModuleException::PermissionDeniedError,
    ModuleException::QueryCancelledError,      ModuleException::QueryTimeoutError,
    ModuleException::QueryIdConflictError,     ModuleException::QueryRegistryFullError,
    ModuleException::CommitOutcomeError,       ModuleException::StorageError,
    ModuleException::StorageError,             ModuleException::ResultLimitExceededError,
    ModuleException::SerializationError,       ModuleException::QueryOutcomeUnknownError,
    ModuleException::TransactionAbortedError,  ModuleException::UnsupportedError,
    ModuleException::CapabilityUnsupportedError, ModuleException::TransportError,
};

bool is_sql_kind(KitErrorKind kind) {
    const auto number = static_cast<std::size_t>(kind);
    return (number >= static_cast<std::size_t>(KitErrorKind::QueryCancelled) &&
            number <= static_cast<std::size_t>(KitErrorKind::TransactionAborted)) ||
           kind == KitErrorKind::Transport;
}

bool has_progress(KitErrorKind kind) {
    switch (kind) {
        case KitErrorKind::QueryCancelled:
        case KitErrorKind::DeadlineExceeded:
        case KitErrorKind::CommitOutcome:
        case KitErrorKind::QueryFailed:
        case KitErrorKind::ResultLimitExceeded:
        case KitErrorKind::Serialization:
            return true;
        default:
            return false;
    }
}

// Whether the kind's query id may be absent (then None) or is always given.
bool query_id_optional(KitErrorKind kind) {
    switch (kind) {
        case KitErrorKind::QueryRegistryFull:
        case KitErrorKind::RemoteProtocol:
        case KitErrorKind::ResultLimitExceeded:
        case KitErrorKind::Serialization:
        case KitErrorKind::TransactionAborted:
            return true;
        default:
            return false;
    }
}

std::string sql_code(const kit::KitError& error) {
    const bool after_commit = error.progress.committed;
    switch (error.kind) {
        case KitErrorKind::QueryCancelled:
            return after_commit ? "QUERY_CANCELLED_AFTER_COMMIT" : "QUERY_CANCELLED";
        case KitErrorKind::DeadlineExceeded:
            return after_commit ? "DEADLINE_AFTER_COMMIT" : "DEADLINE_EXCEEDED";
        case KitErrorKind::QueryIdConflict:
            return "QUERY_ID_CONFLICT";
        case KitErrorKind::QueryRegistryFull:
            return "QUERY_REGISTRY_FULL";
        case KitErrorKind::CommitOutcome:
            return "COMMIT_OUTCOME";
        case KitErrorKind::QueryFailed:
        case KitErrorKind::RemoteProtocol:
            return error.code;
        case KitErrorKind::ResultLimitExceeded:
            return "RESULT_LIMIT_EXCEEDED";
        case KitErrorKind::Serialization:
            return after_commit ? "SERIALIZATION_FAILED_AFTER_COMMIT" : "SERIALIZATION_FAILED";
        case KitErrorKind::OutcomeUnknown:
            return "QUERY_OUTCOME_UNKNOWN";
        case KitErrorKind::TransactionAborted:
            return "TRANSACTION_ABORTED";
        case KitErrorKind::Transport:
            return "TRANSPORT";
        default:
            return {};
    }
}

SqlErrorFields sql_fields(kit::KitError& error) {
    SqlErrorFields fields;
    fields.code = sql_code(error);
    if (error.query_id || !query_id_optional(error.kind)) {
        fields.query_id = error.query_id.value_or("unknown");
    }
    fields.detail = std::move(error.detail);
    if (has_progress(error.kind)) {
        fields.progress = error.progress;
        fields.committed = error.progress.committed;
    } else if (error.kind == KitErrorKind::QueryIdConflict || error.kind == KitErrorKind::QueryRegistryFull ||
               error.kind == KitErrorKind::TransactionAborted) {
        fields.committed = false;
    }
    return fields;
}

Outcome optional_int(const std::optional<uint64_t>& value) {
    return py_optional(value, [](uint64_t v) { return py_int(v); });
}

Outcome optional_str(const std::optional<std::string>& value) {
    return py_optional(value, [](const std::string& v) { return py_str(v); });
}

}  // namespace

PyErr kit_error_to_pyerr(kit::KitError error) {
    std::string message = error.text();
    const auto cls = kClassOfKind[static_cast<std::size_t>(error.kind)];
    if (!is_sql_kind(error.kind)) {
        return deferred_exception(cls, std::move(message));
    }
    SqlErrorFields fields = sql_fields(error);
    return set_sql_error_attributes(deferred_exception(cls, std::move(message)), fields);
}

PyErr validation_error(std::string message) {
    return deferred_exception(ModuleException::ValidationError, std::move(message));
}

PyErr on_conflict_action_error() {
    return deferred_exception(ModuleException::ValidationError, "on_conflict must be do_nothing or do_update");
}

PyErr set_sql_error_attributes(PyErr error, const SqlErrorFields& fields) {
    // A thread that let go of the lock takes it for this step only; its
    // guarded-call depth says references may be touched meanwhile.
    const bool had_lock = holds_gil();
    PyGILState_STATE state{};
    if (!had_lock) {
        state = PyGILState_Ensure();
        ++guarded_call_depth();
    }
    PyRef instance = std::move(error).into_instance();
    if (instance) {
        const kit::SqlCommitProgress* progress = fields.progress ? &*fields.progress : nullptr;
        auto progress_int = [&](std::optional<uint64_t> kit::SqlCommitProgress::*field) {
            return progress != nullptr ? optional_int(progress->*field) : py_none();
        };
        auto progress_count = [&](uint64_t kit::SqlCommitProgress::*field) {
            return progress != nullptr ? py_int(progress->*field) : py_none();
        };
        std::array<std::pair<const char*, Outcome>, 13> attributes = {{
            {"query_id", optional_str(fields.query_id)},
            {"committed", py_optional(fields.committed, [](bool v) { return py_bool(v); })},
            {"committed_statements", progress_int(&kit::SqlCommitProgress::committed_statements)},
            {"last_commit_epoch", progress_int(&kit::SqlCommitProgress::last_commit_epoch)},
            {"first_commit_statement_index", progress_int(&kit::SqlCommitProgress::first_commit_statement_index)},
            {"last_commit_statement_index", progress_int(&kit::SqlCommitProgress::last_commit_statement_index)},
            {"completed_statements", progress_count(&kit::SqlCommitProgress::completed_statements)},
            {"statement_index", progress_count(&kit::SqlCommitProgress::statement_index)},
            {"retryable", py_bool(fields.detail.retryable)},
            {"code", py_str(fields.code)},
            {"cancel_outcome", optional_str(fields.detail.cancel_outcome)},
            {"cancellation_reason", optional_str(fields.detail.cancellation_reason)},
            {"server_state", optional_str(fields.detail.server_state)},
        }};
        for (auto& [name, value] : attributes) {
            if (!value || PyObject_SetAttrString(instance.get(), name, value->get()) < 0) {
                PyErr_Clear();  // that attribute stays missing; the rest are set
            }
        }
    }
    PyErr result = instance ? PyErr::from_instance(std::move(instance)) : PyErr::fetch();
    if (!had_lock) {
        --guarded_call_depth();
        PyGILState_Release(state);
    }
    return result;
}

}  // namespace rerazuder::kitpy

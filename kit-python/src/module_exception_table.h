#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rerazuder::kitpy {

// The module's own exception classes, in the order an import registers them.
enum class ModuleException : uint8_t {
    ValidationError,
    DuplicateError,
    ForeignKeyError,
    RestrictError,
    MigrationError,
    ConflictError,
    TriggerValidationError,
    StorageError,
    DatabaseLockedError,
    IntegrityError,
    AuthRequiredError,
    AuthNotRequiredError,
    InvalidCredentialsError,
    PermissionDeniedError,
    QueryCancelledError,
    QueryTimeoutError,
    QueryIdConflictError,
    TransactionAbortedError,
    UnsupportedError,
    TransportError,
    QueryRegistryFullError,
    CommitOutcomeError,
    ResultLimitExceededError,
    SerializationError,
    QueryOutcomeUnknownError,
    CapabilityUnsupportedError,
};

inline constexpr std::size_t kModuleExceptionCount = 26;

struct ModuleExceptionInfo {
    ModuleException which;
    const char* name;            // the module attribute, "StorageError"
    const char* qualified_name;  // "rerazuder_kit_py.StorageError"
    const char* code;            // the class attribute `code`, "STORAGE"
};

// Every class, in registration order.
const std::array<ModuleExceptionInfo, kModuleExceptionCount>& module_exceptions();

inline const ModuleExceptionInfo& module_exception_info(ModuleException which) {
    return module_exceptions()[static_cast<std::size_t>(which)];
}

}  // namespace rerazuder::kitpy

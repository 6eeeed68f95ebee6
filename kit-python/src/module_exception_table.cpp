/*
 * Holds the fixed table that gives each of the module's exception classes its Python names and its
 * code text, and proves at compile time that the rows stand in enumeration order.
 */
#include "kit-python/src/module_exception_table.h"

namespace rerazuder::kitpy {
namespace {

// KITPY_EXCEPTION(StorageError, "STORAGE") yields ModuleException::StorageError, "StorageError",
// "rerazuder_kit_py.StorageError" and "STORAGE". The code is a separate argument because it does
// not always follow from the name: QueryTimeoutError has "DEADLINE_EXCEEDED".
#define KITPY_EXCEPTION(name, code) \
    ModuleExceptionInfo { ModuleException::name, #name, "rerazuder_kit_py." #name, code }

// Row order is also the order in which an import registers the classes. A new class needs an
// enumerator, a row at the same position and a higher kModuleExceptionCount.
constexpr std::array<ModuleExceptionInfo, kModuleExceptionCount> kTable{{
    KITPY_EXCEPTION(ValidationError, "VALIDATION"),
    KITPY_EXCEPTION(DuplicateError, "DUPLICATE"),
    KITPY_EXCEPTION(ForeignKeyError, "FOREIGN_KEY"),
    KITPY_EXCEPTION(RestrictError, "RESTRICT"),
    KITPY_EXCEPTION(MigrationError, "MIGRATION"),
    KITPY_EXCEPTION(ConflictError, "CONFLICT"),
    KITPY_EXCEPTION(TriggerValidationError, "TRIGGER_VALIDATION"),
    KITPY_EXCEPTION(StorageError, "STORAGE"),
    KITPY_EXCEPTION(DatabaseLockedError, "DATABASE_LOCKED"),
    KITPY_EXCEPTION(IntegrityError, "INTEGRITY"),
    KITPY_EXCEPTION(AuthRequiredError, "AUTH_REQUIRED"),
    KITPY_EXCEPTION(AuthNotRequiredError, "AUTH_NOT_REQUIRED"),
    KITPY_EXCEPTION(InvalidCredentialsError, "INVALID_CREDENTIALS"),
    KITPY_EXCEPTION(PermissionDeniedError, "PERMISSION_DENIED"),
    KITPY_EXCEPTION(QueryCancelledError, "QUERY_CANCELLED"),
    KITPY_EXCEPTION(QueryTimeoutError, "DEADLINE_EXCEEDED"),
    KITPY_EXCEPTION(QueryIdConflictError, "QUERY_ID_CONFLICT"),
    KITPY_EXCEPTION(TransactionAbortedError, "TRANSACTION_ABORTED"),
    KITPY_EXCEPTION(UnsupportedError, "UNSUPPORTED"),
    KITPY_EXCEPTION(TransportError, "TRANSPORT"),
    KITPY_EXCEPTION(QueryRegistryFullError, "QUERY_REGISTRY_FULL"),
    KITPY_EXCEPTION(CommitOutcomeError, "COMMIT_OUTCOME"),
    KITPY_EXCEPTION(ResultLimitExceededError, "RESULT_LIMIT_EXCEEDED"),
    KITPY_EXCEPTION(SerializationError, "SERIALIZATION_FAILED"),
    KITPY_EXCEPTION(QueryOutcomeUnknownError, "QUERY_OUTCOME_UNKNOWN"),
    KITPY_EXCEPTION(CapabilityUnsupportedError, "CAPABILITY_UNSUPPORTED"),
}};

#undef KITPY_EXCEPTION

// Lookups index the table by the enumeration's value.
constexpr bool table_follows_enumeration() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        // If the first two rows were swapped, row 0 would hold the value 1 and the build would
        // stop. A missing last row is caught too: it would be zero-filled and read as
        // ValidationError, value 0, at index 25.
        if (static_cast<std::size_t>(kTable[i].which) != i) {
            return false;
        }
    }
    return true;
}
static_assert(table_follows_enumeration());

}  // namespace

const std::array<ModuleExceptionInfo, kModuleExceptionCount>& module_exceptions() { return kTable; }

}  // namespace rerazuder::kitpy

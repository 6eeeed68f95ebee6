/*
 * Turns C++ KitError values into Python exceptions and checks, from inside the embedded
 * interpreter, the class, text and attributes a Python caller would see. Each test builds an
 * error, converts it, binds the instance as `e` and then evaluates Python expressions on it. `e`
 * is shared state: every new bind replaces it, so the checks after a conversion describe the
 * latest error and must stay behind it. Results are compared as strings: a value comes back as
 * "ok: " plus its repr, an exception as its class name and message.
 */
#include <optional>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "kit-python/src/kit_errors.h"
#include "kit-python/src/module_init.h"
#include "kit-python/tests/module_fixtures.h"

namespace rerazuder::kitpy {
namespace {

using kit::KitError;
using kit::KitErrorKind;

constexpr const char* kQuery = "0123456789abcdef0123456789abcdef";

// The class attribute `code` is set by the module's execution step.
class KitErrorsTest : public testing::ModuleTest {
protected:

    // Binds the exception of `error` as `e`; returns "<class>: <message>".
    std::string raise(KitError error) {
        // The error is taken by value, so a test that passes an lvalue still owns an intact copy
        // afterwards.
        PyRef instance = kit_error_to_pyerr(std::move(error)).into_instance();
        bind("e", instance.get());
        // The f-string yields a Python str, so its repr puts quotes around the text: "ok:
        // 'rerazuder_kit_py.StorageError: ...'".
        return eval("f'{type(e).__module__}.{type(e).__qualname__}: {e}'");
    }

};

// A kit error of `kind` with every field filled.
KitError filled(KitErrorKind kind, bool committed) {
    // The six progress numbers set below all differ (2, 41, 0, 1, 3, 4), so two attributes swapped
    // in the conversion would show up. The 0 also checks that a zero index arrives as 0 and not as
    // None.
    KitError error;
    error.kind = kind;
    error.message = "m";
    error.query_id = kQuery;
    error.reason = "r";
    // Shows up only for kinds that pass the error's own code through; the other kinds are expected
    // to replace it.
    error.code = "OWN_CODE";
    error.http_status = 502;
    error.progress.committed = committed;
    error.progress.committed_statements = 2;
    error.progress.last_commit_epoch = 41;
    error.progress.first_commit_statement_index = 0;
    error.progress.last_commit_statement_index = 1;
    error.progress.completed_statements = 3;
    error.progress.statement_index = 4;
    error.detail.cancel_outcome = "co";
    error.detail.cancellation_reason = "cr";
    error.detail.server_state = "ss";
    error.detail.retryable = true;
    return error;
}

// `cls` is the bare class name; the test puts the module name in front of it.
struct PlainCase {
    KitErrorKind kind;
    const char* cls;
};

TEST_F(KitErrorsTest, PlainKindsCarryTheirClassAndTextOnly) {
    const PlainCase cases[] = {
        {KitErrorKind::Validation, "ValidationError"},
        {KitErrorKind::Duplicate, "DuplicateError"},
        {KitErrorKind::ForeignKey, "ForeignKeyError"},
        {KitErrorKind::Restrict, "RestrictError"},
        {KitErrorKind::Migration, "MigrationError"},
        {KitErrorKind::Conflict, "ConflictError"},
        {KitErrorKind::TriggerValidation, "TriggerValidationError"},
        {KitErrorKind::Storage, "StorageError"},
        {KitErrorKind::DatabaseLocked, "DatabaseLockedError"},
        {KitErrorKind::Integrity, "IntegrityError"},
        {KitErrorKind::AuthRequired, "AuthRequiredError"},
        {KitErrorKind::AuthNotRequired, "AuthNotRequiredError"},
        {KitErrorKind::InvalidCredentials, "InvalidCredentialsError"},
        {KitErrorKind::PermissionDenied, "PermissionDeniedError"},
        {KitErrorKind::Unsupported, "UnsupportedError"},
        {KitErrorKind::CapabilityUnsupported, "CapabilityUnsupportedError"},
    };
    for (const PlainCase& c : cases) {
        // Every optional field is filled, so a missing attribute below means the conversion
        // dropped it, not that there was nothing to carry.
        KitError error = filled(c.kind, true);
        const std::string text = error.text();
        EXPECT_EQ(raise(error), fmt::format("ok: 'rerazuder_kit_py.{}: {}'", c.cls, text)) << c.cls;
        // `code` is looked up in vars(e) because hasattr would also find the class attribute and
        // be true for every plain error.
        EXPECT_EQ(eval("hasattr(e, 'query_id') or hasattr(e, 'committed') or 'code' in vars(e)"), "ok: False");
        EXPECT_EQ(eval("e.code == type(e).code"), "ok: True") << c.cls;
    }
    EXPECT_EQ(raise(KitError::with_message(KitErrorKind::Storage, "disk full")),
              "ok: 'rerazuder_kit_py.StorageError: storage error: disk full'");
    EXPECT_EQ(eval("e.code"), "ok: 'STORAGE'");
    // Reading an absent attribute raises instead of giving None, so Python callers cannot read
    // query_id on a plain StorageError without a check.
    EXPECT_EQ(eval("e.query_id"), "AttributeError: 'StorageError' object has no attribute 'query_id'");
}

// `committed` is the input put into the error, not the expected attribute. QueryIdConflict, for
// example, is given true and must still report False.
struct SqlCase {
    KitErrorKind kind;
    bool committed;
    bool with_query_id;
    const char* cls;
};

TEST_F(KitErrorsTest, SqlKindsCarryThirteenAttributesInOrder) {
    const std::string q = fmt::format("'{}'", kQuery);
    // The values from filled(), in the order the attribute tuple reads them: committed_statements
    // first, statement_index last.
    const std::string progress = "2, 41, 0, 1, 3, 4";
    const std::string none6 = "None, None, None, None, None, None";
    const std::string detail = "'co', 'cr', 'ss'";
    // Builds the repr of the 13-item tuple: id, committed, six progress values, retryable, code
    // and three detail texts (1 + 1 + 6 + 1 + 1 + 3). Strings must arrive already quoted, except
    // `code`, which is quoted here.
    auto row = [&](std::string id, const char* committed, const std::string& six, const char* code) {
        return fmt::format("({}, {}, {}, True, '{}', {})", id, committed, six, code, detail);
    };
    // The rows fall into three groups: kinds that report the given committed flag with its
    // progress, kinds that always report False with six Nones, and kinds that report None with six
    // Nones. For cancellation, deadline and serialization the committed flag also selects the
    // code.
    const std::vector<std::pair<SqlCase, std::string>> cases = {
        {{KitErrorKind::QueryCancelled, false, true, "QueryCancelledError"},
         row(q, "False", progress, "QUERY_CANCELLED")},
        {{KitErrorKind::QueryCancelled, true, true, "QueryCancelledError"},
         row(q, "True", progress, "QUERY_CANCELLED_AFTER_COMMIT")},
        {{KitErrorKind::DeadlineExceeded, false, true, "QueryTimeoutError"},
         row(q, "False", progress, "DEADLINE_EXCEEDED")},
        {{KitErrorKind::DeadlineExceeded, true, true, "QueryTimeoutError"},
         row(q, "True", progress, "DEADLINE_AFTER_COMMIT")},
        {{KitErrorKind::QueryIdConflict, true, true, "QueryIdConflictError"},
         row(q, "False", none6, "QUERY_ID_CONFLICT")},
        {{KitErrorKind::QueryRegistryFull, true, false, "QueryRegistryFullError"},
         row("None", "False", none6, "QUERY_REGISTRY_FULL")},
        {{KitErrorKind::CommitOutcome, true, true, "CommitOutcomeError"}, row(q, "True", progress, "COMMIT_OUTCOME")},
        {{KitErrorKind::QueryFailed, true, true, "StorageError"}, row(q, "True", progress, "OWN_CODE")},
        {{KitErrorKind::RemoteProtocol, true, false, "StorageError"}, row("None", "None", none6, "OWN_CODE")},
        {{KitErrorKind::ResultLimitExceeded, true, false, "ResultLimitExceededError"},
         row("None", "True", progress, "RESULT_LIMIT_EXCEEDED")},
        {{KitErrorKind::Serialization, false, true, "SerializationError"},
         row(q, "False", progress, "SERIALIZATION_FAILED")},
        {{KitErrorKind::Serialization, true, false, "SerializationError"},
         row("None", "True", progress, "SERIALIZATION_FAILED_AFTER_COMMIT")},
        {{KitErrorKind::OutcomeUnknown, true, true, "QueryOutcomeUnknownError"},
         row(q, "None", none6, "QUERY_OUTCOME_UNKNOWN")},
        {{KitErrorKind::TransactionAborted, true, true, "TransactionAbortedError"},
         row(q, "False", none6, "TRANSACTION_ABORTED")},
        {{KitErrorKind::Transport, true, true, "TransportError"}, row(q, "None", none6, "TRANSPORT")},
    };
    // The order here must match what row() writes; change both together.
    const char* attributes =
        "(e.query_id, e.committed, e.committed_statements, e.last_commit_epoch, e.first_commit_statement_index, "
        "e.last_commit_statement_index, e.completed_statements, e.statement_index, e.retryable, e.code, "
        "e.cancel_outcome, e.cancellation_reason, e.server_state)";
    for (const auto& [c, expected] : cases) {
        KitError error = filled(c.kind, c.committed);
        if (!c.with_query_id) {
            error.query_id.reset();
        }
        // Taken after the query id may have been reset, so the text belongs to the same error that
        // is converted.
        const std::string text = error.text();
        EXPECT_EQ(raise(error), fmt::format("ok: 'rerazuder_kit_py.{}: {}'", c.cls, text)) << c.cls;
        EXPECT_EQ(eval(attributes), "ok: " + expected) << c.cls << " committed " << c.committed;
        // A dict keeps insertion order, so this pins the order in which attributes are set as well
        // as their names, and shows that `code` sits on the instance.
        EXPECT_EQ(eval("list(vars(e))"),
                  "ok: ['query_id', 'committed', 'committed_statements', 'last_commit_epoch', "
                  "'first_commit_statement_index', 'last_commit_statement_index', 'completed_statements', "
                  "'statement_index', 'retryable', 'code', 'cancel_outcome', 'cancellation_reason', "
                  "'server_state']");
    }
    // The instance code hides the class code on that instance only.
    EXPECT_EQ(run("assert rz.QueryCancelledError.code == 'QUERY_CANCELLED'\n"
                  "assert rz.StorageError.code == 'STORAGE'\n"
                  "assert rz.SerializationError.code == 'SERIALIZATION_FAILED'\n"),
              "");
}

TEST_F(KitErrorsTest, DetailWithoutTextsAndProgressWithoutValues) {
    KitError error;
    error.kind = KitErrorKind::DeadlineExceeded;
    error.query_id = kQuery;
    // An explicit zero must stay 0, while the counts left unset, such as committed_statements,
    // become None.
    error.progress.completed_statements = 0;
    EXPECT_EQ(raise(error),
              fmt::format("ok: 'rerazuder_kit_py.QueryTimeoutError: query {} deadline exceeded'", kQuery));
    // statement_index and retryable were never assigned, yet they read 0 and False: these have
    // plain defaults and no None state.
    EXPECT_EQ(eval("(e.committed, e.committed_statements, e.last_commit_epoch, e.completed_statements, "
                   "e.statement_index, e.retryable, e.cancel_outcome, e.cancellation_reason, e.server_state)"),
              "ok: (False, None, None, 0, 0, False, None, None, None)");
}

TEST_F(KitErrorsTest, AttributesAreSetWithoutTheLockHeld) {
    // A body that let go of the interpreter lock still gets its attributes.
    std::optional<PyErr> made;
    {
        // The scope ends before into_instance and bind, so the lock is held again when the test
        // itself handles Python objects. `made` is declared outside so that the error outlives the
        // scope.
        ReleasedGil released;
        made.emplace(kit_error_to_pyerr(filled(KitErrorKind::Transport, false)));
    }
    PyRef instance = std::move(*made).into_instance();
    bind("e", instance.get());
    // The error was built with committed false, but a transport error reports None.
    EXPECT_EQ(eval("(type(e).__name__, e.code, e.committed)"), "ok: ('TransportError', 'TRANSPORT', None)");
}

// These errors come from the binding's own helpers and not from a KitError, so the message appears
// exactly as given and there is no query_id.
TEST_F(KitErrorsTest, BindingsOwnValidationErrors) {
    PyRef plain = validation_error("invalid key component: 5").into_instance();
    bind("e", plain.get());
    EXPECT_EQ(eval("(type(e).__name__, str(e), hasattr(e, 'query_id'))"),
              "ok: ('ValidationError', 'invalid key component: 5', False)");
    PyRef conflict = on_conflict_action_error().into_instance();
    bind("e", conflict.get());
    EXPECT_EQ(eval("str(e)"), "ok: 'on_conflict must be do_nothing or do_update'");
}

}  // namespace
}  // namespace rerazuder::kitpy

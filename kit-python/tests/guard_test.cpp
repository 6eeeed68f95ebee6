/*
 * Checks what a guarded entry makes of a body that fails, and how the guard treats the interpreter
 * lock. Probe bodies that each fail in one way are wrapped by function_entry, listed in a method
 * table and bound by name in the fixture, so that Python snippets can call them and the tests
 * compare the exception that comes out. The last two tests use GuardScope and ReleasedGil directly
 * from C++.
 */
#include <stdexcept>
#include <thread>

#include "kit-python/src/conversions.h"
#include "kit-python/src/invariant_failure.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"

namespace rerazuder::kitpy {
namespace {

using testing::Case;
using testing::expect_cases;

// The caller chooses the message, so one probe serves both a filled and an empty one. A bad
// argument is returned as an ordinary error, not thrown.
Outcome fail_invariant(const Arguments& args) {
    auto text = args.get<std::string_view>(0);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    throw InvariantFailure(std::string(*text));
}

Outcome fail_std(const Arguments&) { throw std::out_of_range("vector index 9 out of range"); }

// An int has no what() to read, so the entry has to supply a message of its own.
Outcome fail_without_text(const Arguments&) { throw 42; }

// A body that hits a broken invariant after a Python call failed and before
// its error was taken out of the interpreter.
Outcome fail_with_error_pending(const Arguments&) {
    PyErr_SetString(PyExc_KeyError, "left behind");
    throw InvariantFailure("page 3 lost its parent");
}

// The counterpart to the throwing probes: an error that is returned must keep its own class and
// not become a panic.
Outcome fail_with_error(const Arguments&) {
    return tl::unexpected(deferred_exception(ModuleException::ValidationError, "on_conflict must be do_nothing"));
}

constexpr const char* kTextParameters[] = {"text"};
// function_entry takes the description as a template argument, so it must be a constant
// expression, and the names it refers to need static storage.
constexpr FunctionDescription kInvariant{nullptr, "invariant", kTextParameters, 1};
constexpr FunctionDescription kStd{nullptr, "std_failure", {}, 0};
constexpr FunctionDescription kWithoutText{nullptr, "without_text", {}, 0};
constexpr FunctionDescription kWithError{nullptr, "with_error", {}, 0};
constexpr FunctionDescription kWithErrorPending{nullptr, "with_error_pending", {}, 0};

// Function objects keep a pointer to their PyMethodDef, so the table must outlive each function
// bound from it.
PyMethodDef probe_functions[] = {
    static_fast_call_method("invariant", &function_entry<kInvariant, fail_invariant>,
                            KITPY_METHOD_DOC("invariant(text)", "")),
    static_fast_call_method("std_failure", &function_entry<kStd, fail_std>, KITPY_METHOD_DOC("std_failure()", "")),
    static_fast_call_method("without_text", &function_entry<kWithoutText, fail_without_text>,
                            KITPY_METHOD_DOC("without_text()", "")),
    static_fast_call_method("with_error", &function_entry<kWithError, fail_with_error>,
                            KITPY_METHOD_DOC("with_error()", "")),
    static_fast_call_method("with_error_pending", &function_entry<kWithErrorPending, fail_with_error_pending>,
                            KITPY_METHOD_DOC("with_error_pending()", "")),
};

class GuardTest : public testing::PythonTest {
protected:
    GuardTest() {
        // Each test has a fresh fixture with new globals, so the probes are bound again each time.
        // The base constructor has already run, so the lock is held and the globals exist.
        bind_functions(probe_functions);
    }
};

TEST_F(GuardTest, CxxFailuresBecomeThePanicException) {
    const Case cases[] = {
        {"invariant('row id 7 appears twice')", "rerazuder_kit_py.PanicException: row id 7 appears twice"},
        {"invariant('')", "rerazuder_kit_py.PanicException: internal invariant failed without a message"},
        {"std_failure()", "rerazuder_kit_py.PanicException: vector index 9 out of range"},
        {"without_text()", "rerazuder_kit_py.PanicException: internal invariant failed without a message"},
        {"with_error()", "rerazuder_kit_py.ValidationError: on_conflict must be do_nothing"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
}

// The first panic of the process creates the panic class; an error the body
// left set must not make that fail and reach the caller, as an ordinary
// Exception, in the panic's place.
TEST_F(GuardTest, PanicReplacesAnErrorTheBodyLeftSet) {
    EXPECT_EQ(eval("with_error_pending()"), "rerazuder_kit_py.PanicException: page 3 lost its parent");
    // By now the class surely exists, so this call meets the leftover KeyError on the path that
    // reuses it.
    EXPECT_EQ(eval("with_error_pending()"), "rerazuder_kit_py.PanicException: page 3 lost its parent");
}

// Had the inner handler matched, caught would be a str and the check of its bases and args would
// fail. The one base must be BaseException itself.
TEST_F(GuardTest, PanicEscapesHandlersForException) {
    ASSERT_EQ(run("try:\n"
                  "    try:\n"
                  "        invariant('boom')\n"
                  "    except Exception:\n"
                  "        caught = 'Exception'\n"
                  "except BaseException as e:\n"
                  "    caught = e\n"),
              "");
    EXPECT_EQ(eval("(type(caught).__bases__, caught.args)"), "ok: ((<class 'BaseException'>,), ('boom',))");
    // One class for the whole process.
    EXPECT_EQ(run("try:\n    std_failure()\nexcept BaseException as e:\n    second = e\n"), "");
    EXPECT_EQ(eval("type(caught) is type(second)"), "ok: True");
}

TEST_F(GuardTest, ReferencesDroppedWithoutTheLockWaitForTheNextGuardedEntry) {
    PyRef list = PyRef::steal(PyList_New(0));
    PyRef extra = PyRef::borrow(list.get());
    const Py_ssize_t before = Py_REFCNT(list.get());
    // The new thread doesn't hold the lock, so reset() may not touch the count there. Joining
    // first ensures the drop has been handed over before the count is read.
    std::thread([&] { extra.reset(); }).join();
    EXPECT_EQ(Py_REFCNT(list.get()), before);
    { GuardScope entry; }
    // With list and extra each holding a reference the count starts at 2, stays 2 after the
    // thread, and falls to 1 once a guard is entered, even one nested in the fixture's own.
    EXPECT_EQ(Py_REFCNT(list.get()), before - 1);
}

// The module's own mark, holds_gil(), and the interpreter's PyGILState_Check() are both read,
// since they must agree inside the block.
TEST_F(GuardTest, ReleasedGilLetsGoOfTheLockAndMarksTheThread) {
    ASSERT_TRUE(holds_gil());
    const int depth = guarded_call_depth();
    {
        ReleasedGil released;
        EXPECT_FALSE(holds_gil());
        EXPECT_EQ(PyGILState_Check(), 0);
    }
    // The fixture's guard is still open, so the depth must come back exactly as it was, together
    // with the lock.
    EXPECT_EQ(guarded_call_depth(), depth);
    EXPECT_EQ(PyGILState_Check(), 1);
}

}  // namespace
}  // namespace rerazuder::kitpy

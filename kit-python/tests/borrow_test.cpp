/*
 * Checks the borrow state that guards an instance while one of its methods runs. The probe's
 * methods call a Python callback from inside their bodies, so the callback can try a second call
 * on the same object while the first borrow is still held. One method runs its callback on another
 * thread with the interpreter lock released. The tests compare the outcome of each attempt and
 * then read the state directly, expecting 0 once the calls are over.
 */
#include <thread>

#include "kit-python/src/conversions.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"

namespace rerazuder::kitpy {
namespace {

// Holds nothing, so there is nothing to release: only the borrow state kept beside the payload
// matters here.
struct ProbePayload {
    void release() {}
};
using Probe = Instance<ProbePayload>;

Outcome call_back(const Arguments& args) {
    auto callback = args.get<PyRef>(0);
    if (!callback) {
        return tl::unexpected(std::move(callback.error()));
    }
    // The callback runs before this body returns, so anything it does to the probe meets the
    // borrow taken by the method's entry. A refused inner call comes back as null with the
    // exception set, and fetching it lets the outer call raise the same error.
    PyRef result = PyRef::steal(PyObject_CallNoArgs(callback->get()));
    if (!result) {
        return tl::unexpected(PyErr::fetch());
    }
    return result;
}

// The two bodies are alike. The kind of borrow is the template argument given in probe_methods.
Outcome shared_call(Probe&, const Arguments& args) { return call_back(args); }
Outcome exclusive_call(Probe&, const Arguments& args) { return call_back(args); }
Outcome nothing(Probe&) { return py_none(); }

// Holds its shared borrow while another thread, with the interpreter lock,
// runs the callback: the situation of a body that waits without the lock.
Outcome call_back_from_other_thread(Probe&, const Arguments& args) {
    auto callback = args.get<PyRef>(0);
    if (!callback) {
        return tl::unexpected(std::move(callback.error()));
    }
    // Written by the other thread and read here only after the join, which orders the two
    // accesses.
    PyObject* result = nullptr;
    {
        // The lock has to be let go before the join: the other thread waits in PyGILState_Ensure
        // until it can have it, and joining with the lock held would deadlock. The block ends
        // before the result is looked at, as that needs the lock again.
        ReleasedGil released;
        std::thread other([&] {
            PyGILState_STATE state = PyGILState_Ensure();
            {
                // The inner braces end this scope while the thread still holds the interpreter
                // lock.
                GuardScope scope;
                result = PyObject_CallNoArgs(callback->get());
                if (result == nullptr) {
                    // A Python exception belongs to the thread that raised it, so it is printed
                    // and cleared here. The calling thread sees only the null result and raises
                    // its own "callback failed".
                    PyErr_Print();
                }
            }
            PyGILState_Release(state);
        });
        other.join();
    }
    if (result == nullptr) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "callback failed"));
    }
    return PyRef::steal(result);
}

constexpr const char* kCallbackParameters[] = {"callback"};
constexpr FunctionDescription kSharedCall{"Probe", "shared_call", kCallbackParameters, 1};
constexpr FunctionDescription kExclusiveCall{"Probe", "exclusive_call", kCallbackParameters, 1};
constexpr FunctionDescription kFromOtherThread{"Probe", "from_other_thread", kCallbackParameters, 1};

// The Borrow argument of each entry decides what the call takes before its body runs. The null row
// ends the table, as CPython reads methods up to a null name.
PyMethodDef probe_methods[] = {
    fast_call_method("shared_call", &instance_method_entry<kSharedCall, Borrow::Shared, shared_call>,
                     KITPY_METHOD_DOC("shared_call($self, callback)", "")),
    fast_call_method("exclusive_call", &instance_method_entry<kExclusiveCall, Borrow::Exclusive, exclusive_call>,
                     KITPY_METHOD_DOC("exclusive_call($self, callback)", "")),
    fast_call_method("from_other_thread",
                     &instance_method_entry<kFromOtherThread, Borrow::Shared, call_back_from_other_thread>,
                     KITPY_METHOD_DOC("from_other_thread($self, callback)", "")),
    no_args_method("shared", &instance_noargs_entry<Borrow::Shared, nothing>, KITPY_METHOD_DOC("shared($self)", "")),
    no_args_method("exclusive", &instance_noargs_entry<Borrow::Exclusive, nothing>,
                   KITPY_METHOD_DOC("exclusive($self)", "")),
    {nullptr, nullptr, 0, nullptr},
};

class BorrowTest : public testing::PythonTest {
protected:
    BorrowTest() {
        PyRef type = PyRef::steal(build_class<ProbePayload>("builtins.Probe", probe_methods));
        probe_ = *new_instance(type.get(), ProbePayload{});
        bind("probe", probe_.get());
    }

    // Zero means that no borrow is held, shared or exclusive.
    int64_t flag() { return Probe::from(probe_.get()).borrow.state(); }

    PyRef probe_;
};

using testing::Case;
using testing::expect_cases;

TEST_F(BorrowTest, ConflictsWithABorrowInProgressOnTheSameThread) {
    // The message follows the borrow being asked for: a refused exclusive call says "Already
    // borrowed" whether the holder is shared or exclusive, and a refused shared call says "Already
    // mutably borrowed".
    const Case cases[] = {
        {"probe.shared_call(lambda: probe.shared())", "ok: None"},
        // Ending the inner shared borrow leaves the outer one counted.
        {"probe.shared_call(lambda: (probe.shared(), probe.exclusive()))", "RuntimeError: Already borrowed"},
        {"probe.shared_call(lambda: probe.exclusive())", "RuntimeError: Already borrowed"},
        {"probe.shared_call(lambda: probe.exclusive_call(print))", "RuntimeError: Already borrowed"},
        {"probe.exclusive_call(lambda: probe.shared())", "RuntimeError: Already mutably borrowed"},
        {"probe.exclusive_call(lambda: probe.exclusive())", "RuntimeError: Already borrowed"},
        // Extraction comes before the borrow, so the argument error wins.
        {"probe.exclusive_call(lambda: probe.shared_call())",
         "TypeError: Probe.shared_call() missing 1 required positional argument: 'callback'"},
        // A failed call leaves the object free again.
        {"probe.exclusive()", "ok: None"},
    };
    // All cases use one probe, so a borrow left behind would spoil the cases after it. Reading the
    // flag after each one names the case that left it.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.input), c.expected) << c.input;
        EXPECT_EQ(flag(), 0) << c.input;
    }
}

TEST_F(BorrowTest, OtherThreadsShareButCannotTakeExclusiveWhileTheLockIsReleased) {
    // Each refusal is caught inside the function, so both outcomes come back in one list. An
    // uncaught one would reach the test only as "callback failed".
    ASSERT_EQ(run("def attempt():\n"
                  "    seen = []\n"
                  "    for call in (probe.exclusive, probe.shared):\n"
                  "        try:\n"
                  "            call()\n"
                  "            seen.append('ok')\n"
                  "        except RuntimeError as e:\n"
                  "            seen.append(str(e))\n"
                  "    return seen\n"),
              "");
    // The waiting thread keeps its shared borrow throughout: the exclusive attempt is refused,
    // then the shared one joins it, giving the two entries in that order.
    EXPECT_EQ(eval("probe.from_other_thread(attempt)"), "ok: ['Already borrowed', 'ok']");
    EXPECT_EQ(flag(), 0);
}

TEST_F(BorrowTest, NoArgumentEntriesRefuseArgumentsAndNeedAnInstance) {
    // Called through the type, a method takes its first argument as the instance. In
    // shared_call(print), print is thus checked as the probe and refused, and never becomes the
    // callback.
    const Case cases[] = {
        {"probe.shared(1)", "TypeError: Probe.shared() takes no arguments (1 given)"},
        {"type(probe).shared()", "TypeError: unbound method Probe.shared() needs an argument"},
        {"type(probe).shared_call(print)",
         "TypeError: descriptor 'shared_call' for 'builtins.Probe' objects doesn't apply to a "
         "'builtin_function_or_method' object"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
}

}  // namespace
}  // namespace rerazuder::kitpy

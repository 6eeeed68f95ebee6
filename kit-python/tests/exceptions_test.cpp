#include <array>
#include <semaphore>
#include <thread>

#include "kit-python/src/exception_type.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/tests/embedded_python.h"

namespace rerazuder::kitpy {
namespace {

class ExceptionsTest : public testing::PythonTest {};

TEST_F(ExceptionsTest, DeferredErrorsBecomeInstancesOfTheirClassWhenRaised) {
    struct Case {
        ExceptionClass cls;
        PyErr error;
        const char* expected;
    };
    Case cases[] = {
        {ModuleException::StorageError, deferred_exception(ModuleException::StorageError, std::string("storage error: x")),
         "rerazuder_kit_py.StorageError: storage error: x"},
        {ModuleException::ValidationError, deferred_exception(ModuleException::ValidationError, "fixed text"),
         "rerazuder_kit_py.ValidationError: fixed text"},
        {PyExc_RuntimeError, deferred_exception(PyExc_RuntimeError, "database already closed"),
         "RuntimeError: database already closed"},
        {PyExc_ValueError, deferred_exception(PyExc_ValueError, std::string("unknown permission 'x'")),
         "ValueError: unknown permission 'x'"},
    };
    for (Case& c : cases) {
        std::move(c.error).restore();
        PyRef instance = PyErr::fetch().into_instance();
        PyObject* expected_class = std::holds_alternative<ModuleException>(c.cls)
                                       ? exception_type(std::get<ModuleException>(c.cls))
                                       : std::get<PyObject*>(c.cls);
        EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), expected_class);
        PyRef args = PyRef::steal(PyObject_GetAttrString(instance.get(), "args"));
        EXPECT_EQ(PyTuple_GET_SIZE(args.get()), 1);
        EXPECT_EQ(error_text(PyErr::from_instance(std::move(instance))), c.expected);
    }
}

TEST_F(ExceptionsTest, ThreadsRequestingAClassFirstGetTheSameObject) {
    std::array<PyObject*, 4> seen{};
    {
        ReleasedGil released;
        std::array<std::thread, 4> threads;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            threads[i] = std::thread([&seen, i] {
                PyGILState_STATE state = PyGILState_Ensure();
                seen[i] = exception_type(ModuleException::CapabilityUnsupportedError);
                PyGILState_Release(state);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    ASSERT_NE(seen[0], nullptr);
    for (PyObject* type : seen) {
        EXPECT_EQ(type, seen[0]);
    }
    EXPECT_EQ(exception_type(ModuleException::CapabilityUnsupportedError), seen[0]);
}

// The first request of a class no other test uses, through a guarded entry.
Outcome request_class(const Arguments&) {
    return PyRef::borrow(exception_type(ModuleException::QueryOutcomeUnknownError));
}
constexpr FunctionDescription kRequestClass{nullptr, "request_class", {}, 0};
PyMethodDef request_class_definition = static_fast_call_method(
    "request_class", &function_entry<kRequestClass, request_class>, KITPY_METHOD_DOC("request_class()", ""));

// Released by the second requester as it starts its request, acquired by the
// creating thread.
std::binary_semaphore second_requester_arrived{0};

// From the release on, the second requester runs no Python code and keeps the
// interpreter lock until the request gives it up to wait for the creation.
Outcome arrive_and_request_class(const Arguments& arguments) {
    second_requester_arrived.release();
    return request_class(arguments);
}
constexpr FunctionDescription kArriveAndRequestClass{nullptr, "arrive_and_request_class", {}, 0};
PyMethodDef arrive_and_request_class_definition = static_fast_call_method(
    "arrive_and_request_class", &function_entry<kArriveAndRequestClass, arrive_and_request_class>,
    KITPY_METHOD_DOC("arrive_and_request_class()", ""));

// Returns once the second requester has arrived and then let go of the
// interpreter lock.
Outcome await_second_requester(const Arguments&) {
    {
        ReleasedGil released;
        second_requester_arrived.acquire();
    }
    return PyRef::borrow(Py_None);
}
constexpr FunctionDescription kAwaitSecondRequester{nullptr, "await_second_requester", {}, 0};
PyMethodDef await_second_requester_definition = static_fast_call_method(
    "await_second_requester", &function_entry<kAwaitSecondRequester, await_second_requester>,
    KITPY_METHOD_DOC("await_second_requester()", ""));

// A collection started while the class is being made runs Python code that
// hands the interpreter lock to a second requester. That requester must wait
// for the creation without holding the lock, or neither thread can go on.
TEST_F(ExceptionsTest, ASecondRequesterWaitsForTheCreationWithoutTheLock) {
    for (PyMethodDef* definition :
         {&request_class_definition, &arrive_and_request_class_definition, &await_second_requester_definition}) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(definition, nullptr, nullptr));
        bind(definition->ml_name, function.get());
    }
    ASSERT_EQ(run("import gc, threading\n"
                  "order = []\n"
                  "armed = False\n"
                  "def during_creation(phase, info):\n"
                  "    global armed, other\n"
                  "    if phase != 'start' or not armed:\n"
                  "        return\n"
                  "    armed = False\n"
                  "    other = threading.Thread(target=lambda: order.append(arrive_and_request_class()))\n"
                  "    other.start()\n"
                  "    await_second_requester()\n"
                  "    order.append('created')\n"
                  "thresholds = gc.get_threshold()\n"
                  "gc.callbacks.append(during_creation)\n"
                  "gc.set_threshold(1)\n"
                  "armed = True\n"
                  "try:\n"
                  "    first = request_class()\n"
                  "finally:\n"
                  "    gc.set_threshold(*thresholds)\n"
                  "    gc.callbacks.remove(during_creation)\n"
                  "if not armed:\n"
                  "    other.join()\n"),
              "");
    // Run with the whole binary in one process, an earlier test may have made
    // the class already: then there was no creation to wait for.
    if (eval("armed") == "ok: True") {
        GTEST_SKIP() << "the class was made by an earlier test in this process";
    }
    EXPECT_EQ(eval("order == ['created', first]"), "ok: True");
}

}  // namespace
}  // namespace rerazuder::kitpy

#include <array>
#include <thread>

#include "kit-python/src/exception_type.h"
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

}  // namespace
}  // namespace rerazuder::kitpy

/*
 * Checks, against an embedded interpreter, that module_add lists names in `__all__` in the order
 * of the calls, and that module_add and module_exec_slot both answer an object of the wrong type
 * with a Python TypeError.
 */
#include "kit-python/src/module_init.h"
#include "kit-python/tests/embedded_python.h"

namespace rerazuder::kitpy {
namespace {

class ModuleInitTest : public testing::PythonTest {};

TEST_F(ModuleInitTest, ModuleAddKeepsAllInOrderAndRefusesAForeignAll) {
    PyRef module = PyRef::steal(PyModule_New("probe"));
    bind("probe", module.get());
    ASSERT_TRUE(module_add(module.get(), "first", Py_None).has_value());
    ASSERT_TRUE(module_add(module.get(), "second", Py_True).has_value());
    EXPECT_EQ(eval("probe.__all__, probe.second"), "ok: (['first', 'second'], True)");

    // With a tuple in the list's place the next add must fail whole: the last check shows that
    // `third` was not left behind as an attribute.
    ASSERT_EQ(run("probe.__all__ = ('first',)"), "");
    auto refused = module_add(module.get(), "third", Py_None);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_text(std::move(refused.error())), "TypeError: 'tuple' object is not an instance of 'list'");
    EXPECT_EQ(eval("hasattr(probe, 'third')"), "ok: False");
}

TEST_F(ModuleInitTest, ExecutionStepRefusesAnythingButAModule) {
    PyRef not_module = PyRef::steal(PyDict_New());
    // Failure is reported the C API way, as -1 with the exception left set for the next line to
    // read.
    EXPECT_EQ(module_exec_slot(not_module.get()), -1);
    EXPECT_EQ(current_error_text(), "TypeError: 'dict' object is not an instance of 'module'");
}

}  // namespace
}  // namespace rerazuder::kitpy

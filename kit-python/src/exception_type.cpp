#include "kit-python/src/exception_type.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "kit-python/src/gil.h"
#include "kit-python/src/invariant_failure.h"

namespace rerazuder::kitpy {
namespace {

struct ClassCell {
    std::atomic<PyObject*> type{nullptr};
    std::mutex creating;
};

// Never destroyed: the classes outlive every module object of the process.
std::array<ClassCell, kModuleExceptionCount>& cells() {
    static auto* all = new std::array<ClassCell, kModuleExceptionCount>;
    return *all;
}

// "TypeName: message" of the current Python error, which it clears.
std::string describe_current_error() {
    PyRef instance = PyErr::fetch().into_instance();
    if (!instance) {
        PyErr_Clear();
        return "unknown error";
    }
    std::string type_name = Py_TYPE(instance.get())->tp_name;
    PyRef text = PyRef::steal(PyObject_Str(instance.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return type_name;
    }
    return fmt::format("{}: {}", type_name, utf8);
}

}  // namespace

PyObject* create_exception_type(ModuleException which) {
    return PyErr_NewExceptionWithDoc(module_exception_info(which).qualified_name, nullptr, PyExc_Exception,
                                     nullptr);
}

PyObject* exception_type(ModuleException which) {
    ClassCell& cell = cells()[static_cast<std::size_t>(which)];
    if (PyObject* type = cell.type.load(std::memory_order_acquire)) {
        return type;
    }
    // Wait without the interpreter lock: the thread creating the class needs
    // it, and may be waiting for it while we hold it.
    std::unique_lock creating = [&] {
        ReleasedGil released;
        return std::unique_lock(cell.creating);
    }();
    if (PyObject* type = cell.type.load(std::memory_order_acquire)) {
        return type;
    }
    PyObject* created = create_exception_type(which);
    if (created == nullptr) {
        throw InvariantFailure(fmt::format("Failed to initialize new exception type.: {}", describe_current_error()));
    }
    cell.type.store(created, std::memory_order_release);
    return created;
}

tl::expected<void, PyErr> set_class_code(PyObject* module, ModuleException which) {
    const ModuleExceptionInfo& info = module_exception_info(which);
    PyRef type = PyRef::steal(PyObject_GetAttrString(module, info.name));
    if (!type) {
        return tl::unexpected(PyErr::fetch());
    }
    PyRef code = PyRef::steal(PyUnicode_FromString(info.code));
    if (!code || PyObject_SetAttrString(type.get(), "code", code.get()) < 0) {
        return tl::unexpected(PyErr::fetch());
    }
    return {};
}

}  // namespace rerazuder::kitpy

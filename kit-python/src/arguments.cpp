#include "kit-python/src/arguments.h"

#include <vector>

#include <fmt/format.h>

namespace rerazuder::kitpy {
namespace {

PyErr type_error(std::string message) { return deferred_exception(PyExc_TypeError, std::move(message)); }

const char* was_or_were(Py_ssize_t count) { return count == 1 ? "was" : "were"; }

// The keyword's text for a message; one that is not valid UTF-8 is escaped.
std::string keyword_text(PyObject* keyword) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size)) {
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    PyRef escaped = PyRef::steal(PyUnicode_AsEncodedString(keyword, "utf-8", "backslashreplace"));
    if (!escaped) {
        PyErr_Clear();
        return "?";
    }
    return std::string(PyBytes_AS_STRING(escaped.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(escaped.get())));
}

std::optional<std::size_t> parameter_index(const FunctionDescription& description, PyObject* keyword) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // a keyword that is not valid UTF-8 names no parameter
        return std::nullopt;
    }
    const std::string_view given(utf8, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < description.parameters.size(); ++i) {
        if (parameter_name(description.parameters[i]) == given) {
            return i;
        }
    }
    return std::nullopt;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<std::string_view>& names) {
    if (names.size() == 1) {
        return fmt::format("'{}'", names[0]);
    }
    if (names.size() == 2) {
        return fmt::format("'{}' and '{}'", names[0], names[1]);
    }
    std::string text;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        text += fmt::format("'{}', ", names[i]);
    }
    return text + fmt::format("and '{}'", names.back());
}

}  // namespace

std::string display_name(const FunctionDescription& description) {
    if (description.class_name == nullptr) {
        return fmt::format("{}()", description.name);
    }
    return fmt::format("{}.{}()", description.class_name, description.name);
}

tl::expected<void, PyErr> extract_arguments(const FunctionDescription& description, PyObject* const* args,
                                            Py_ssize_t nargs, PyObject* kwnames, ArgumentSlots& slots) {
    const auto count = static_cast<Py_ssize_t>(description.parameters.size());
    slots.fill(nullptr);
    if (nargs > count) {
        if (description.required == description.parameters.size()) {
            return tl::unexpected(type_error(fmt::format("{} takes {} positional arguments but {} {} given",
                                                         display_name(description), count, nargs,
                                                         was_or_were(nargs))));
        }
        return tl::unexpected(type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                                     display_name(description), description.required, count,
                                                     nargs, was_or_were(nargs))));
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        slots[static_cast<std::size_t>(i)] = args[i];
    }

    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::optional<std::size_t> index = parameter_index(description, keyword);
        if (!index) {
            return tl::unexpected(type_error(fmt::format("{} got an unexpected keyword argument '{}'",
                                                         display_name(description), keyword_text(keyword))));
        }
        if (slots[*index] != nullptr) {
            return tl::unexpected(type_error(fmt::format("{} got multiple values for argument '{}'",
                                                         display_name(description), keyword_text(keyword))));
        }
        slots[*index] = args[nargs + k];
    }

    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < description.required; ++i) {
        if (slots[i] == nullptr) {
            missing.push_back(parameter_name(description.parameters[i]));
        }
    }
    if (!missing.empty()) {
        return tl::unexpected(type_error(fmt::format("{} missing {} required positional {}: {}",
                                                     display_name(description), missing.size(),
                                                     missing.size() == 1 ? "argument" : "arguments",
                                                     quoted_list(missing))));
    }
    return {};
}

PyErr with_parameter_note(PyErr error, std::string_view parameter) {
    PyRef instance = std::move(error).into_instance();
    if (!instance) {
        return PyErr::fetch();
    }
    const std::string text = fmt::format("while processing '{}'", parameter);
    PyRef note = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    PyRef added = note ? PyRef::steal(PyObject_CallMethod(instance.get(), "add_note", "O", note.get())) : PyRef();
    if (!added) {
        PyErr_Clear();  // without notes the error goes out as it came
    }
    return PyErr::from_instance(std::move(instance));
}

}  // namespace rerazuder::kitpy

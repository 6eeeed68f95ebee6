#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// What argument extraction knows of one fast-call entry. Every parameter may
// be given by position or by keyword; the required ones lead. A parameter is
// written as its signature shows it: its name, and for an optional one `=`
// and its default ("timeout_ms=None").
struct FunctionDescription {
    const char* class_name;  // null for module functions
    const char* name;
    std::span<const char* const> parameters;
    std::size_t required;
};

inline constexpr std::size_t kMaxParameters = 16;

// A parameter's name, without its default.
constexpr std::string_view parameter_name(std::string_view parameter) {
    return parameter.substr(0, parameter.find('='));
}

// The argument given for each parameter (borrowed from the caller), or null.
using ArgumentSlots = std::array<PyObject*, kMaxParameters>;

// "Database.open()" or, for a module function, "migrate()".
std::string display_name(const FunctionDescription& description);

// Places the positional and keyword arguments of a vectorcall into `slots`,
// with the interpreter's TypeError texts for every mismatch.
tl::expected<void, PyErr> extract_arguments(const FunctionDescription& description, PyObject* const* args,
                                            Py_ssize_t nargs, PyObject* kwnames, ArgumentSlots& slots);

// Adds "while processing '<parameter>'" as a note to a conversion's error,
// where the interpreter supports notes.
PyErr with_parameter_note(PyErr error, std::string_view parameter);

// Converts a Python object to a native value; specialised per native type.
template <class T>
struct FromPython;

// The extracted arguments of one call, read by the body in parameter order.
class Arguments {
public:
    Arguments(const FunctionDescription& description, const ArgumentSlots& slots)
        : description_(description), slots_(slots) {}

    // The argument of parameter `index`, or null when omitted.
    PyObject* raw(std::size_t index) const { return slots_[index]; }

    // A required parameter.
    template <class T>
    tl::expected<T, PyErr> get(std::size_t index) const {
        return convert<T>(index, slots_[index]);
    }

    // A parameter documented with `=None`: None counts as omitted.
    template <class T>
    tl::expected<std::optional<T>, PyErr> get_optional(std::size_t index) const {
        std::optional<T> value;
        if (auto read = read_optional(index, value); !read) {
            return tl::unexpected(std::move(read.error()));
        }
        return value;
    }

    // The same, written into `out`, which stays empty when the argument is
    // omitted or None.
    // Most optional arguments are omitted: that test is made in place, the
    // conversion apart.
    template <class T>
    [[gnu::always_inline]] tl::expected<void, PyErr> read_optional(std::size_t index, std::optional<T>& out) const {
        PyObject* given = slots_[index];
        if (given == nullptr || given == Py_None) {
            return {};
        }
        return read_given(index, given, out);
    }

    // An optional parameter with any other default: only omission takes it;
    // an explicit None is converted and fails like any wrong type.
    template <class T>
    tl::expected<T, PyErr> get_or(std::size_t index, T fallback) const {
        PyObject* given = slots_[index];
        if (given == nullptr) {
            return fallback;
        }
        return convert<T>(index, given);
    }

private:
    template <class T>
    [[gnu::noinline]] tl::expected<void, PyErr> read_given(std::size_t index, PyObject* given,
                                                          std::optional<T>& out) const {
        auto value = convert<T>(index, given);
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        out.emplace(std::move(*value));
        return {};
    }

    template <class T>
    tl::expected<T, PyErr> convert(std::size_t index, PyObject* given) const {
        return FromPython<T>::convert(given).map_error([&](PyErr error) {
            return with_parameter_note(std::move(error), parameter_name(description_.parameters[index]));
        });
    }

    const FunctionDescription& description_;
    const ArgumentSlots& slots_;
};

// Markers for convert_all: a parameter documented with `=None` (read with
// get_optional), and one with another default (read with get_or).
template <class T>
struct OrNone {};
template <class T>
struct OrDefault {};

namespace detail {

template <class T>
struct ConvertedArgument {
    using type = T;
    static tl::expected<void, PyErr> read_into(const Arguments& args, std::size_t index, type& out) {
        auto value = args.get<T>(index);
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        out = std::move(*value);
        return {};
    }
};
template <class T>
struct ConvertedArgument<OrNone<T>> {
    using type = std::optional<T>;
    static tl::expected<void, PyErr> read_into(const Arguments& args, std::size_t index, type& out) {
        return args.read_optional(index, out);
    }
};
// Omitted: a value-initialised T (false, 0); None is refused like any other
// wrong type.
template <class T>
struct ConvertedArgument<OrDefault<T>> {
    using type = T;
    static tl::expected<void, PyErr> read_into(const Arguments& args, std::size_t index, type& out) {
        auto value = args.get_or(index, T{});
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        out = std::move(*value);
        return {};
    }
};

template <class... T, std::size_t... I>
tl::expected<std::tuple<typename ConvertedArgument<T>::type...>, PyErr> convert_all(const Arguments& args,
                                                                                    std::index_sequence<I...>) {
    using Values = std::tuple<typename ConvertedArgument<T>::type...>;
    // Each value is written where the caller reads it, so none is
    // copied again (copies of values just written in parts stall).
    tl::expected<Values, PyErr> converted;
    // Left to right, stopping at the first failure.
    (void)([&] {
        auto read = ConvertedArgument<T>::read_into(args, I, std::get<I>(*converted));
        if (!read) {
            converted = tl::unexpected(std::move(read.error()));
            return false;
        }
        return true;
    }() && ...);
    return converted;
}

}  // namespace detail

// Converts the parameters 0, 1, ... in order; the first failure is the one
// reported, and nothing after it is converted.
template <class... T>
tl::expected<std::tuple<typename detail::ConvertedArgument<T>::type...>, PyErr> convert_all(const Arguments& args) {
    return detail::convert_all<T...>(args, std::index_sequence_for<T...>{});
}

}  // namespace rerazuder::kitpy

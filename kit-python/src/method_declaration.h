#pragma once

// A Python method declared once, beside its body's group:
//
//   KITPY_METHOD(database, export_tsv, Shared, ("table"),
//                "Export every visible row of `table` as a TSV document.");
//
// declares the body `database_export_tsv` in the shape its call needs and
// the method `database_export_tsv_method` that the class table lists: its
// Python name, parameters, flags, text signature and documentation. A
// parameter with a default carries it as the signature shows it
// ("timeout_ms=None"); the parameters without one lead and are required.

#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"
#include "kit-python/src/method_entry.h"

namespace rerazuder::kitpy {

// How a call meets its object: a static method or module function has none;
// an instance method borrows its object shared or exclusively.
enum class Call { Static, Shared, Exclusive };

// The groups a method belongs to: the object its body receives and the
// class named in its messages.
namespace method_groups {
struct database {
    using Object = DatabaseObject;
    static constexpr const char* class_name = "Database";
};
struct transaction {
    using Object = TransactionObject;
    static constexpr const char* class_name = "Transaction";
};
struct sql_query_handle {
    using Object = SqlQueryHandleObject;
    static constexpr const char* class_name = "SqlQueryHandle";
};
struct module {
    static constexpr const char* class_name = nullptr;
};
}  // namespace method_groups

namespace detail {

template <class Group, Call call, std::size_t arity>
struct MethodBodyOf {
    using type = Outcome(typename Group::Object&, const Arguments&);
};
template <class Group, std::size_t arity>
struct MethodBodyOf<Group, Call::Static, arity> {
    using type = Outcome(const Arguments&);
};
template <class Group, Call call>
struct MethodBodyOf<Group, call, 0> {
    using type = Outcome(typename Group::Object&);
};

}  // namespace detail

// The body's function type: an instance method without parameters takes
// its object alone; a static one takes its arguments alone.
template <class Group, Call call, std::size_t arity>
using MethodBody = typename detail::MethodBodyOf<Group, call, arity>::type;

template <class... Text>
constexpr std::array<const char*, sizeof...(Text)> parameter_list(Text... text) {
    return {text...};
}

// The leading parameters without a default.
template <std::size_t N>
constexpr std::size_t required_parameters(const std::array<const char*, N>& parameters) {
    std::size_t count = 0;
    while (count < N && std::string_view(parameters[count]).find('=') == std::string_view::npos) {
        ++count;
    }
    return count;
}

template <class Body>
struct Method {
    FunctionDescription description;
    Call call;
    Body* body;
    const char* doc;
};

namespace detail {

// The interpreter reads __text_signature__ from the head of the
// documentation: "name($self, a, b=None)\n--\n\n" and then the body.
class DocWriter {
public:
    constexpr explicit DocWriter(char* out) : out_(out) {}
    constexpr void put(std::string_view text) {
        for (char c : text) {
            if (out_ != nullptr) {
                out_[size_] = c;
            }
            ++size_;
        }
    }
    constexpr std::size_t size() const { return size_; }

private:
    char* out_;
    std::size_t size_ = 0;
};

template <class Body>
constexpr std::size_t write_doc(const Method<Body>& method, char* out) {
    DocWriter writer(out);
    writer.put(method.description.name);
    writer.put("(");
    const char* separator = "";
    if (method.call != Call::Static) {
        writer.put("$self");
        separator = ", ";
    }
    for (const char* parameter : method.description.parameters) {
        writer.put(separator);
        writer.put(parameter);
        separator = ", ";
    }
    writer.put(")\n--\n\n");
    writer.put(method.doc);
    return writer.size();
}

template <const auto& method>
struct MethodDoc {
    static constexpr std::size_t size = write_doc(method, nullptr);
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        write_doc(method, out.data());
        return out;
    }();
};

}  // namespace detail

// The method's row in its class table (or the module's).
template <const auto& method>
PyMethodDef method_row() {
    const char* doc = detail::MethodDoc<method>::text.data();
    constexpr auto borrow = method.call == Call::Exclusive ? Borrow::Exclusive : Borrow::Shared;
    if constexpr (method.call == Call::Static) {
        return static_fast_call_method(method.description.name, function_entry<method.description, method.body>,
                                       doc);
    } else if constexpr (method.description.parameters.empty()) {
        return no_args_method(method.description.name, instance_noargs_entry<borrow, method.body>, doc);
    } else {
        return fast_call_method(method.description.name,
                                instance_method_entry<method.description, borrow, method.body>, doc);
    }
}

// The rows of `method...` in that order.
template <const auto&... method>
std::array<PyMethodDef, sizeof...(method)> method_rows() {
    return {method_row<method>()...};
}

// A class's table: its rows, then the end the interpreter looks for.
template <const auto&... method>
std::array<PyMethodDef, sizeof...(method) + 1> method_table() {
    return {method_row<method>()..., PyMethodDef{nullptr, nullptr, 0, nullptr}};
}

}  // namespace rerazuder::kitpy

#define KITPY_METHOD(group, name, call, parameters, doc)                                                      \
    inline constexpr auto group##_##name##_parameters = ::rerazuder::kitpy::parameter_list parameters;       \
    ::rerazuder::kitpy::MethodBody<::rerazuder::kitpy::method_groups::group, ::rerazuder::kitpy::Call::call, \
                                   group##_##name##_parameters.size()>                                        \
        group##_##name;                                                                                       \
    inline constexpr ::rerazuder::kitpy::Method<decltype(group##_##name)> group##_##name##_method {           \
        {::rerazuder::kitpy::method_groups::group::class_name, #name, group##_##name##_parameters,           \
         ::rerazuder::kitpy::required_parameters(group##_##name##_parameters)},                               \
            ::rerazuder::kitpy::Call::call, &group##_##name, doc                                              \
    }

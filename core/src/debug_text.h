#pragma once

// Pieces of the debug rendering that schema records share: records print as
// "Name { field: value, ... }", options as None or Some(...), lists in
// square brackets, texts quoted and escaped.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/record_forms.h"
#include "core/src/unicode_text.h"
#include "platform/include/json.h"

namespace rerazuder::core::debug_text {

// "Name { a: 1, b: 2 }"; a record without fields prints as "Name".
std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields);
std::string record(std::string_view name, std::span<const std::pair<std::string_view, std::string>> fields);

inline std::string quoted(std::string_view text) { return quote_text(text); }

template <class T, class F>
std::string optional(const std::optional<T>& value, F render) {
    if (!value) return "None";
    return fmt::format("Some({})", render(*value));
}

template <class T, class F>
std::string list(const std::vector<T>& items, F render) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(items[i]);
    }
    out += "]";
    return out;
}

// An enumeration's debug text by its names in declaration order, for a
// field shown_as it.
template <class E, const auto& Names>
std::string name_of(const E& value) {
    return std::string(Names[static_cast<std::size_t>(value)]);
}

// A secret's debug text, for a field shown_as it.
template <class T>
std::string redacted(const T&) {
    return "<redacted>";
}

// The debug text of a value by its type: texts quoted, numbers and booleans
// as written, options and lists as above, records by their description or
// their own debug().
template <class T>
std::string value(const T& v);

// Whether value() has a text for T.
template <class T>
constexpr bool has_value_text() {
    namespace json = platform::json;
    if constexpr (json::Described<T> || std::is_same_v<T, std::string> || std::is_integral_v<T>) {
        return true;
    } else if constexpr (json::detail::IsOptional<T>::value || json::detail::IsVector<T>::value) {
        return has_value_text<typename T::value_type>();
    } else {
        return HasRecordForms<T> || requires(const T& t) { t.debug(); };
    }
}

// A described record: "Name { field: value, ... }" in field order. A field
// whose value has no text of its own must be shown_as one.
template <class Form, class C>
std::string described(const Form& form, const C& record) {
    std::vector<std::pair<std::string_view, std::string>> fields;
    form.for_each_field(record, [&](const auto& field, const auto& v) {
        if constexpr (has_value_text<std::remove_cvref_t<decltype(v)>>()) {
            fields.emplace_back(field.key, field.debug_text != nullptr ? field.debug_text(v) : value(v));
        } else {
            fields.emplace_back(field.key, field.debug_text(v));
        }
    });
    return debug_text::record(form.name(), fields);
}

template <class T>
std::string value(const T& v) {
    if constexpr (platform::json::Described<T>) {
        return described(record_form_of(static_cast<const T*>(nullptr)), v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return debug_text::quoted(v);  // qualified, or ADL also finds std::quoted
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else if constexpr (platform::json::detail::IsOptional<T>::value) {
        return optional(v, [](const auto& inner) { return value(inner); });
    } else if constexpr (platform::json::detail::IsVector<T>::value) {
        return list(v, [](const auto& item) { return value(item); });
    } else if constexpr (HasRecordForms<T>) {
        return to_debug_text(v);
    } else {
        return v.debug();
    }
}

// The forms of a described record from its description `Form`, for its
// record_forms(const T*):
//   const RecordForms<RoleEntry>& record_forms(const RoleEntry*) {
//       return debug_text::described_forms<kRoleEntryForm>();
//   }
template <const auto& Form>
const auto& described_forms() {
    using C = typename std::remove_cvref_t<decltype(Form)>::Record;
    static constexpr RecordForms<C> forms{[](platform::json::JsonWriter& out, const C& record) { Form.write(out, record); },
                                          [](const C& record) { return described(Form, record); }};
    return forms;
}

// The same with the description's measure of the written depth, for a
// record whose every field's value has one:
//   const MeasuredRecordForms<Schema>& record_forms(const Schema*) {
//       return debug_text::measured_forms<kSchemaForm>();
//   }
template <const auto& Form>
const auto& measured_forms() {
    using C = typename std::remove_cvref_t<decltype(Form)>::Record;
    static constexpr MeasuredRecordForms<C> forms{
        {[](platform::json::JsonWriter& out, const C& record) { Form.write(out, record); },
         [](const C& record) { return described(Form, record); }},
        [](platform::json::WrittenDepth& depth, const C& record, std::size_t above) { Form.measure(depth, record, above); }};
    return forms;
}

}  // namespace rerazuder::core::debug_text

#pragma once

// A record's JSON form described once: its name as messages spell it and,
// per field, the key, the member it binds, what an absent field becomes,
// whether the writer leaves a default value out, and how the value is read
// and written. The reader, the streaming writer, the compact text and the
// tree all derive from the one description, so they cannot disagree:
//
//   constexpr auto kRangeForm = json::record_form<Range>(
//       {"struct Range"}, &json::read_record,
//       json::field("lo", &Range::lo),
//       json::field("step", &Range::step).or_default(),
//       json::field("label", &Range::label).or_none().omitted_when_default(),
//       json::field("kind", &Range::kind, &read_range_kind, &write_range_kind));
//
// A record type T that declares `record_form_of(const T*)` (found by
// argument-dependent lookup, returning its description) is read and written
// by that description wherever it is a field's value, in lists and optionals
// too. Values otherwise take their plain form: integers, floats, booleans,
// strings, lists, fixed arrays, optionals (null when none) and types with
// their own `write_json`.

#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/json/json_writer.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::platform::json {

// How a described record is read once its slots are made: read_record, or a
// layer's variant of it with more rules (repeated keys, text positions).
using RecordManner = ReadStatus (*)(Node, const RecordShape&, std::initializer_list<FieldSlot>);

template <class T>
concept Described = requires(const T* record) { record_form_of(record); };

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
}  // namespace detail

// The plain writer of a value.
template <class T>
void write_plain(JsonWriter& out, const T& value) {
    if constexpr (Described<T>) {
        record_form_of(static_cast<const T*>(nullptr)).write(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(value);
    } else if constexpr (std::is_same_v<T, __int128>) {
        out.int128(value);
    } else if constexpr (std::is_integral_v<T>) {
        out.number(value);
    } else if constexpr (std::is_same_v<T, float>) {
        out.float32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        out.number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.string(value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_plain(out, *value);
        } else {
            out.null();
        }
    } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
        out.begin_array();
        for (const auto& item : value) write_plain(out, item);
        out.end_array();
    } else {
        value.write_json(out);
    }
}

// The plain reader of a value: a described record by its description,
// lists and optionals of one element by element, anything else by read_as.
template <class T>
ReadResult<T> read_plain(Node node);

template <class T>
struct PlainRead {
    ReadResult<T> operator()(Node node) const { return read_plain<T>(node); }
};
template <class T>
struct PlainWrite {
    void operator()(JsonWriter& out, const T& value) const { write_plain(out, value); }
};

template <class T>
ReadResult<T> read_plain(Node node) {
    if constexpr (Described<T>) {
        return record_form_of(static_cast<const T*>(nullptr)).read(node);
    } else if constexpr (detail::IsOptional<T>::value) {
        return optional_of(PlainRead<typename T::value_type>{})(node);
    } else if constexpr (detail::IsVector<T>::value) {
        return list_of(PlainRead<typename T::value_type>{})(node);
    } else {
        return read_as<T>(node);
    }
}

// One field of record C holding a T, read by R and written by W.
template <class C, class T, class R, class W>
struct FieldForm {
    using Value = T;

    std::string_view key;
    T C::*member;
    R reader;
    W writer;
    Absent absent = Absent::fails;
    // The writer leaves the key out while the value equals T{} (an empty
    // text or list, none).
    bool omit_default = false;
    // Replaces the value's own debug text (a secret shown as "<redacted>").
    std::string (*debug_text)(const T&) = nullptr;

    // An absent field keeps the record's preset value.
    constexpr FieldForm or_default() const { return with_absent(Absent::keeps_value); }
    // An absent key is none (the array form still needs the element).
    constexpr FieldForm or_none() const { return with_absent(Absent::none_in_object); }
    constexpr FieldForm omitted_when_default() const {
        FieldForm out = *this;
        out.omit_default = true;
        return out;
    }
    constexpr FieldForm shown_as(std::string (*text)(const T&)) const {
        FieldForm out = *this;
        out.debug_text = text;
        return out;
    }

    FieldSlot slot(C& record) const { return FieldSlot(key, absent, record.*member, reader); }
    // A value without a default to compare with is always written.
    bool written(const C& record) const {
        if constexpr (std::equality_comparable<T> && std::default_initializable<T>) {
            return !omit_default || !(record.*member == T{});
        } else {
            return true;
        }
    }
    void write(JsonWriter& out, const C& record) const {
        if (!written(record)) return;
        out.key(key);
        writer(out, record.*member);
    }

private:
    constexpr FieldForm with_absent(Absent to) const {
        FieldForm out = *this;
        out.absent = to;
        return out;
    }
};

// A field in its plain form, or with its own reader (and writer).
template <class C, class T>
constexpr auto field(std::string_view key, T C::*member) {
    return FieldForm<C, T, PlainRead<T>, PlainWrite<T>>{key, member, {}, {}};
}
template <class C, class T, class R>
constexpr auto field(std::string_view key, T C::*member, R reader) {
    return FieldForm<C, T, R, PlainWrite<T>>{key, member, reader, {}};
}
template <class C, class T, class R, class W>
constexpr auto field(std::string_view key, T C::*member, R reader, W writer) {
    return FieldForm<C, T, R, W>{key, member, reader, writer};
}

// A record of type C: its shape (name and unknown-key rule), the manner it
// is read in (nullptr for a record that is only ever written, which must
// then never be read), and its fields in declaration order. The written form
// is the object of the fields in that order.
template <class C, class... Fields>
class RecordForm {
public:
    constexpr RecordForm(RecordShape shape, RecordManner manner, Fields... fields)
        : shape_(shape), manner_(manner), fields_(fields...) {}

    const RecordShape& shape() const { return shape_; }
    // The record's name without "struct " or its enumeration: "RoleEntry",
    // "Redact".
    constexpr std::string_view name() const {
        std::string_view name = shape_.expected;
        if (auto colons = name.rfind("::"); colons != std::string_view::npos) return name.substr(colons + 2);
        if (auto space = name.rfind(' '); space != std::string_view::npos) return name.substr(space + 1);
        return name;
    }

    // Reads into `out`, whose members hold the defaults.
    ReadStatus read_into(Node node, C& out) const {
        return std::apply([&](const auto&... field) { return manner_(node, shape_, {field.slot(out)...}); },
                          fields_);
    }
    ReadResult<C> read(Node node) const {
        C out{};
        if (auto status = read_into(node, out); !status) return Failure(std::move(status.error()));
        return out;
    }

    void write(JsonWriter& out, const C& record) const {
        out.begin_object();
        write_fields(out, record);
        out.end_object();
    }
    // The members alone, into an object the caller opened (a variant's
    // fields after its tag).
    void write_fields(JsonWriter& out, const C& record) const {
        std::apply([&](const auto&... field) { (field.write(out, record), ...); }, fields_);
    }
    std::string text(const C& record) const {
        return written_text([&](JsonWriter& out) { write(out, record); });
    }
    JsonValue tree(const C& record) const {
        return written_tree([&](JsonWriter& out) { write(out, record); });
    }

    // Calls visit(field, value) for each field in order.
    template <class Visit>
    void for_each_field(const C& record, Visit visit) const {
        std::apply([&](const auto&... field) { (visit(field, record.*(field.member)), ...); }, fields_);
    }

private:
    RecordShape shape_;
    RecordManner manner_;
    std::tuple<Fields...> fields_;
};

template <class C, class... Fields>
constexpr RecordForm<C, Fields...> record_form(RecordShape shape, RecordManner manner, Fields... fields) {
    return RecordForm<C, Fields...>(shape, manner, fields...);
}

}  // namespace rerazuder::platform::json

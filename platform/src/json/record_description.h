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
//
// A description is read in one of two manners. From a document tree, by its
// manner (read / read_into). Or straight from text (read_text /
// read_text_into): one forward pass with a JsonTextReader, keys matched after
// unescaping, a known key given twice refused behind the repeat before its
// value is read, undeclared keys skipped unbuilt, and the missing field or
// short array reported behind the closing bracket. A field's reader that
// takes a JsonTextReader& reads its value straight from the text; one that
// takes only a Node gets the value read whole into a tree first. Plain
// fields read from text by json_read_u8 ... json_read_f64, json_read_bool,
// json_read_string, json_read_value (a JsonValue field), json_read_object
// (a JsonObject field), text_list_of and text_optional_of.

#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/invariant.h"
#include "platform/src/json/enum_readers.h"
#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/record_reader.h"
#include "platform/src/json/text_value_readers.h"
#include "platform/src/json/written_depth.h"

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

// A value's own writer: its write_json member, or a write_json(out, value)
// found beside its type.
template <class T>
void write_own(JsonWriter& out, const T& value) {
    if constexpr (requires { value.write_json(out); }) {
        value.write_json(out);
    } else {
        write_json(out, value);
    }
}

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
        write_own(out, value);
    }
}

// The plain reader of a value: a described record by its description,
// lists and optionals of one element by element, anything else by read_as.
template <class T>
ReadResult<T> read_plain(Node node);

// The plain reader of a value straight from text.
template <class T>
ReadResult<T> read_plain_text(JsonTextReader& in);

template <class T>
struct PlainRead {
    ReadResult<T> operator()(Node node) const { return read_plain<T>(node); }
    ReadResult<T> operator()(JsonTextReader& in) const { return read_plain_text<T>(in); }
};
template <class T>
struct PlainWrite {
    void operator()(JsonWriter& out, const T& value) const { write_plain(out, value); }
};

// The levels a value opens once written in its plain form, inside `above`
// open levels: a described record by its description, lists and optionals
// element by element, a JSON value by its tree (and a string noted when it
// is not UTF-8); any other type with its own
// writer by `measure_json_depth(WrittenDepth&, const T&, std::size_t above)`,
// found beside the type.
template <class T>
void measure_plain(WrittenDepth& depth, const T& value, std::size_t above) {
    if constexpr (Described<T>) {
        record_form_of(static_cast<const T*>(nullptr)).measure(depth, value, above);
    } else if constexpr (std::is_same_v<T, std::string>) {
        depth.text(value);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) measure_plain(depth, *value, above);
    } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
        if (!depth.open(above + 1)) return;
        for (const auto& item : value) measure_plain(depth, item, above + 1);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        depth.reach_value(value, above);
    } else {
        measure_json_depth(depth, value, above);
    }
}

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

namespace detail {
template <class T>
inline constexpr bool no_plain_text_reader = false;
}  // namespace detail

template <class T>
ReadResult<T> read_plain_text(JsonTextReader& in) {
    if constexpr (Described<T>) {
        return record_form_of(static_cast<const T*>(nullptr)).read_text(in);
    } else if constexpr (detail::IsOptional<T>::value) {
        return text_optional_of(PlainRead<typename T::value_type>{})(in);
    } else if constexpr (detail::IsVector<T>::value) {
        return text_list_of(PlainRead<typename T::value_type>{})(in);
    } else if constexpr (std::is_same_v<T, bool>) {
        return json_read_bool(in);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return json_read_u8(in);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return json_read_u16(in);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return json_read_u32(in);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return json_read_u64(in);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return json_read_integer(in);
    } else if constexpr (std::is_same_v<T, double>) {
        return json_read_f64(in);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json_read_string(in);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        return json_read_value(in);
    } else if constexpr (std::is_same_v<T, JsonObject>) {
        return json_read_object(in);
    } else {
        static_assert(detail::no_plain_text_reader<T>, "give the field a reader of text");
    }
}

namespace detail {
// Reads the value at the reader's position into `target`: straight from the
// text when the reader takes text, else read whole into a tree first.
template <class R, class T>
ReadStatus read_text_value(JsonTextReader& in, const R& reader, T& target) {
    if constexpr (std::is_invocable_v<const R&, JsonTextReader&>) {
        auto value = reader(in);
        if (!value) return Failure(std::move(value.error()));
        target = std::move(*value);
    } else {
        auto tree = in.read_value();
        if (!tree) return Failure(std::move(tree.error()));
        auto value = reader(Node(*tree));
        if (!value) return in.fail(value.error());
        target = std::move(*value);
    }
    return {};
}
}  // namespace detail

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

    const T& value(const C& record) const { return record.*member; }

    // Reads the value at the reader's position into the record.
    ReadStatus read_text(JsonTextReader& in, C& record) const {
        return detail::read_text_value(in, reader, record.*member);
    }
    // An optional field whose key was absent is none.
    void make_none(C& record) const {
        if constexpr (std::is_assignable_v<T&, std::nullopt_t>) record.*member = std::nullopt;
    }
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
    // The levels the written value opens: by the writer's own measure when
    // it has one (a writer that shapes the value itself), else by its type.
    void measure(WrittenDepth& depth, const C& record, std::size_t above) const {
        if (!written(record)) return;
        if constexpr (requires { writer.depth(depth, record.*member, above); }) {
            writer.depth(depth, record.*member, above);
        } else {
            measure_plain(depth, record.*member, above);
        }
    }

private:
    constexpr FieldForm with_absent(Absent to) const {
        FieldForm out = *this;
        out.absent = to;
        return out;
    }
};

// A required field bound to one position of a list member, which the reader
// sizes before reading (an expression's operands kept in one list). Written
// in its plain form; the list must hold the position.
template <class C, class T, class R>
struct ElementForm {
    using Value = T;

    std::string_view key;
    std::vector<T> C::*list;
    std::size_t position;
    R reader;
    Absent absent = Absent::fails;
    std::string (*debug_text)(const T&) = nullptr;

    const T& value(const C& record) const { return (record.*list)[position]; }
    FieldSlot slot(C& record) const { return FieldSlot(key, absent, (record.*list)[position], reader); }
    ReadStatus read_text(JsonTextReader& in, C& record) const {
        return detail::read_text_value(in, reader, (record.*list)[position]);
    }
    void make_none(C&) const {}
    void write(JsonWriter& out, const C& record) const {
        out.key(key);
        write_plain(out, value(record));
    }
    void measure(WrittenDepth& depth, const C& record, std::size_t above) const {
        measure_plain(depth, value(record), above);
    }
};

template <class C, class T, class R>
constexpr auto element_field(std::string_view key, std::vector<T> C::*list, std::size_t position, R reader) {
    return ElementForm<C, T, R>{key, list, position, reader};
}

// A key the reader takes and checks but keeps nothing of (one that older
// writers wrote): read by `reader`, whose value is dropped; never written.
template <class C, class R>
struct DroppedForm {
    // What the dropped value is read into: it holds nothing, so readers on
    // many threads share the one.
    struct Nothing {};

    std::string_view key;
    R reader;
    Absent absent = Absent::keeps_value;

    FieldSlot slot(C&) const {
        static Nothing nothing;
        return FieldSlot(key, absent, nothing, [reader = reader](Node node) -> ReadResult<Nothing> {
            if (auto value = reader(node); !value) return Failure(std::move(value.error()));
            return Nothing{};
        });
    }
    ReadStatus read_text(JsonTextReader& in, C&) const {
        reader_value_t<R> dropped{};
        return detail::read_text_value(in, reader, dropped);
    }
    void make_none(C&) const {}
    void write(JsonWriter&, const C&) const {}
    void measure(WrittenDepth&, const C&, std::size_t) const {}
};

template <class C, class R>
constexpr auto dropped_field(std::string_view key, R reader) {
    return DroppedForm<C, R>{key, reader};
}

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
// is read in from a tree (nullptr for a record that is only ever written or
// read from text, which must then never be read from a tree), and its fields
// in declaration order. The written form is the object of the fields in that
// order.
template <class C, class... Fields>
class RecordForm {
public:
    using Record = C;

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

    // Reads straight from text into `out`, whose members hold the defaults:
    // an object of the fields, or an array of them in declaration order
    // whose trailing fields with defaults may be left off. Anything else is
    // an invalid type expecting shape().expected.
    ReadStatus read_text_into(JsonTextReader& in, C& out) const {
        const auto next = in.peek();
        if (next == '{' && !shape_.array_only) return read_text_object(in, out);
        if (next == '[') return read_text_array(in, out);
        return refuse_value(in, shape_.expected);
    }
    ReadResult<C> read_text(JsonTextReader& in) const {
        C out{};
        if (auto status = read_text_into(in, out); !status) return Failure(std::move(status.error()));
        return out;
    }

    // Reads the object form from members kept in document order, as a
    // buffered copy keeps them, where a key may stand twice: a known key met
    // again fails as a duplicate field, other keys are ignored, then the first
    // field not given (in declaration order) is missing. Values are read as
    // buffered content by the fields' tree readers.
    ReadStatus read_members(std::span<const JsonMember> members, C& out) const {
        std::array<bool, sizeof...(Fields)> seen{};
        for (const JsonMember& member : members) {
            const std::size_t i = field_index(member.key);
            if (i == field_count()) continue;
            if (seen[i]) return duplicate_field(member.key);
            seen[i] = true;
            const Node value(member.value, NodeForm::buffered);
            ReadStatus read;
            std::size_t at = 0;
            std::apply([&](const auto&... field) { ((at++ == i ? (read = field.slot(out).read(value), 0) : 0), ...); },
                       fields_);
            if (!read) return read;
        }
        std::optional<std::string_view> missing;
        std::size_t at = 0;
        std::apply(
            [&](const auto&... field) {
                ((!seen[at++] && !missing && field.absent == Absent::fails ? (missing = field.key, 0) : 0), ...);
            },
            fields_);
        if (missing) return missing_field(*missing);
        return {};
    }

    static constexpr std::size_t field_count() { return sizeof...(Fields); }
    // The keys in declaration order.
    std::array<std::string_view, sizeof...(Fields)> keys() const {
        return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(Fields)>{field.key...}; },
                          fields_);
    }
    // "struct Range with 3 elements", "struct Unit with 1 element".
    std::string array_expectation() const {
        return std::string(shape_.expected) + " with " + std::to_string(field_count()) +
               (field_count() == 1 ? " element" : " elements");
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
    // The levels the written record opens inside `above` open levels: its
    // object, then each written field's value.
    void measure(WrittenDepth& depth, const C& record, std::size_t above) const {
        if (depth.open(above + 1)) measure_fields(depth, record, above + 1);
    }
    // The fields alone, inside an object the caller opened at `level`.
    void measure_fields(WrittenDepth& depth, const C& record, std::size_t level) const {
        std::apply([&](const auto&... field) { (field.measure(depth, record, level), ...); }, fields_);
    }
    std::string text(const C& record) const {
        return written_text([&](JsonWriter& out) { write(out, record); });
    }
    JsonValue tree(const C& record) const {
        return written_tree([&](JsonWriter& out) { write(out, record); });
    }

    // Calls visit(field, value) for each field that keeps a value, in order.
    template <class Visit>
    void for_each_field(const C& record, Visit visit) const {
        std::apply(
            [&](const auto&... field) {
                (([&] {
                     if constexpr (requires { field.value(record); }) visit(field, field.value(record));
                 }()),
                 ...);
            },
            fields_);
    }

private:
    // The position of the field named `key`, or field_count().
    std::size_t field_index(std::string_view key) const {
        const auto names = keys();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key) return i;
        }
        return field_count();
    }

    ReadStatus read_field_text(std::size_t index, JsonTextReader& in, C& out) const {
        ReadStatus status;
        std::size_t i = 0;
        std::apply([&](const auto&... field) { ((i++ == index ? (status = field.read_text(in, out), 0) : 0), ...); },
                   fields_);
        return status;
    }

    ReadStatus read_text_object(JsonTextReader& in, C& out) const {
        if (auto opened = in.begin_object(); !opened) return opened;
        std::array<bool, sizeof...(Fields)> seen{};
        for (;;) {
            auto key = in.next_key();
            if (!key) return Failure(std::move(key.error()));
            if (!*key) break;
            const std::size_t i = field_index(**key);
            if (i == field_count()) {
                if (shape_.unknown_keys == UnknownKeys::refuse) {
                    const auto names = keys();
                    return in.fail_at(in.key_end(), unknown_field(**key, names).value());
                }
                if (auto skipped = in.skip_value(); !skipped) return skipped;
                continue;
            }
            // Refused before its second value is read.
            if (seen[i]) return in.fail_at(in.key_end(), duplicate_field(**key).value());
            seen[i] = true;
            if (auto read = read_field_text(i, in, out); !read) return read;
        }
        // Fields not given, in declaration order: defaults kept, optionals
        // none, the first required one missing.
        std::optional<std::string_view> missing;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... field) {
                (([&] {
                     if (seen[i++] || missing) return;
                     if (field.absent == Absent::fails) missing = field.key;
                     if (field.absent == Absent::none_in_object) field.make_none(out);
                 }()),
                 ...);
            },
            fields_);
        if (missing) return in.fail(missing_field(*missing).value());
        return {};
    }

    ReadStatus read_text_array(JsonTextReader& in, C& out) const {
        if (auto opened = in.begin_array(); !opened) return opened;
        ReadStatus status;
        bool closed = false;
        std::optional<std::size_t> first_missing;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... field) {
                (([&] {
                     const std::size_t position = i++;
                     if (!status) return;
                     if (!closed) {
                         auto more = in.next_element();
                         if (!more) {
                             status = Failure(std::move(more.error()));
                             return;
                         }
                         closed = !*more;
                     }
                     if (!closed) {
                         status = field.read_text(in, out);
                     } else if (field.absent != Absent::keeps_value && !first_missing) {
                         first_missing = position;
                     }
                 }()),
                 ...);
            },
            fields_);
        if (!status) return status;
        if (first_missing) return in.fail(invalid_length(*first_missing, array_expectation()).value());
        if (closed) return {};
        return in.end_fixed_array();
    }

    RecordShape shape_;
    RecordManner manner_;
    std::tuple<Fields...> fields_;
};

template <class C, class... Fields>
constexpr RecordForm<C, Fields...> record_form(RecordShape shape, RecordManner manner, Fields... fields) {
    return RecordForm<C, Fields...>(shape, manner, fields...);
}

// The compact text and the tree of a value written by its own writer.
template <class T>
std::string text_of(const T& value) {
    return written_text([&](JsonWriter& out) { write_own(out, value); });
}
template <class T>
JsonValue tree_of(const T& value) {
    return written_tree([&](JsonWriter& out) { write_own(out, value); });
}

// An internally tagged variant's names, given once for its reader and its
// writer: the enumeration as messages name it ("internally tagged enum
// Permission"), its kinds' tags in declaration order and the tag's key. The
// written form is the tag first, then the kind's fields, each kind's by its
// own description.
struct InternalTagging {
    std::string_view expected;
    NameList tags;
    std::string_view tag_key = "kind";

    // {"kind":"<tag>", fields...}; `fields(out)` writes the kind's members
    // into the open object.
    template <class Fields>
    void write(JsonWriter& out, std::size_t kind, Fields&& fields) const {
        out.begin_object();
        out.key(tag_key);
        out.string(tags[kind]);
        fields(out);
        out.end_object();
    }
    // A kind without fields.
    void write(JsonWriter& out, std::size_t kind) const {
        write(out, kind, [](JsonWriter&) {});
    }
    // The tag read by the plain rules: its kind and the rest of the node.
    ReadResult<InternalVariant> read(Node node) const { return read_internal_variant(node, expected, tags, tag_key); }
};

// An adjacently tagged variant's names, given once for its reader and its
// writer: its shape (the enumeration as messages name it, the tag's and the
// content's keys) and its kinds' tags in declaration order. Written as
// {"<tag key>":"<tag>","<content key>":<content>}; read in either form by
// read_adjacent_variant, the kind's content left to the caller.
struct AdjacentTagging {
    AdjacentShape shape;
    NameList tags;

    // `content(out)` writes the kind's content value.
    template <class Content>
    void write(JsonWriter& out, std::size_t kind, Content&& content) const {
        out.begin_object();
        out.key(shape.tag_key);
        out.string(tags[kind]);
        out.key(shape.content_key);
        content(out);
        out.end_object();
    }
    ReadResult<AdjacentVariant> read(Node node) const { return read_adjacent_variant(node, shape, tags); }
};

// How an internally tagged variant's tag is read: InternalTagging's plain
// rules, or a layer's reader that keeps text positions and sets the
// content aside until its kind is known.
using InternalTagReader = ReadResult<InternalVariant> (*)(Node, std::string_view expected, NameList tags);

// An internally tagged variant each of whose kinds is one description of the
// variant's own type: the member holding the kind, the names, and the kinds'
// forms in declaration order (one per tag). Written as the tag, then the
// kind's fields; read as the tag, then the kind's fields by its form.
template <class C, class Kind, class... Forms>
class InternalVariantForm {
public:
    constexpr InternalVariantForm(Kind C::*kind, InternalTagging tagging, InternalTagReader tag_reader,
                                  Forms... forms)
        : kind_(kind), tagging_(tagging), tag_reader_(tag_reader), forms_(forms...) {
        // Met at compile time for a constexpr form: a mismatch does not build.
        if (tagging.tags.size() != sizeof...(Forms)) platform::invariant_failed("variant form: a form per tag");
    }

    void write(JsonWriter& out, const C& value) const {
        const auto kind = static_cast<std::size_t>(value.*kind_);
        tagging_.write(out, kind, [&](JsonWriter& fields) {
            visit(kind, [&](const auto& form) { form.write_fields(fields, value); });
        });
    }

    ReadResult<C> read(Node node) const {
        auto variant = tag_reader_ != nullptr ? tag_reader_(node, tagging_.expected, tagging_.tags)
                                              : tagging_.read(node);
        if (!variant) return Failure(std::move(variant.error()));
        C out;
        out.*kind_ = static_cast<Kind>(variant->index);
        const ReadStatus status =
            visit(variant->index, [&](const auto& form) { return form.read_into(variant->fields, out); });
        if (!status) return Failure(std::move(status.error()));
        return out;
    }

    // Calls visit with the form of kind `kind` (< the number of tags).
    template <class Visit>
    decltype(auto) visit(std::size_t kind, Visit&& visit) const {
        return visit_from<0>(kind, visit);
    }

private:
    template <std::size_t I, class Visit>
    decltype(auto) visit_from(std::size_t kind, Visit& visit) const {
        if constexpr (I + 1 == sizeof...(Forms)) {
            return visit(std::get<I>(forms_));
        } else {
            if (kind == I) return visit(std::get<I>(forms_));
            return visit_from<I + 1>(kind, visit);
        }
    }

    Kind C::*kind_;
    InternalTagging tagging_;
    InternalTagReader tag_reader_;
    std::tuple<Forms...> forms_;
};

template <class C, class Kind, class... Forms>
constexpr InternalVariantForm<C, Kind, Forms...> internal_variant_form(Kind C::*kind, InternalTagging tagging,
                                                                       InternalTagReader tag_reader,
                                                                       Forms... forms) {
    return InternalVariantForm<C, Kind, Forms...>(kind, tagging, tag_reader, forms...);
}

// An externally tagged variant's names in declaration order, given once for
// its reader and its writer: a kind without content is written as its bare
// name, a kind with fields as {"<name>": {fields}} by its own description, a
// kind with one value as {"<name>": value}.
struct ExternalTagging {
    NameList names;

    void write(JsonWriter& out, std::size_t kind) const { out.string(names[kind]); }
    // A kind whose content is one value (a newtype or a tuple):
    // {"<name>": <content>}, `content(out)` writing the value.
    template <class Content>
    void write(JsonWriter& out, std::size_t kind, Content&& content) const {
        out.begin_object();
        out.key(names[kind]);
        content(out);
        out.end_object();
    }
    template <class Form, class C>
    void write(JsonWriter& out, std::size_t kind, const Form& form, const C& content) const {
        out.begin_object();
        out.key(names[kind]);
        form.write(out, content);
        out.end_object();
    }
};

}  // namespace rerazuder::platform::json

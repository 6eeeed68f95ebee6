#pragma once

// Reading the kit's documents straight from their text, one forward pass,
// driven by the records' descriptions: the record manner (object and array
// forms, repeated keys refused before their value, defaults and the first
// missing field after the closing brace), the scalar readers with the texts
// of what they found, lists, optionals, any value, skipping, and the heads of
// externally tagged enumerations. Every error carries the place where the
// innermost reader stopped.
//
// A reader here is any callable `ReadResult<T>(JsonTextReader&)`. A field
// whose reader is the description's plain reader is read by text_plain<T>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/json_value.h"
#include "platform/src/json/record_description.h"

namespace rerazuder::kit::text {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::JsonValue;
using json::ReadError;
using json::ReadResult;
using json::ReadStatus;

// --- Positions ---

// `message` placed at byte offset `point`: " at line L column C", the column
// counting the bytes from the start of its line to the point.
Failure at(const JsonTextReader& in, std::size_t point, std::string_view message);
// A record or value error at the place the reader has reached.
Failure here(const JsonTextReader& in, const Failure& error);
// A syntax refusal of the byte at `offset` (pointing just behind it).
Failure refuse_byte(const JsonTextReader& in, std::size_t offset, std::string_view message);

// --- Scalars ---

// The found text of a value refused as a whole: a scalar is read (and the
// error stands behind it); an array or object is not (the error stands in
// front of it). Gives the syntax error when the value is malformed.
Failure refuse_value(JsonTextReader& in, std::string_view expected, bool as_value_error = false);

// The type words of the number readers.
inline constexpr std::string_view u8_word = "u8";
inline constexpr std::string_view u16_word = "u16";
inline constexpr std::string_view u32_word = "u32";
inline constexpr std::string_view u64_word = "u64";
inline constexpr std::string_view size_word = "usize";
inline constexpr std::string_view i64_word = "i64";
inline constexpr std::string_view f64_word = "f64";

ReadResult<std::uint8_t> read_u8(JsonTextReader& in);
ReadResult<std::uint16_t> read_u16(JsonTextReader& in);
ReadResult<std::uint32_t> read_u32(JsonTextReader& in);
ReadResult<std::uint64_t> read_u64(JsonTextReader& in);
ReadResult<std::uint64_t> read_size(JsonTextReader& in);
ReadResult<std::int64_t> read_i64(JsonTextReader& in);
ReadResult<double> read_f64(JsonTextReader& in);
ReadResult<bool> read_bool(JsonTextReader& in);
ReadResult<std::string> read_string(JsonTextReader& in);
// Any value, each nested array and object taking a level.
ReadResult<JsonValue> read_any(JsonTextReader& in);
// A value checked for its syntax only (an undeclared key's value).
ReadStatus skip_value(JsonTextReader& in);
// An object of any values ("a map").
ReadResult<json::JsonObject> read_object(JsonTextReader& in);

struct SizeReader {
    ReadResult<std::uint64_t> operator()(JsonTextReader& in) const { return read_size(in); }
};
inline constexpr SizeReader size{};

// --- Lists and optionals ---

template <class R>
using text_value_t = typename std::invoke_result_t<const R&, JsonTextReader&>::value_type;

// An array whose elements `element` reads ("a sequence").
template <class R>
struct ListReader {
    R element;
    ReadResult<std::vector<text_value_t<R>>> operator()(JsonTextReader& in) const {
        if (in.peek() != '[') return refuse_value(in, "a sequence");
        if (auto opened = in.begin_array(); !opened) return Failure(std::move(opened.error()));
        std::vector<text_value_t<R>> out;
        for (;;) {
            auto more = in.next_element();
            if (!more) return Failure(std::move(more.error()));
            if (!*more) return out;
            auto item = element(in);
            if (!item) return Failure(std::move(item.error()));
            out.push_back(std::move(*item));
        }
    }
};
template <class R>
constexpr ListReader<R> list_of(R element) {
    return {element};
}

// null gives none; anything else is read by `inner`.
template <class R>
struct OptionalReader {
    R inner;
    ReadResult<std::optional<text_value_t<R>>> operator()(JsonTextReader& in) const {
        if (in.peek() == 'n') {
            auto value = in.read_value();
            if (!value) return Failure(std::move(value.error()));
            return std::optional<text_value_t<R>>();
        }
        auto read = inner(in);
        if (!read) return Failure(std::move(read.error()));
        return std::optional<text_value_t<R>>(std::move(*read));
    }
};
template <class R>
constexpr OptionalReader<R> optional_of(R inner) {
    return {inner};
}

// Wraps a plain function as a reader object usable in constant descriptions.
template <auto F>
struct Fn {
    auto operator()(JsonTextReader& in) const { return F(in); }
};

// --- Records ---

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class R>
struct IsPlain : std::false_type {};
template <class T>
struct IsPlain<json::PlainRead<T>> : std::true_type {};
}  // namespace detail

template <class T>
ReadResult<T> text_plain(JsonTextReader& in);

// One field of a record being read: its key, what its absence gives, and how
// it reads its value into the record.
struct TextSlot {
    std::string_view key;
    json::Absent absent = json::Absent::fails;
    const void* reader = nullptr;
    void* target = nullptr;
    ReadStatus (*read)(const void* reader, void* target, JsonTextReader& in) = nullptr;
    void (*make_none)(void* target) = nullptr;
};

template <class Field, class T>
TextSlot text_slot(const Field& field, T& target) {
    using R = std::remove_cvref_t<decltype(field.reader)>;
    TextSlot slot{field.key, field.absent, &field.reader, &target, nullptr, nullptr};
    slot.read = [](const void* reader, void* out, JsonTextReader& in) -> ReadStatus {
        ReadResult<T> value = [&] {
            if constexpr (detail::IsPlain<R>::value) {
                (void)reader;
                return text_plain<T>(in);
            } else {
                return ReadResult<T>((*static_cast<const R*>(reader))(in));
            }
        }();
        if (!value) return Failure(std::move(value.error()));
        *static_cast<T*>(out) = std::move(*value);
        return {};
    };
    if constexpr (detail::IsOptional<T>::value) {
        slot.make_none = [](void* out) { *static_cast<T*>(out) = std::nullopt; };
    }
    return slot;
}

// The record manner over the slots of one record, in declaration order.
// `expected` is the record's name as messages spell it ("struct Table").
ReadStatus read_slots(JsonTextReader& in, std::string_view expected, TextSlot* slots, std::size_t count);

// After the last element a fixed-length array must close: a comma before
// the bracket is "trailing comma", a further element or any other byte
// "trailing characters".
ReadStatus close_array(JsonTextReader& in);

// Reads a described record into `out`, whose members hold the defaults.
template <class C, class... Fields>
ReadStatus read_described_into(JsonTextReader& in, const json::RecordForm<C, Fields...>& form, C& out) {
    std::array<TextSlot, sizeof...(Fields)> slots;
    std::size_t i = 0;
    form.for_each_field(out, [&](const auto& field, const auto&) {
        slots[i++] = text_slot(field, out.*(field.member));
    });
    return read_slots(in, form.shape().expected, slots.data(), slots.size());
}

template <class C, class... Fields>
ReadResult<C> read_described(JsonTextReader& in, const json::RecordForm<C, Fields...>& form) {
    C out{};
    if (auto status = read_described_into(in, form, out); !status) return Failure(std::move(status.error()));
    return out;
}

// A described record as a field reader.
template <const auto& Form>
struct Described {
    auto operator()(JsonTextReader& in) const { return read_described(in, Form); }
};

template <class T>
ReadResult<T> text_plain(JsonTextReader& in) {
    if constexpr (json::Described<T>) {
        return read_described(in, record_form_of(static_cast<const T*>(nullptr)));
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(in);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return read_u8(in);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return read_u16(in);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return read_u32(in);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return read_u64(in);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_i64(in);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_f64(in);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(in);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        return read_any(in);
    } else if constexpr (detail::IsOptional<T>::value) {
        return optional_of(Fn<&text_plain<typename T::value_type>>{})(in);
    } else if constexpr (detail::IsVector<T>::value) {
        return list_of(Fn<&text_plain<typename T::value_type>>{})(in);
    } else {
        static_assert(sizeof(T) == 0, "no plain text reader for this type");
    }
}

// --- Buffered copies ---

// The object form of a described record over members set aside in document
// order, a key possibly repeated: a known key met again fails as a
// duplicate, other keys are ignored, then the first field not given (in
// declaration order) is missing. Values are read as buffered content by the
// fields' readers. The array form of such a record is form.read_into on the
// buffered array.
template <class C, class... Fields>
ReadStatus read_buffered_members(std::span<const json::JsonMember> members,
                                 const json::RecordForm<C, Fields...>& form, C& out) {
    std::array<std::optional<json::FieldSlot>, sizeof...(Fields)> slots;
    std::size_t n = 0;
    form.for_each_field(out, [&](const auto& field, const auto&) { slots[n++].emplace(field.slot(out)); });
    std::array<bool, sizeof...(Fields)> seen{};
    for (const json::JsonMember& member : members) {
        std::size_t i = 0;
        while (i < n && slots[i]->name() != member.key) ++i;
        if (i == n) continue;
        if (seen[i]) return json::duplicate_field(slots[i]->name());
        seen[i] = true;
        if (auto read = slots[i]->read(json::Node(member.value, json::NodeForm::buffered)); !read) return read;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i] && slots[i]->absent() == json::Absent::fails) return json::missing_field(slots[i]->name());
    }
    return {};
}

// --- Externally tagged enumerations ---

// How a named variant was written.
struct VariantHead {
    std::size_t index = 0;
    // True for {"name": ...}: the reader stands before the content, and
    // close_variant must follow it. False for the bare name "name".
    bool in_object = false;
};

// Reads "name" or the opening of {"name": with its colon. Any value that is
// neither string nor object is "expected value"; the syntax errors of a
// one-key object are those of an enumeration's object.
ReadResult<VariantHead> read_variant_head(JsonTextReader& in, json::NameList names);
// After the content of {"name": content}: the closing brace, nothing else.
ReadStatus close_variant(JsonTextReader& in);
// The content of a variant without data: null ("unit").
ReadStatus unit_content(JsonTextReader& in);
// A variant without data written as a bare name or {"name": null}.
ReadResult<std::size_t> read_unit_enum(JsonTextReader& in, json::NameList names);

// The kind of a variant's content, for a bare name where content is due:
// "unit variant" found, expected "newtype variant", "tuple variant" or
// "struct variant".
Failure bare_name(const JsonTextReader& in, std::string_view expected);

}  // namespace rerazuder::kit::text

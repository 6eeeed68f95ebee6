#pragma once

// Reading records (structures of named fields in declaration order) from the
// document tree, in the object form {"field": value, ...} or the array form
// [value, ...]. A record reader is a few lines:
//
//   ReadResult<Range> read_range(Node node) {
//       Range out;  // holds the defaults
//       auto status = read_record(node, {"struct Range"},
//                                 {required("lo", out.lo),
//                                  with_default("step", out.step),
//                                  optional("label", out.label)});
//       if (!status) return Failure(std::move(status.error()));
//       return out;
//   }
//
// This header also brings in the message builders, the field readers and the
// enumeration readers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/src/json/enum_readers.h"
#include "platform/src/json/field_readers.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/read_error.h"
#include "platform/src/json/read_node.h"

namespace rerazuder::platform::json {

enum class UnknownKeys : std::uint8_t {
    skip,    // a key naming no field is skipped with its value, unread
    refuse,  // "unknown field `k`, expected ..."
};

// What a field that is not given becomes.
enum class Absent : std::uint8_t {
    fails,           // missing field (object) or invalid length (array)
    keeps_value,     // the target keeps its preset default; trailing array elements may be left off
    none_in_object,  // an absent key is none; the array form still needs the element
};

struct RecordShape {
    // "struct StoredTrigger" or "struct variant TypeId::Array"; the array form
    // adds " with N elements" (" with 1 element").
    std::string_view expected;
    UnknownKeys unknown_keys = UnknownKeys::skip;
    // Read from text, only the array form is taken (a tuple variant's
    // values); an object is refused as a map.
    bool array_only = false;
    // The array form reports a short array at the position of the first
    // required field it lacks, past the defaulted fields before it that were
    // left off too; otherwise at the array's length.
    bool short_array_at_field = false;
};

// One field: its name, what an absent field becomes, the target it fills and
// the reader that fills it. Readers are kept by value and must be trivially
// copyable (function pointers and lambdas capturing them are).
class FieldSlot {
public:
    template <class T, class R>
    FieldSlot(std::string_view name, Absent absent, T& target, R reader)
        : target_(&target), name_(name), absent_(absent) {
        static_assert(std::is_trivially_copyable_v<R>, "field readers must be trivially copyable");
        static_assert(sizeof(R) <= reader_storage_size, "field reader too large");
        static_assert(alignof(R) <= alignof(std::max_align_t));
        ::new (static_cast<void*>(reader_)) R(reader);
        read_ = [](const void* stored, void* out, Node node) -> ReadStatus {
            auto value = (*static_cast<const R*>(stored))(node);
            if (!value) return Failure(std::move(value.error()));
            *static_cast<T*>(out) = std::move(*value);
            return {};
        };
        if constexpr (std::is_assignable_v<T&, std::nullopt_t>) {
            make_none_ = [](void* out) { *static_cast<T*>(out) = std::nullopt; };
        }
    }

    std::string_view name() const { return name_; }
    Absent absent() const { return absent_; }
    ReadStatus read(Node node) const { return read_(reader_, target_, node); }
    // For none_in_object fields: sets the target to none.
    void make_none() const {
        if (make_none_) make_none_(target_);
    }

private:
    static constexpr std::size_t reader_storage_size = 64;

    alignas(std::max_align_t) unsigned char reader_[reader_storage_size];
    void* target_;
    ReadStatus (*read_)(const void*, void*, Node) = nullptr;
    void (*make_none_)(void*) = nullptr;
    std::string_view name_;
    Absent absent_;
};

// A field that must be given.
template <class T, class R>
FieldSlot required(std::string_view name, T& target, R reader) {
    return FieldSlot(name, Absent::fails, target, reader);
}
template <class T>
FieldSlot required(std::string_view name, T& target) {
    return FieldSlot(name, Absent::fails, target, &read_as<T>);
}

// A field that keeps the target's preset value when not given.
template <class T, class R>
FieldSlot with_default(std::string_view name, T& target, R reader) {
    return FieldSlot(name, Absent::keeps_value, target, reader);
}
template <class T>
FieldSlot with_default(std::string_view name, T& target) {
    return FieldSlot(name, Absent::keeps_value, target, &read_as<T>);
}

// An optional field: null or an absent key gives none, anything else is read
// by the inner reader.
template <class T, class R>
FieldSlot optional(std::string_view name, std::optional<T>& target, R inner) {
    return FieldSlot(name, Absent::none_in_object, target, optional_of(inner));
}
template <class T>
FieldSlot optional(std::string_view name, std::optional<T>& target) {
    return FieldSlot(name, Absent::none_in_object, target, optional_of(&read_as<T>));
}

// Reads a record into the fields' targets. Object form: entries in document
// order, each field read as met (the first error wins), then the first
// required field never met fails as missing, in declaration order. Array
// form: elements in declaration order; running out before a required field is
// an invalid length expecting "<expected> with N elements"; surplus elements
// follow surplus_elements. Any other node is an invalid type expecting
// shape.expected.
ReadStatus read_record(Node node, const RecordShape& shape, std::initializer_list<FieldSlot> fields);

// The object form over members kept apart from a tree, as direct text
// reading collects them: a key may stand twice, and a known field met again
// fails with the duplicate-field message. Values are read as buffered content.
ReadStatus read_record_members(std::span<const JsonMember> members, const RecordShape& shape,
                               std::initializer_list<FieldSlot> fields);

// Parses JSON text and reads its root with `reader`. Syntax errors become the
// reader error text with its position suffix.
template <class R>
ReadResult<reader_value_t<R>> read_json_text(std::string_view text, R reader,
                                             NullWording wording = NullWording::null) {
    auto document = parse_json(text);
    if (!document) return Failure(ReadError{document.error().text()});
    return reader(Node(*document, NodeForm::tree, wording));
}

}  // namespace rerazuder::platform::json
